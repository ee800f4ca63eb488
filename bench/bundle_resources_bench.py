#!/usr/bin/python3
"""What the running program costs the machine, measured from outside as the
system sees it: the application bundle, signed in against the local
stand-ins in a HOME of its own, with the overlay page ready and an editor
in front.

    bundle_resources_bench.py --build DIR --out FILE [--idle-s S] [--dictations N]

Figures, written to FILE in the shape of Google Benchmark's JSON output so
that print_figures.py prints them with the others:

  idle_wakeups_per_s           voluntary context switches of all the
                               program's threads (/proc/PID/task/*/status),
                               per second, over S seconds of nothing
                               happening (10 unless given)
  rss_growth_kb_per_dictation  growth of the resident set (VmRSS of
                               /proc/PID/status) over N hold-to-talk
                               dictations (100 unless given), per dictation,
                               after 25 to warm up, in which what the
                               virtual pages keep reaches its bound

Each dictation holds the hotkey while the microphone plays a 400 ms tone;
the stand-in recogniser answers every commit with a fixed text, which must
land in the editor. With --threads, the idle wake-ups of each thread are
written to standard error as well.

Only one copy of the program runs per machine: this fails when another one
is running. Exits 0 when it measured, 1 when it could not.
"""

import argparse
import json
import os
import socket
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "tools"))

from ondrix_local import bundle, dictation, stand_ins  # noqa: E402
from ondrix_local.desktopctl import DesktopCtl  # noqa: E402

TEXT = "All green."
EDITOR_TEXT = "Dear team, "
TONE_MS = 400  # past the too-short rule of a dictation
WARM_UP_DICTATIONS = 25
# The start-up warm-up (a health request and a moment of microphone) is
# over before the idle span begins.
WARM_UP_ENDED = ("[Warmup] Completed (startup)", "[Warmup] Aborted (startup)")


class BenchError(RuntimeError):
    pass


def task_switches(pid):
    """{thread id: (name, voluntary context switches)} of every thread of
    `pid` now; a thread that ends while it is read is left out."""
    found = {}
    folder = f"/proc/{pid}/task"
    try:
        tids = os.listdir(folder)
    except OSError as e:
        raise BenchError(f"the program is gone: {e}")
    for tid in tids:
        try:
            with open(f"{folder}/{tid}/status") as f:
                status = dict(line.split(":", 1) for line in f if ":" in line)
        except OSError:
            continue
        found[tid] = (status["Name"].strip(), int(status["voluntary_ctxt_switches"]))
    return found


def rss_kb(pid):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    raise BenchError("the program has no resident set")


def idle_wakeups(pid, seconds, show_threads):
    """Voluntary context switches per second of all the threads of `pid`
    over `seconds`; a thread started meanwhile counts from 0."""
    before = task_switches(pid)
    began = time.monotonic()
    time.sleep(seconds)  # the measured span itself: nothing to wait for
    after = task_switches(pid)
    elapsed = time.monotonic() - began
    per_thread = []
    for tid, (name, switches) in after.items():
        per_thread.append((switches - before.get(tid, (name, 0))[1], tid, name))
    per_thread.sort(reverse=True)
    if show_threads:
        for switches, tid, name in per_thread:
            print(f"  idle wake-ups: {switches / elapsed:6.2f}/s  thread {tid} {name}", file=sys.stderr)
    return sum(switches for switches, _, _ in per_thread) / elapsed


class Control:
    """One connection to the program's control socket kept for every
    request, as ondrix-desktopctl would send them one per run: a hundred
    dictations would otherwise spend much of their time starting the tool."""

    def __init__(self, path):
        self.connection = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        self.connection.settimeout(60.0)
        self.connection.connect(path)
        self.pending = b""

    def ask(self, doing, **request):
        self.connection.sendall((json.dumps(request) + "\n").encode())
        while b"\n" not in self.pending:
            chunk = self.connection.recv(65536)
            if not chunk:
                raise BenchError(f"{doing}: the program closed the control connection")
            self.pending += chunk
        line, self.pending = self.pending.split(b"\n", 1)
        return dictation.check(json.loads(line), doing)

    def close(self):
        self.connection.close()


