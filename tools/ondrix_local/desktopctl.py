"""ondrix-desktopctl as a script uses it: one command per run, the answer
as a dict with the tool's exit status beside it (0: "ok" true, 1: refused
or nobody answered, 2: a usage mistake)."""

import json
import subprocess


def _answer(out, err, status):
    first = out.decode("utf-8", "replace").split("\n", 1)[0]
    try:
        answer = json.loads(first)
    except ValueError:
        answer = None
    if not isinstance(answer, dict):
        answer = {"ok": False, "error": "no answer: " + (first or err.decode("utf-8", "replace"))}
    answer["exit_status"] = status
    return answer


class DesktopCtl:
    def __init__(self, executable, socket):
        self.executable = executable
        self.socket = socket

    def run(self, *arguments):
        """The answer of `ondrix-desktopctl --socket SOCKET arguments...`,
        with "exit_status" added."""
        return self.finish(self.start(*arguments))

    def start(self, *arguments):
        """The command running in the background, for a wait that must be
        in place before what it waits for happens; finish() collects it."""
        process = subprocess.Popen(
            [self.executable, "--socket", self.socket, *arguments],
            stdin=subprocess.DEVNULL,
            stdout=subprocess.PIPE,
            stderr=subprocess.PIPE,
        )
        process.bound_s = 30.0
        if "--timeout-ms" in arguments:
            process.bound_s += int(arguments[arguments.index("--timeout-ms") + 1]) / 1000.0
        return process

    @staticmethod
    def finish(process):
        """The answer of a command start() began; bounded by its own wait
        and a margin."""
        try:
            out, err = process.communicate(timeout=process.bound_s)
        except subprocess.TimeoutExpired:
            process.kill()
            out, err = process.communicate()
        return _answer(out, err, process.returncode)
