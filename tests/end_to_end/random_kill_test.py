#!/usr/bin/python3
"""The real bundle killed (SIGKILL) at a random moment after the release of
each of several dictations, and started again with the same HOME, loses
nothing: every dictation whose text reached the editor is in the history
after the restart, and every report that had not gone is sent, once, after
it.

The backend holds every report unanswered while the rounds run, so none has
gone when its program is killed; at the end it answers them. The kills fall
from just after the release to about 1.5 s after it, so some land before the
paste, some while it happens and some after. The rounds and the seed come
from ONDRIX_RANDOM_KILLS (default 8) and ONDRIX_RANDOM_KILL_SEED (default
fixed); the seed is printed, so a failure replays with the same delays."""

import collections
import glob
import json
import os
import random
import signal
import sys
import time
import unittest

from running_bundle import BUNDLE, RunningBundleTest, bundle, dictation, wait_until
from ondrix_local.desktopctl import DesktopCtl

REPORT_PATH = "/v1/transcription/complete"
ROUNDS = int(os.environ.get("ONDRIX_RANDOM_KILLS", "8"))
SEED = int(os.environ.get("ONDRIX_RANDOM_KILL_SEED", "20261213"))
LONGEST_DELAY_S = 1.5
# How many dictations the history keeps, the newest.
HISTORY_ENTRIES = 20
# Each phrase as the stand-in recogniser knows it, and the words that tell
# its text apart wherever it turns up (formatted, capitalised or not).
PHRASES = {"the build is green": "build is green", "send the report tomorrow": "end the report tomorrow"}


def phrase_of(text):
    found = [key for key in PHRASES.values() if key in text]
    return found[0] if len(found) == 1 else text



