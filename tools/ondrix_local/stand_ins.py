"""The stand-in services of tests/peers/ as child processes: the maker's
backend (accounts, sessions, realtime speech tokens) and the realtime
speech recogniser, trusting each other through one random token key.

A stand-in announces itself with one JSON line {"event": "ready", "port"}
on its stdout and then answers JSON-line commands on its stdin, one reply
line each; closing its stdin stops it (see tests/peers/peerlib).
"""

import json
import os
import secrets
import select
import subprocess
import time

from . import children

REPOSITORY = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
PEERS = os.path.join(REPOSITORY, "tests", "peers")
PYTHON = "/usr/bin/python3"  # Debian's, which has the stand-ins' modules

# The variables through which the program finds each service (README), and
# which stand-in serves it and how.
BACKEND_VARIABLES = ("ACCOUNTS_SERVICE_URL", "STT_SERVICE_URL", "COMMANDS_SERVICE_URL", "TTS_SERVICE_URL")
REALTIME_VARIABLE = "ONDRIX_STT_REALTIME_URL"
SPEECH_API_VARIABLE = "ONDRIX_SPEECH_VENDOR_API_URL"
SERVICE_VARIABLES = BACKEND_VARIABLES + (REALTIME_VARIABLE, SPEECH_API_VARIABLE)

STARTUP_S = 30.0  # the recogniser loads its dictionary before it is ready
COMMAND_S = 15.0


class StandInError(RuntimeError):
    pass


class StandIn:
    """One stand-in service, running until stop()."""

    def __init__(self, script, arguments=()):
        self.name = os.path.splitext(script)[0]
        self.process = children.start(
            [PYTHON, "-B", os.path.join(PEERS, script), *arguments],
            stdin=subprocess.PIPE,
            stdout=subprocess.PIPE,
            stderr=subprocess.DEVNULL,
        )
        self._buffer = b""
        try:
            ready = json.loads(self._read_line(time.monotonic() + STARTUP_S))
        except BaseException as e:
            self.stop()
            if isinstance(e, (StandInError, ValueError)):
                raise StandInError(f"{self.name} did not start: {e}")
            raise
        if ready.get("event") != "ready" or not isinstance(ready.get("port"), int):
            self.stop()
            raise StandInError(f"{self.name} did not start: {ready}")
        self.port = ready["port"]

    @property
    def pid(self):
        return self.process.pid

    def url(self, scheme="http"):
        return f"{scheme}://127.0.0.1:{self.port}"

    def command(self, name, timeout_s=COMMAND_S, **fields):
        """Sends {"cmd": name, ...fields}; the reply, which says "ok"."""
        if self.process.poll() is not None:
            raise StandInError(f"{self.name} has exited")
        try:
            self.process.stdin.write((json.dumps({"cmd": name, **fields}) + "\n").encode())
            self.process.stdin.flush()
        except OSError as e:
            raise StandInError(f"{self.name}: {e}")
        reply = json.loads(self._read_line(time.monotonic() + timeout_s))
        return reply

    def expect(self, name, **fields):
        """command(), raising StandInError when the reply is not ok."""
        reply = self.command(name, **fields)
        if not reply.get("ok"):
            raise StandInError(f"{self.name} refused {name}: {reply.get('error')}")
        return reply

    def stop(self):
        """Closing its input is its signal to stop; SIGTERM if it lingers."""
        if self.process.stdin and not self.process.stdin.closed:
            try:
                self.process.stdin.close()
            except OSError:
                pass
        try:
            self.process.wait(3.0)
        except subprocess.TimeoutExpired:
            children.end(self.process)
        if self.process.stdout:
            self.process.stdout.close()

    def _read_line(self, deadline):
        stream = self.process.stdout
        while b"\n" not in self._buffer:
            left = deadline - time.monotonic()
            if left <= 0:
                raise StandInError(f"{self.name} did not answer in time")
            readable, _, _ = select.select([stream], [], [], left)
            if readable:
                chunk = os.read(stream.fileno(), 65536)
                if not chunk:
                    raise StandInError(f"{self.name} closed its output")
                self._buffer += chunk
        line, self._buffer = self._buffer.split(b"\n", 1)
        return line.decode()


class LocalServices:
    """The stand-ins a dictation needs, for every service variable that
    `environment` leaves unset (a variable that names a real service wins).

    The backend accepts only the one sign-in session registered here, as a
    real backend accepts only the sessions it issued; the recogniser knows
    `phrases`."""

    def __init__(self, phrases=(), environment=None, session_id=None, device_id=None):
        environment = os.environ if environment is None else environment
        self.session_id = session_id or "session-" + secrets.token_hex(8)
        self.device_id = device_id or "device-" + secrets.token_hex(8)
        self.served = [v for v in SERVICE_VARIABLES if not environment.get(v)]
        self.backend = None
        self.realtime = None
        key = ["--token-key", secrets.token_hex(16)]
        try:
            if any(v in self.served for v in BACKEND_VARIABLES):
                self.backend = StandIn("accounts_peer.py", key)
                self.backend.expect("add_session", auth_session_id=self.session_id, device_id=self.device_id)
            if REALTIME_VARIABLE in self.served or SPEECH_API_VARIABLE in self.served:
                self.realtime = StandIn("realtime_stt_peer.py", key)
                if phrases:
                    self.realtime.expect("phrases", phrases=list(phrases))
        except BaseException:
            self.stop()
            raise

    def environment(self):
        """{variable: URL} for the services the stand-ins serve."""
        urls = {}
        for variable in self.served:
            if variable in BACKEND_VARIABLES and self.backend:
                urls[variable] = self.backend.url()
            elif variable == REALTIME_VARIABLE and self.realtime:
                urls[variable] = self.realtime.url("ws")
            elif variable == SPEECH_API_VARIABLE and self.realtime:
                urls[variable] = self.realtime.url()
        return urls

    def stand_ins(self):
        return [s for s in (self.backend, self.realtime) if s is not None]

    def wait_for_sign_in(self, timeout_s=15.0):
        """True once the program has exchanged the sign-in session for an
        account token at the backend stand-in and opened its account socket
        with it (or there is no stand-in backend to watch)."""
        if self.backend is None:
            return True
        reply = self.backend.command(
            "wait_sockets", timeout_s=timeout_s + 5, count=1, timeout_ms=int(timeout_s * 1000)
        )
        return bool(reply.get("ok"))

    def stop(self):
        for stand_in in (self.realtime, self.backend):
            if stand_in is not None:
                stand_in.stop()


def last_commit_latency_ms(realtime):
    """How long the recogniser took from the newest commit it received to
    the committed transcript it sent for it, in milliseconds; None when it
    has not answered one."""
    commits = realtime.expect("messages", kind="commit")["messages"]
    if not commits:
        return None
    commit = commits[-1]
    answers = [
        s
        for s in realtime.expect("sent", connection=commit["connection"])["sent"]
        if s["kind"] == "committed_transcript" and s["time_ms"] >= commit["time_ms"]
    ]
    return answers[0]["time_ms"] - commit["time_ms"] if answers else None
