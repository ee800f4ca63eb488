"""The application bundle as a child process: a HOME of its own, a control
socket place of its own, the services the caller names, its output kept
line by line with the time each line arrived, and a stop that waits for it
to quit.

Only one copy of the program runs per HOME (a lock file in its Application
Support folder): a second one hands over to the first and exits, which
start() reports. A copy the user runs with their own HOME is another
instance, and serves its socket elsewhere, so the two never meet.
"""

import json
import os
import shutil
import stat
import subprocess
import tempfile
import threading
import time

from . import children

SERVING = "[DesktopControl] Serving at "


def settings_path(home):
    return os.path.join(home, "Library", "Application Support", "Zunt", "user_config.json")


def sign_in(home, session_id, device_id):
    """Leaves the user's settings under `home` signed in with this session,
    as a sign-in leaves them: all the program needs to fetch its account
    token from the backend at start. Other settings already there stay;
    the file is owner-only, as the program keeps it."""
    path = settings_path(home)
    try:
        with open(path) as f:
            settings = json.load(f)
    except (OSError, ValueError):
        settings = None
    if not isinstance(settings, dict):
        settings = {"settingsVersion": 7, "onboarding": {"completed": True}}
    for group, key, value in (("auth", "sessionId", session_id), ("license", "deviceId", device_id)):
        if not isinstance(settings.get(group), dict):
            settings[group] = {}
        settings[group][key] = value
    os.makedirs(os.path.dirname(path), mode=0o700, exist_ok=True)
    descriptor = os.open(path, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, stat.S_IRUSR | stat.S_IWUSR)
    with os.fdopen(descriptor, "w") as f:
        json.dump(settings, f)


class BundleError(RuntimeError):
    pass


class Bundle:
    """The running program. `services` are the service variables to set
    (others of the caller's environment are kept). Its control socket lives
    in a runtime folder of its own, made at start() and removed by stop():
    never the caller's XDG_RUNTIME_DIR, where a copy the user runs serves
    its socket. Only a test that plays the user's own copy names the
    `runtime_dir` to serve in."""

    def __init__(self, executable, home, services=None, runtime_dir=None):
        self.executable = os.path.abspath(executable)
        self.home = home
        self.environment = dict(os.environ)
        for variable in ("SETTINGS_DEMO", "ZUNT_SUPPORT_FILE_LOGS", "ZUNT_SUPPORT_LOG_FILE", "XDG_RUNTIME_DIR"):
            self.environment.pop(variable, None)
        self.environment["HOME"] = home
        self.environment.update(services or {})
        self.given_runtime_dir = runtime_dir
        self.runtime_dir = None
        self.socket = None
        self.process = None
        self._lines = []  # (monotonic seconds, text)
        self._changed = threading.Condition()
        self._reader = None

    @property
    def pid(self):
        return self.process.pid if self.process else None

    def start(self, timeout_s=30.0, output=None):
        """Starts the program and waits until it serves its control socket.
        Each line of its output is also written to `output` when given."""
        # Owner-only (0700), as the program asks of a runtime folder, and
        # short, as a socket's path must be.
        if self.given_runtime_dir is not None:
            self.environment["XDG_RUNTIME_DIR"] = self.given_runtime_dir
        else:
            self.runtime_dir = tempfile.mkdtemp(prefix="ondrix-runtime-")
            self.environment["XDG_RUNTIME_DIR"] = self.runtime_dir
        self.process = children.start(
            [self.executable],
            env=self.environment,
            cwd=self.home,
            stdin=subprocess.DEVNULL,
            stdout=subprocess.PIPE,
            stderr=subprocess.STDOUT,
        )
        self._reader = threading.Thread(target=self._read, args=(output,), name="bundle-output")
        self._reader.start()
        line = self.wait_for_line(SERVING, timeout_s)
        if line is None:
            code = self.process.poll()
            why = "exited with status %s" % code if code is not None else "did not serve its control socket in time"
            if code is not None and "Secondary launch blocked" in self.output():
                why += " (another copy of the program runs with this HOME)"
            raise BundleError(f"the program {why}:\n" + self.output()[-4000:])
        self.socket = line[len(SERVING):].strip()

    def wait_for_line(self, part, timeout_s):
        """The first output line holding `part` (or any of several parts,
        given as a tuple), or None when none came in time or the program
        exited."""
        parts = (part,) if isinstance(part, str) else tuple(part)
        deadline = time.monotonic() + timeout_s
        with self._changed:
            while True:
                for _, line in self._lines:
                    if any(p in line for p in parts):
                        return line
                left = deadline - time.monotonic()
                if left <= 0 or self._reader_done():
                    return None
                self._changed.wait(left)

    def output(self):
        with self._changed:
            return "".join(line + "\n" for _, line in self._lines)

    def lines(self):
        """[(monotonic seconds, line)] so far."""
        with self._changed:
            return list(self._lines)

    def stop(self, grace_s=20.0):
        """Quits it as the system does at log-out (SIGTERM), kills it when it
        does not quit in time; its exit status."""
        status = None
        if self.process is not None:
            status = children.end(self.process, grace_s)
        if self._reader is not None:
            self._reader.join()
        if self.runtime_dir is not None:
            shutil.rmtree(self.runtime_dir, ignore_errors=True)
            self.runtime_dir = None
        return status

    def _reader_done(self):
        return self._reader is None or not self._reader.is_alive()

    def _read(self, output):
        for raw in self.process.stdout:
            line = raw.decode("utf-8", "replace").rstrip("\n")
            if output is not None:
                output.write(line + "\n")
                output.flush()
            with self._changed:
                self._lines.append((time.monotonic(), line))
                self._changed.notify_all()
        self.process.stdout.close()
        with self._changed:
            self._changed.notify_all()
