"""Child processes that never outlive the script that started them.

Each child gets its own session, so that a Ctrl-C at the terminal reaches
only the script, which then stops its children in order; and the kernel
sends it SIGTERM should the script die without doing so (SIGKILL, a crash).
"""

import ctypes
import signal
import subprocess

_PR_SET_PDEATHSIG = 1
_libc = ctypes.CDLL(None, use_errno=True)


def _die_with_parent():
    _libc.prctl(_PR_SET_PDEATHSIG, signal.SIGTERM, 0, 0, 0)


def start(arguments, **popen_arguments):
    """subprocess.Popen(arguments, ...) in a session of its own, ended by
    SIGTERM when this process goes."""
    return subprocess.Popen(arguments, start_new_session=True, preexec_fn=_die_with_parent, **popen_arguments)


def end(process, grace_s=5.0, signal_number=signal.SIGTERM):
    """Asks `process` to stop with `signal_number`, kills it after
    `grace_s`, and reaps it. Returns its exit status."""
    if process.poll() is None:
        try:
            process.send_signal(signal_number)
        except ProcessLookupError:
            pass
        try:
            return process.wait(grace_s)
        except subprocess.TimeoutExpired:
            process.kill()
    return process.wait()
