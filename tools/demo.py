#!/usr/bin/python3
"""Dictation end to end on this machine (`make demo`).

Starts the stand-in backend (with a signed-in test account) and the
stand-in realtime recogniser (knowing the demo's phrases), starts the
application bundle against them in a fresh temporary HOME, puts a text
editor in front, speaks a phrase with espeak-ng into the virtual
microphone while holding the dictation hotkey, releases it, and prints
what landed in the editor, the overlay's messages with their times and the
time from the release to the paste. Everything it started is stopped at
the end, also when it is interrupted (Ctrl-C, SIGTERM).

    tools/demo.py [--build DIR] [--phrase TEXT]
    tools/demo.py --bundle PATH --desktopctl PATH [--phrase TEXT]

Exits 0 when the spoken phrase landed in the editor, 1 when it did not,
130 or 143 when interrupted.
"""

import argparse
import os
import shutil
import signal
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from ondrix_local import bundle, dictation, speech, stand_ins  # noqa: E402
from ondrix_local.desktopctl import DesktopCtl  # noqa: E402

SPOKEN = "the build is green"
EDITOR_TEXT = "Dear team, "
# Put on the pasteboard before the dictation, to show that the paste gives
# it back.
CLIPBOARD = "Dear"

# Messages of the overlay worth showing; the level meter is counted instead.
SHOWN_TYPES = ("RECORDING_STATE", "OVERLAY_TRANSCRIPT", "OVERLAY_ERROR", "ACTION_COMPLETE", "OVERLAY_PARTIAL")


class Interrupted(Exception):
    def __init__(self, signal_number):
        super().__init__(signal.Signals(signal_number).name)
        self.signal_number = signal_number


def interrupt(signal_number, frame):
    raise Interrupted(signal_number)


def say(label, text=""):
    print(f"  {label:<20}{text}", flush=True)


def describe(message):
    payload = message.get("payload") or {}
    kind = message.get("type")
    if kind == "RECORDING_STATE":
        return f"{kind} {payload.get('state')}"
    if kind == "ACTION_COMPLETE":
        return (
            f"{kind} success={str(payload.get('success')).lower()} reason={payload.get('reason_code')}"
            f" latency_ms={payload.get('latency_ms')} total_ms={payload.get('total_ms')}"
        )
    shown = {k: v for k, v in payload.items() if k in ("text", "code", "error", "message")}
    return f"{kind} {shown}" if shown else kind


def report(result, commit_ms):
    print()
    print(f"Text in the editor:  {result.field_text!r}")
    board = result.pasteboard.get("text")
    restored = "restored" if board == CLIPBOARD else "NOT restored"
    print(f"Pasteboard after:    {board!r} ({restored}; it held {CLIPBOARD!r} before)")
    stopped = result.received_ms("RECORDING_STATE", state="processing")
    print("Overlay messages (ms from the release):")
    levels = 0
    for at, message in result.messages:
        if message.get("type") not in SHOWN_TYPES:
            levels += 1
            continue
        print(f"  {at - stopped:+9.1f}  {describe(message)}")
    if levels:
        print(f"  (and {levels} other messages: audio levels, status)")
    stop_to_paste = result.stop_to_paste_ms()
    if stop_to_paste is None:
        print("Stop to paste:       nothing was pasted")
        return
    print(f"Stop to paste:       {stop_to_paste:.1f} ms from the release to the text in the editor")
    if commit_ms is not None:
        print(
            f"                     of which the recogniser's commit took {commit_ms:.1f} ms;"
            f" the program's own share {stop_to_paste - commit_ms:.1f} ms"
        )


