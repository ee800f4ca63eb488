#!/usr/bin/python3
"""The demo stops everything it started when it is interrupted: the
program, both stand-ins and its temporary HOME, whether by Ctrl-C (SIGINT)
or SIGTERM, and at whichever point it was."""

import os
import re
import signal
import subprocess
import time
import unittest

from running_bundle import BUNDLE, DESKTOPCTL, REPOSITORY

DEMO = os.path.join(REPOSITORY, "tools", "demo.py")


def alive(pid):
    try:
        os.kill(pid, 0)
    except ProcessLookupError:
        return False
    # A child the demo never reaped would linger as a zombie.
    try:
        with open(f"/proc/{pid}/stat") as f:
            return f.read().split(")")[-1].split()[0] != "Z"
    except OSError:
        return False


def processes_in(folder):
    """Pids of the live processes whose working folder is `folder`."""
    found = []
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            try:
                if os.readlink(f"/proc/{entry}/cwd").startswith(folder) and alive(int(entry)):
                    found.append(int(entry))
            except OSError:
                pass
    return found


class DemoInterrupted(unittest.TestCase):
    def interrupt_once(self, signal_number, after_line):
        """Runs the demo until it prints `after_line`, sends it the signal,
        and checks what is left; the demo's output."""
        demo = subprocess.Popen(
            ["/usr/bin/python3", "-B", DEMO, "--bundle", BUNDLE, "--desktopctl", DESKTOPCTL],
            stdout=subprocess.PIPE,
            stderr=subprocess.STDOUT,
            text=True,
        )
        output = []
        deadline = time.monotonic() + 60
        for line in demo.stdout:
            output.append(line)
            if line.lstrip().startswith(after_line) or time.monotonic() > deadline:
                break
        demo.send_signal(signal_number)
        rest, _ = demo.communicate(timeout=60)
        text = "".join(output) + rest
        self.assertEqual(demo.returncode, 128 + signal_number, text)
        pids = [int(pid) for pid in re.findall(r"\bpid (\d+)", text)]
        self.assertTrue(pids, text)
        for pid in pids:
            self.assertFalse(alive(pid), f"pid {pid} outlived the demo:\n{text}")
        home = re.search(r"home\s+(\S+)", text).group(1)
        self.assertFalse(os.path.exists(home), text)
        # The program runs in its HOME: found even before it told its pid.
        self.assertEqual(processes_in(home), [], text)
        self.assertIn("Stopped the program and the stand-ins.", text)
        return text

    def test_an_interrupted_demo_leaves_nothing_running(self):
        cases = [
            (signal.SIGINT, "program"),  # the program is up
            (signal.SIGTERM, "recogniser"),  # the stand-ins are up, the program not yet
            (signal.SIGTERM, "Holding"),  # in the middle of the dictation
        ]
        for signal_number, after_line in cases:
            with self.subTest(signal=signal_number.name, after=after_line):
                self.interrupt_once(signal_number, after_line)


if __name__ == "__main__":
    unittest.main()