def dictate(control):
    """One hold-to-talk dictation of the tone into the editor in front;
    raises BenchError unless the recogniser's text landed there."""
    control.ask("resetting the editor", command="set-field", text=EDITOR_TEXT)
    mark = control.ask("reading the overlay", command="page-messages", page="overlay", type="ACTION_COMPLETE")["mark"]
    control.ask("pressing the hotkey", command="key", action="press", keys=dictation.HOTKEY)
    try:
        control.ask("playing the tone", command="mic-play", source="tone", frequency_hz=440, duration_ms=TONE_MS)
        control.ask("hearing the tone", command="wait", condition="mic-finished", timeout_ms=TONE_MS + 5000)
    finally:
        control.ask("releasing the hotkey", command="key", action="release", keys=dictation.HOTKEY)
    ended = control.ask("waiting for the dictation to end", command="wait", condition="page-message", page="overlay",
                        type="ACTION_COMPLETE", after=mark, timeout_ms=15000)
    result = ended["message"].get("payload") or {}
    field = control.ask("reading the editor", command="field")["text"]
    if result.get("reason_code") != "ok" or field != EDITOR_TEXT + TEXT:
        raise BenchError(f"the dictation ended with {result} and {field!r}")


def measure(arguments, started):
    executable = os.path.join(arguments.build, "Ondrix.app/Contents/MacOS/ondrix")
    desktopctl = os.path.abspath(os.path.join(arguments.build, "ondrix-desktopctl"))
    if not os.access(executable, os.X_OK) or not os.access(desktopctl, os.X_OK):
        raise BenchError(f"build the bundle and ondrix-desktopctl first: {executable}")
    home = tempfile.mkdtemp(prefix="ondrix-resources-bench-")
    started["home"] = home
    services = stand_ins.LocalServices(environment={})
    started["services"] = services
    total = WARM_UP_DICTATIONS + arguments.dictations
    services.realtime.expect("script_commits", answers=[{"text": TEXT}] * (total + 10))
    bundle.sign_in(home, services.session_id, services.device_id)
    program = bundle.Bundle(executable, home, services.environment())
    started["program"] = program
    program.start()
    if not services.wait_for_sign_in():
        raise BenchError("the program did not sign in at the backend stand-in:\n" + program.output()[-4000:])
    ctl = DesktopCtl(desktopctl, program.socket)
    dictation.open_overlay_page(ctl)
    dictation.open_editor(ctl, EDITOR_TEXT)

    if program.wait_for_line(WARM_UP_ENDED, 30.0) is None:
        raise BenchError("the program's start-up warm-up did not end")
    figures = {"idle_wakeups_per_s": idle_wakeups(program.pid, arguments.idle_s, arguments.threads)}

    control = Control(program.socket)
    try:
        for _ in range(WARM_UP_DICTATIONS):
            dictate(control)
        before = rss_kb(program.pid)
        for _ in range(arguments.dictations):
            dictate(control)
        after = rss_kb(program.pid)
    finally:
        control.close()
    if arguments.dictations > 0:
        figures["rss_growth_kb_per_dictation"] = (after - before) / arguments.dictations
        figures["rss_after_dictations_mb"] = after / 1024.0
    return figures


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--build", default="build-release", help="the build folder holding Ondrix.app")
    parser.add_argument("--out", required=True, help="where to write the figures (JSON)")
    parser.add_argument("--idle-s", type=float, default=10.0, help="the idle span, in seconds")
    parser.add_argument("--dictations", type=int, default=100, help="dictations measured for memory")
    parser.add_argument("--threads", action="store_true", help="show each thread's idle wake-ups")
    arguments = parser.parse_args()
    started = {}
    status = 1
    try:
        figures = measure(arguments, started)
        with open(arguments.out, "w") as f:
            json.dump({"benchmarks": [{"name": "BundleResources", **figures}]}, f, indent=1)
        status = 0
    except (BenchError, bundle.BundleError, stand_ins.StandInError, dictation.DictationError) as e:
        print(f"bundle_resources_bench: {e}", file=sys.stderr)
        program = started.get("program")
        if program is not None and program.process is not None:
            print(program.output()[-3000:], file=sys.stderr)
    finally:
        program = started.get("program")
        if program is not None and program.process is not None:
            program.stop()
        if started.get("services") is not None:
            started["services"].stop()
        if started.get("home"):
            import shutil

            shutil.rmtree(started["home"], ignore_errors=True)
    return status


if __name__ == "__main__":
    sys.exit(main())
