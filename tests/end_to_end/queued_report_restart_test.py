#!/usr/bin/python3
"""A dictation's report that the backend cannot take yet waits on disk with
its recording through a kill and a clean quit of the real bundle, and is
sent, once, when the backend answers again; only then are its manifest and
recording deleted. The account it was recorded under stays signed in
throughout, so nothing may drop it."""

import glob
import json
import os
import signal
import unittest

from running_bundle import BUNDLE, RunningBundleTest, bundle, dictation, wait_until

ACCOUNT = "account-keep"
REPORT_PATH = "/v1/transcription/complete"
PHRASE = "send the report tomorrow"



class QueuedReportRestart(RunningBundleTest):
    def before_start(self, services):
        # Signed in to an account, as a sign-in leaves the settings.
        path = bundle.settings_path(self.home)
        os.makedirs(os.path.dirname(path), mode=0o700, exist_ok=True)
        with open(path, "w") as f:
            json.dump({"settingsVersion": 7, "onboarding": {"completed": True}, "license": {"accountId": ACCOUNT}}, f)
        services.backend.expect("report_answer", status=503, body={"error": "busy"})

    def queue_folder(self):
        return os.path.join(self.home, "Library", "Application Support", "Zunt", "stt_upload_queue")

    def manifests(self):
        return sorted(glob.glob(os.path.join(self.queue_folder(), "*.json")))

    def wait_for_reports(self, count):
        reply = self.services.backend.command(
            "wait_requests", timeout_s=35, path=REPORT_PATH, method="POST", count=count, timeout_ms=30000
        )
        self.assertTrue(reply.get("ok"), f"{count} reports: {reply}\n" + self.program.output()[-4000:])

    def restart(self):
        self.program = bundle.Bundle(BUNDLE, self.home, self.services.environment())
        self.program.start(timeout_s=60)
        return self.program

    def test_a_waiting_report_survives_a_kill_and_a_quit_and_is_sent_once_the_backend_answers(self):
        dictation.open_editor(self.ctl, "Notes: ")
        result = dictation.hold_to_talk(self.ctl, self.spoken(PHRASE))
        self.assertEqual(result.result["reason_code"], "ok", result.messages)
        self.wait_for_reports(1)
        self.assertTrue(wait_until(lambda: len(self.manifests()) == 1, 10), os.listdir(self.queue_folder()))
        with open(self.manifests()[0]) as f:
            manifest = json.load(f)
        self.assertEqual(manifest["job"]["account_id"], ACCOUNT)
        recording = manifest["job"]["audio_path"]
        self.assertTrue(os.path.isfile(recording), recording)
        outputs = []

        # Killed with the report refused for now.
        self.program.process.send_signal(signal.SIGKILL)
        self.assertEqual(self.program.stop(), -signal.SIGKILL)
        outputs.append(self.program.output())

        # Started again with the backend still busy: the report is tried
        # again, not dropped; then the program quits as the system asks.
        self.restart()
        self.assertIsNotNone(self.program.wait_for_line("Loaded 1 pending jobs from disk", 30), self.program.output())
        self.wait_for_reports(2)
        self.assertEqual(self.program.stop(), 0, self.program.output()[-4000:])
        outputs.append(self.program.output())
        self.assertEqual(len(self.manifests()), 1)
        self.assertTrue(os.path.isfile(recording))

        # The backend answers at last.
        self.services.backend.expect("report_answer", status=200, body={"queued": True})
        self.restart()
        self.wait_for_reports(3)
        self.assertTrue(wait_until(lambda: not self.manifests() and not os.path.exists(recording), 30),
                        self.program.output()[-4000:])
        outputs.append(self.program.output())

        reports = self.services.backend.expect("reports")["reports"]
        # The same report each time: the text as pasted, with its recording.
        transcripts = [r["fields"]["transcript"] for r in reports]
        self.assertEqual(len(transcripts), 3, transcripts)
        self.assertEqual(transcripts, [transcripts[0]] * 3)
        self.assertTrue(transcripts[0].endswith(PHRASE), transcripts)
        self.assertTrue(all(r["audio"]["wav"]["valid"] for r in reports))
        for output in outputs:
            self.assertNotIn("Dropping job", output)


if __name__ == "__main__":
    unittest.main()