def run(arguments, started):
    """The demo; `started` collects what must be stopped."""
    if not os.access(arguments.bundle, os.X_OK) or not os.access(arguments.desktopctl, os.X_OK):
        raise SystemExit(f"demo: build the bundle first (make build): {arguments.bundle}")
    known = [p.rstrip(".,") for p in dictation.PHRASES]
    phrases = dictation.PHRASES + ([] if arguments.phrase in known else [arguments.phrase])
    print("Ondrix demo: hold-to-talk dictation on the virtual desktop, against local stand-in services")

    home = tempfile.mkdtemp(prefix="ondrix-demo-")
    started["home"] = home
    say("home", home)

    # The stand-ins serve everything here, whatever the environment names.
    services = stand_ins.LocalServices(phrases=phrases, environment={})
    started["services"] = services
    say("backend stand-in", f"{services.backend.url()} (pid {services.backend.pid})")
    say("recogniser", f"{services.realtime.url('ws')} (pid {services.realtime.pid}), phrases {phrases}")

    bundle.sign_in(home, services.session_id, services.device_id)
    program = bundle.Bundle(arguments.bundle, home, services.environment())
    started["program"] = program
    program.start()
    say("program", f"pid {program.pid}, control socket {program.socket}")
    if not services.wait_for_sign_in():
        raise dictation.DictationError("the program did not sign in at the backend stand-in:\n" + program.output())
    say("signed in", f"session {services.session_id} exchanged for an account token")

    ctl = DesktopCtl(arguments.desktopctl, program.socket)
    dictation.open_overlay_page(ctl)
    dictation.open_editor(ctl, EDITOR_TEXT, arguments.editor)
    dictation.check(ctl.run("field", "select", f"0,{len(CLIPBOARD)}"), "selecting in the editor")
    dictation.check(ctl.run("key", "tap", "LCmd+C"), "copying")
    dictation.check(ctl.run("field", "select", f"{len(EDITOR_TEXT)},0"), "moving the insertion point")
    say("editor", f"{arguments.editor!r} in front, its field {EDITOR_TEXT!r}; pasteboard {CLIPBOARD!r}")

    wav = os.path.join(home, "spoken.wav")
    seconds = speech.write_spoken_wav(arguments.phrase, wav)
    say("spoken", f"{arguments.phrase!r} by espeak-ng, {seconds:.2f} s")

    print(f"Holding {dictation.HOTKEY} while the microphone plays it, then releasing...", flush=True)
    result = dictation.hold_to_talk(ctl, wav, expected_text=arguments.phrase)
    report(result, stand_ins.last_commit_latency_ms(services.realtime))
    return 0 if arguments.phrase in result.field_text else 1


def stop_everything(started):
    program = started.get("program")
    if program is not None:
        status = program.stop()
        if status not in (0, None):
            print(f"demo: the program exited with status {status}", file=sys.stderr)
    if started.get("services") is not None:
        started["services"].stop()
    if started.get("home"):
        shutil.rmtree(started["home"], ignore_errors=True)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--build", default="build", help="the build folder holding Ondrix.app (default: build)")
    parser.add_argument("--bundle", help="the bundle's executable (default: in --build)")
    parser.add_argument("--desktopctl", help="ondrix-desktopctl (default: in --build)")
    parser.add_argument("--phrase", default=SPOKEN, help=f"what to say (default: {SPOKEN!r})")
    parser.add_argument("--editor", default="TextEdit", help="the editor's name")
    arguments = parser.parse_args()
    arguments.bundle = os.path.abspath(arguments.bundle or os.path.join(arguments.build, "Ondrix.app/Contents/MacOS/ondrix"))
    arguments.desktopctl = os.path.abspath(arguments.desktopctl or os.path.join(arguments.build, "ondrix-desktopctl"))

    started = {}
    signal.signal(signal.SIGINT, interrupt)
    signal.signal(signal.SIGTERM, interrupt)
    status = 1
    try:
        status = run(arguments, started)
    except Interrupted as e:
        print(f"\ndemo: interrupted ({e}), stopping what it started", file=sys.stderr, flush=True)
        status = 128 + e.signal_number
    except (stand_ins.StandInError, bundle.BundleError, dictation.DictationError) as e:
        print(f"demo: {e}", file=sys.stderr)
    finally:
        # A second signal must not cut the stopping short.
        signal.signal(signal.SIGINT, signal.SIG_IGN)
        signal.signal(signal.SIGTERM, signal.SIG_IGN)
        stop_everything(started)
    print("Stopped the program and the stand-ins.", flush=True)
    return status


if __name__ == "__main__":
    sys.exit(main())
