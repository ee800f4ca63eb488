#!/usr/bin/python3
"""A developer's own copy of the program runs, started from their session
(their HOME, their XDG_RUNTIME_DIR), while a test runs its own copy: each is
its own instance with its own control socket, the test's dictation lands in
the test's editor, and the developer's copy neither blocks it nor sees it."""

import os
import shutil
import stat
import tempfile
import unittest

from running_bundle import BUNDLE, DESKTOPCTL, RunningBundleTest, bundle, dictation
from ondrix_local.desktopctl import DesktopCtl


class BesideTheUsersCopy(RunningBundleTest):
    def setUp(self):
        self.users_home = tempfile.mkdtemp(prefix="ondrix-e2e-user-")
        self.addCleanup(shutil.rmtree, self.users_home, True)
        self.users_runtime = tempfile.mkdtemp(prefix="ondrix-e2e-run-")
        self.addCleanup(shutil.rmtree, self.users_runtime, True)
        self.users_copy = bundle.Bundle(BUNDLE, self.users_home, runtime_dir=self.users_runtime)
        self.addCleanup(self.users_copy.stop)
        self.users_copy.start(timeout_s=60)
        # What follows runs as from the developer's own shell.
        for variable, value in (("HOME", self.users_home), ("XDG_RUNTIME_DIR", self.users_runtime)):
            self.addCleanup(self.restore, variable, os.environ.get(variable))
            os.environ[variable] = value
        super().setUp()

    @staticmethod
    def restore(variable, value):
        if value is None:
            os.environ.pop(variable, None)
        else:
            os.environ[variable] = value

    def test_a_dictation_runs_in_the_tests_copy_while_the_users_copy_serves_its_own_socket(self):
        users_socket = os.path.join(self.users_runtime, "ondrix-desktop-control.sock")
        self.assertEqual(self.users_copy.socket, users_socket)
        self.assertNotEqual(self.program.socket, users_socket)
        self.assertTrue(stat.S_ISSOCK(os.stat(self.program.socket).st_mode))
        self.assertNotIn("Secondary launch blocked", self.program.output())

        dictation.open_editor(self.ctl, "Dear team, ")
        result = dictation.hold_to_talk(self.ctl, self.spoken("the build is green"), "the build is green.")
        self.assertTrue(result.field_text.endswith("the build is green."), result.field_text)

        # The developer's copy still answers, and nothing reached its desktop.
        users_ctl = DesktopCtl(DESKTOPCTL, users_socket)
        self.assertEqual(users_ctl.run("field", "get")["error"], "no application is in front")
        self.assertIsNone(users_ctl.run("pasteboard")["text"])


if __name__ == "__main__":
    unittest.main()
