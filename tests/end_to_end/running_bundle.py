"""What every end-to-end test stands on: the real application bundle,
signed in at the stand-in backend, recognising speech at the stand-in
recogniser, in a fresh HOME, driven only through ondrix-desktopctl.

ctest names the executables under test in ONDRIX_BUNDLE_EXECUTABLE and
ONDRIX_DESKTOPCTL (tests/CMakeLists.txt); run by hand, they default to
build/.
"""

import os
import shutil
import sys
import tempfile
import time
import unittest

REPOSITORY = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
sys.path.insert(0, os.path.join(REPOSITORY, "tools"))

from ondrix_local import bundle, dictation, speech, stand_ins  # noqa: E402
from ondrix_local.desktopctl import DesktopCtl  # noqa: E402

BUNDLE = os.environ.get("ONDRIX_BUNDLE_EXECUTABLE", os.path.join(REPOSITORY, "build/Ondrix.app/Contents/MacOS/ondrix"))
DESKTOPCTL = os.environ.get("ONDRIX_DESKTOPCTL", os.path.join(REPOSITORY, "build/ondrix-desktopctl"))

# Each phrase is spoken once per process.
_speech_folder = tempfile.TemporaryDirectory(prefix="ondrix-e2e-speech-")
_spoken = {}


def wait_until(condition, timeout_s):
    """Polls `condition` until it holds or `timeout_s` passes; its last value."""
    deadline = time.monotonic() + timeout_s
    while not condition() and time.monotonic() < deadline:
        time.sleep(0.05)
    return condition()


class RunningBundleTest(unittest.TestCase):
    """Each test gets the stand-ins, a signed-in home and the program up,
    with the overlay page ready; `before_start` may script the stand-ins
    first."""

    maxDiff = None

    def before_start(self, services):
        pass

    def setUp(self):
        self.home = tempfile.mkdtemp(prefix="ondrix-e2e-")
        self.addCleanup(shutil.rmtree, self.home, True)
        self.services = stand_ins.LocalServices(phrases=dictation.PHRASES, environment={})
        self.addCleanup(self.services.stop)
        self.before_start(self.services)
        bundle.sign_in(self.home, self.services.session_id, self.services.device_id)
        self.program = bundle.Bundle(BUNDLE, self.home, self.services.environment())
        self.addCleanup(self.stop_program)
        self.program.start(timeout_s=60)
        self.assertTrue(self.services.wait_for_sign_in(), self.program.output())
        self.ctl = DesktopCtl(DESKTOPCTL, self.program.socket)
        dictation.open_overlay_page(self.ctl)

    def stop_program(self):
        status = self.program.stop()
        self.assertEqual(status, 0, self.program.output()[-4000:])

    def spoken(self, phrase):
        """A WAV file of `phrase` spoken."""
        if phrase not in _spoken:
            _spoken[phrase] = os.path.join(_speech_folder.name, f"spoken-{len(_spoken)}.wav")
            speech.write_spoken_wav(phrase, _spoken[phrase])
        return _spoken[phrase]

    def ctl_ok(self, *arguments):
        answer = self.ctl.run(*arguments)
        self.assertTrue(answer.get("ok"), f"{arguments}: {answer}")
        return answer
