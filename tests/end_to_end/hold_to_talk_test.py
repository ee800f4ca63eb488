#!/usr/bin/python3
"""Hold-to-talk in the real bundle, seen from outside: a person holds the
dictation hotkey over a text editor, speaks, lets go, and the words land in
the editor; a backend that refuses the speech token ends in an error and
pastes nothing."""

import unittest

from running_bundle import RunningBundleTest, dictation

EDITOR_TEXT = "Dear team, "
CLIPBOARD = "copied before"


class HoldToTalk(RunningBundleTest):
    def open_editor_with_clipboard(self):
        """The editor in front, with `CLIPBOARD` copied from it first."""
        dictation.open_editor(self.ctl, CLIPBOARD)
        self.ctl_ok("field", "select", f"0,{len(CLIPBOARD)}")
        self.ctl_ok("key", "tap", "LCmd+C")
        self.ctl_ok("field", "set", EDITOR_TEXT)
        self.assertEqual(self.ctl_ok("pasteboard")["text"], CLIPBOARD)

    def test_the_spoken_phrase_lands_in_the_focused_field_and_the_pasteboard_comes_back(self):
        self.open_editor_with_clipboard()
        settings_mark = self.ctl_ok("page", "messages", "settings", "--type", "ACTION_COMPLETE")["mark"]

        result = dictation.hold_to_talk(self.ctl, self.spoken("the build is green"), "the build is green.")

        # Four words go through the formatter, whose stand-in model marks the
        # prompt section it was given for the editor and the default style.
        self.assertRegex(result.field_text, r"^Dear team, \[\w+ polished\] the build is green\.$")
        self.assertEqual(result.pasteboard["text"], CLIPBOARD)
        states = result.states()
        self.assertEqual(states[states.index("processing"):], ["processing", "success", "idle"])
        self.assertEqual(result.result["reason_code"], "ok")
        self.assertIs(result.result["success"], True)
        self.assertEqual(result.result["message"], "Completed")
        self.assertGreaterEqual(result.result["latency_ms"], 0)
        # The hold lasted as long as the speech, about 1.2 s.
        self.assertGreater(result.result["total_ms"], 1000)
        self.assertGreaterEqual(result.result["total_ms"], result.result["latency_ms"])
        # In that order, and the result after the text arrived.
        stopped = result.received_ms("RECORDING_STATE", state="processing")
        succeeded = result.received_ms("RECORDING_STATE", state="success")
        idle = result.received_ms("RECORDING_STATE", state="idle")
        completed = result.received_ms("ACTION_COMPLETE")
        self.assertLess(stopped, result.pasted_at_ms)
        self.assertLessEqual(result.pasted_at_ms, succeeded)
        self.assertLess(succeeded, idle)
        self.assertLessEqual(idle, completed)
        # The settings page is told the same.
        seen = self.ctl_ok("page", "messages", "settings", "--type", "ACTION_COMPLETE", "--after", str(settings_mark))
        self.assertEqual([m["payload"]["reason_code"] for m in seen["messages"]], ["ok"])

    def test_a_refused_speech_token_ends_in_an_error_with_nothing_pasted(self):
        self.open_editor_with_clipboard()

        # A start that cannot get a token ends at once, telling the user.
        result = dictation.hold_to_talk(self.ctl, self.spoken("the build is green"), ends_with="SYSTEM_NOTIFICATION")

        self.assertEqual(result.field_text, EDITOR_TEXT)
        self.assertEqual(result.pasteboard["text"], CLIPBOARD)
        self.assertEqual(result.states(), ["initializing", "recording", "error", "idle"])
        self.assertIsNone(result.result)
        error = next(m["payload"] for _, m in result.messages if m.get("type") == "OVERLAY_STATE" and
                     m["payload"].get("state") == "error")
        self.assertEqual(error["error_label"], "Connection issue")
        # The recogniser never saw a stream: no token was good for it.
        self.assertEqual(self.services.realtime.expect("handshakes")["handshakes"], [])

    def before_start(self, services):
        if self._testMethodName == "test_a_refused_speech_token_ends_in_an_error_with_nothing_pasted":
            services.backend.expect("script", method="POST", path="/v1/eleven/token", answers={"status": 401})


if __name__ == "__main__":
    unittest.main()
