#!/usr/bin/python3
"""Two dictations back to back in the real bundle, the second press coming
while the first is still on its way (the recogniser answers commits 300 ms
late; in the last round the formatter takes 2 s): both phrases land in the
editor in the order spoken, both are reported to the backend, and the
overlay shows the second recording's states without the first one's in
between."""

import time
import unittest

from running_bundle import RunningBundleTest, dictation

EDITOR_TEXT = "Dear team, "
FIRST = "the build is green"
SECOND = "send the report tomorrow"
REPORT_PATH = "/v1/transcription/complete"
COMMIT_DELAY_MS = 300


class BackToBack(RunningBundleTest):
    def before_start(self, services):
        services.realtime.expect("configure", commit_delay_ms=COMMIT_DELAY_MS)

    def hold(self, wav):
        """Holds the hotkey while `wav` plays, and lets go once it has."""
        self.ctl_ok("key", "press", dictation.HOTKEY)
        speech_ms = self.ctl_ok("mic", "play", "--wav", wav)["duration_ms"]
        self.ctl_ok("wait", "mic-finished", "--timeout-ms", str(speech_ms + 5000))
        self.ctl_ok("key", "release", dictation.HOTKEY)

    def test_both_phrases_are_pasted_in_order_and_reported_whatever_the_gap(self):
        rounds = [
            ("pressed while the answer is outstanding", 0.1, 0),
            ("pressed as the answer arrives", 0.3, 0),
            ("pressed once the first is placed", 0.8, 0),
            ("pressed while the formatter works", 1.2, 2000),
        ]
        reports = 0
        for name, gap_s, formatter_delay_ms in rounds:
            with self.subTest(name):
                if formatter_delay_ms:
                    self.services.backend.expect(
                        "model_faults", faults=[{"delay_ms": formatter_delay_ms}, {"delay_ms": formatter_delay_ms}]
                    )
                dictation.open_editor(self.ctl, EDITOR_TEXT)
                self.hold(self.spoken(FIRST))
                # The person's own pause between the two presses.
                time.sleep(gap_s)
                mark = self.ctl_ok("page", "messages", "overlay")["mark"]
                self.hold(self.spoken(SECOND))
                self.ctl_ok("wait", "field-text", "--contains", "end the report tomorrow", "--timeout-ms", "20000")
                # What the first dictation showed before the second press has
                # reached the page by now; the result to wait for is the
                # second one's.
                pasted = self.ctl_ok("page", "messages", "overlay")["mark"]
                self.ctl_ok("wait", "page-message", "overlay", "--type", "ACTION_COMPLETE", "--after", str(pasted),
                            "--timeout-ms", "20000")
                text = self.ctl_ok("field", "get")["text"]
                self.assertRegex(
                    text, r"^Dear team, \[\w+ \w+\] the build is green\.\s*\[\w+ \w+\] [Ss]end the report tomorrow"
                )

                shown = self.ctl_ok("page", "messages", "overlay", "--after", str(mark))["messages"]
                # The first dictation may still have shown its own result
                # before the second press; from that press on, the views
                # hear of the second recording alone.
                pressed = next(i for i, m in enumerate(shown) if m.get("type") == "RECORDING_STATE" and
                               m["payload"]["state"] == "initializing")
                shown = shown[pressed:]
                states = [m["payload"]["state"] for m in shown if m.get("type") == "RECORDING_STATE"]
                self.assertEqual(states, ["initializing", "recording", "processing", "success", "idle"])
                results = [m["payload"] for m in shown if m.get("type") == "ACTION_COMPLETE"]
                self.assertEqual([r["reason_code"] for r in results], ["ok"])
                live = [m["payload"].get("text", "") for m in shown if m.get("type") == "OVERLAY_TRANSCRIPT"]
                self.assertFalse([t for t in live if "build" in t], live)

                reports += 2
                self.services.backend.expect("wait_requests", path=REPORT_PATH, count=reports, timeout_ms=10000)
                sent = self.services.backend.expect("reports")["reports"]
                transcripts = [r["fields"]["transcript"] for r in sent[reports - 2:reports]]
                self.assertIn("build is green", transcripts[0])
                self.assertIn("report tomorrow", transcripts[1])


if __name__ == "__main__":
    unittest.main()