class RandomKill(RunningBundleTest):
    def before_start(self, services):
        # Held until the connection closes: the report has not gone, and its
        # job keeps no failed attempt that would put its next try off.
        services.backend.expect("script", method="POST", path=REPORT_PATH, answer={"stall": True})

    def queue_folder(self):
        return os.path.join(self.home, "Library", "Application Support", "Zunt", "stt_upload_queue")

    def manifests(self):
        return sorted(glob.glob(os.path.join(self.queue_folder(), "*.json")))

    def restart(self, starts):
        self.program = bundle.Bundle(BUNDLE, self.home, self.services.environment())
        self.program.start(timeout_s=60)
        # Signed in again: the account socket of this start is open.
        reply = self.services.backend.command("wait_sockets", timeout_s=35, count=starts, timeout_ms=30000)
        self.assertTrue(reply.get("ok"), f"sign-in after a restart: {reply}\n" + self.program.output()[-4000:])
        self.ctl = DesktopCtl(self.ctl.executable, self.program.socket)
        dictation.open_overlay_page(self.ctl)

    def history(self):
        """The history, newest first, as the settings page is told it: (id, text) pairs."""
        mark = self.ctl_ok("page", "messages", "settings")["mark"]
        self.ctl_ok("page", "post", "settings", '{"type": "GET_RECORDING_HISTORY"}')
        self.ctl_ok("wait", "page-message", "settings", "--type", "RECORDING_HISTORY", "--after", str(mark),
                    "--timeout-ms", "10000")
        shown = self.ctl_ok("page", "messages", "settings", "--type", "RECORDING_HISTORY", "--after", str(mark))
        recordings = shown["messages"][-1]["payload"]["recordings"]
        return [(r["id"], r.get("fullText", "")) for r in recordings]

    def dictate_and_kill(self, phrase, delay_s):
        """Dictates `phrase`, kills the program `delay_s` after the release;
        whether the editor had shown the text by then."""
        dictation.open_editor(self.ctl, "Notes: ")
        self.ctl_ok("key", "press", dictation.HOTKEY)
        speech_ms = self.ctl_ok("mic", "play", "--wav", self.spoken(phrase))["duration_ms"]
        shown = self.ctl.start("wait", "field-text", "--contains", PHRASES[phrase], "--timeout-ms", "20000")
        self.ctl_ok("wait", "mic-finished", "--timeout-ms", str(speech_ms + 5000))
        self.ctl_ok("key", "release", dictation.HOTKEY)
        time.sleep(delay_s)  # the moment of the kill is what is under test
        self.program.process.send_signal(signal.SIGKILL)
        self.assertEqual(self.program.stop(), -signal.SIGKILL, self.program.output()[-4000:])
        # The waiter answered ok only when it saw the text before the kill.
        return bool(self.ctl.finish(shown).get("ok"))

    def test_kills_at_random_moments_lose_no_dictation_and_no_report(self):
        print(f"\nrandom kills: {ROUNDS} rounds, seed {SEED} "
              f"(replay with ONDRIX_RANDOM_KILLS={ROUNDS} ONDRIX_RANDOM_KILL_SEED={SEED})", file=sys.stderr)
        chooser = random.Random(SEED)
        phrases = list(PHRASES)
        kept_ids = []  # every entry the history has held, oldest first
        stored = collections.Counter()
        starts = 1
        for round_ in range(ROUNDS):
            phrase = phrases[round_ % len(phrases)]
            # One slice of the span per round, the slices packed closer
            # near the release, where the paste happens (some 200 ms on).
            delay_s = LONGEST_DELAY_S * ((round_ + chooser.random()) / ROUNDS) ** 2
            pasted = self.dictate_and_kill(phrase, delay_s)
            print(f"round {round_}: {phrase!r} killed {delay_s * 1000:.0f} ms after the release, "
                  f"{'after' if pasted else 'before'} the editor showed it", file=sys.stderr)
            starts += 1
            self.restart(starts)
            history = self.history()
            added = [(i, text) for i, text in history if i not in kept_ids]
            context = (f"round {round_} (seed {SEED}): history {history}, added {added}\n"
                       + self.program.output()[-4000:])
            # A text the editor showed is kept; one killed before it may be.
            self.assertLessEqual(len(added), 1, context)
            if pasted:
                self.assertEqual(len(added), 1, context)
            for _, text in added:
                self.assertEqual(phrase_of(text), PHRASES[phrase], context)
                stored[PHRASES[phrase]] += 1
            kept_ids += [i for i, _ in added]
            # Nothing kept before is lost: the history is the newest entries
            # ever kept, as many as it holds.
            self.assertEqual([i for i, _ in history], kept_ids[::-1][:len(history)], context)
            self.assertEqual(len(history), min(len(kept_ids), HISTORY_ENTRIES), context)

        self.assertEqual(self.program.stop(), 0, self.program.output()[-4000:])
        waiting = len(self.manifests())
        sent_before = len(self.services.backend.expect("reports")["reports"])

        # The backend answers at last: each waiting report goes once.
        self.services.backend.expect("script", method="POST", path=REPORT_PATH, answer={"pass": True})
        starts += 1
        self.restart(starts)
        self.assertTrue(wait_until(lambda: not self.manifests(), 45),
                        f"seed {SEED}: {os.listdir(self.queue_folder())}\n" + self.program.output()[-4000:])
        self.services.backend.command("wait_connections_closed", timeout_s=15, timeout_ms=10000)
        answered = self.services.backend.expect("reports")["reports"][sent_before:]
        delivered = collections.Counter(phrase_of(r["fields"]["transcript"]) for r in answered)
        print(f"kept {dict(stored)}, {waiting} reports waiting, delivered {dict(delivered)}", file=sys.stderr)
        self.assertEqual(sum(delivered.values()), waiting, f"seed {SEED}: {delivered}")
        # A kill after the report was queued and before its history entry
        # was written leaves a report of a text that was never placed.
        for key, count in stored.items():
            self.assertGreaterEqual(delivered[key], count, f"seed {SEED}: kept {stored}, delivered {delivered}")
        self.assertEqual(os.listdir(self.queue_folder()), [])
        self.assertNotIn("Dropping job", self.program.output())


if __name__ == "__main__":
    unittest.main()
