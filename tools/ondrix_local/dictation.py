"""One hold-to-talk dictation driven from outside through ondrix-desktopctl,
as a person does it: hold the hotkey, speak (the microphone plays a WAV
file), release, and see what lands where.

Times come from the program's own clock (the steady clock, shared by every
process of the machine): when the overlay page received each message and
when a waiter saw the text arrive. The stop begins where the overlay
receives "processing", which the program sends as it handles the release.
"""

from dataclasses import dataclass, field

HOTKEY = "F1"  # the dictation hotkey of the bundled defaults

# What the stand-in recogniser is told to know, as the committed text
# spells it.
PHRASES = ["Dear team,", "the build is green.", "send the report tomorrow"]


class DictationError(RuntimeError):
    pass


def check(answer, doing):
    if not answer.get("ok"):
        raise DictationError(f"{doing}: {answer.get('error')}")
    return answer


def open_overlay_page(ctl):
    """Says, as the overlay page does once it has loaded, that it is ready:
    the program holds the overlay's messages back until then."""
    check(ctl.run("page", "post", "overlay", '{"type": "OVERLAY_READY"}'), "readying the overlay page")


def open_editor(ctl, text, name="TextEdit", bundle_id="com.example.edit"):
    """A text editor in front, its field showing `text` with the insertion
    point at the end; its pid."""
    pid = check(ctl.run("launch", "--name", name, "--bundle-id", bundle_id, "--front"), "launching the editor")["pid"]
    check(ctl.run("field", "set", text), "typing into the editor")
    return pid


@dataclass
class Dictation:
    field_text: str = ""  # the editor's field afterwards
    pasted_at_ms: float = None  # when the expected text was seen in the field
    result: dict = None  # the ACTION_COMPLETE payload, None when none came
    messages: list = field(default_factory=list)  # [(received_ms, message)] of the overlay page
    pasteboard: dict = None

    def received_ms(self, type_, **payload):
        """When the overlay page first got a message of `type_` whose payload
        holds `payload`; None when it did not."""
        for at, message in self.messages:
            body = message.get("payload") or {}
            if message.get("type") == type_ and all(body.get(k) == v for k, v in payload.items()):
                return at
        return None

    def states(self):
        """The recording states the overlay was shown, in order."""
        return [m["payload"].get("state") for _, m in self.messages if m.get("type") == "RECORDING_STATE"]

    def stop_to_paste_ms(self):
        """From the program's handling of the release to the text in the
        field."""
        stopped = self.received_ms("RECORDING_STATE", state="processing")
        if stopped is None or self.pasted_at_ms is None:
            return None
        return self.pasted_at_ms - stopped


def hold_to_talk(ctl, wav, expected_text=None, ends_with="ACTION_COMPLETE", timeout_ms=15000):
    """Holds the hotkey while the microphone plays `wav`, releases it, and
    waits for the overlay message that ends the dictation: the result
    (ACTION_COMPLETE) of a stop, or what a start that failed sends last.
    With `expected_text`, also when the field came to hold it."""
    mark = check(ctl.run("page", "messages", "overlay", "--type", "ACTION_COMPLETE"), "reading the overlay")["mark"]
    check(ctl.run("key", "press", HOTKEY), "pressing the hotkey")
    released = False
    paste_wait = None
    try:
        speech_ms = check(ctl.run("mic", "play", "--wav", wav), "playing the speech")["duration_ms"]
        # In place before the release, so that it sees the paste as it happens.
        if expected_text is not None:
            paste_wait = ctl.start("wait", "field-text", "--contains", expected_text, "--timeout-ms", str(timeout_ms))
        # A person lets go once they have said it, whether or not the
        # program listened to the end (a failed start stops listening).
        ctl.run("wait", "mic-finished", "--timeout-ms", str(speech_ms + 2000))
        check(ctl.run("key", "release", HOTKEY), "releasing the hotkey")
        released = True
    finally:
        if not released:
            ctl.run("key", "release", HOTKEY)
            if paste_wait is not None:
                paste_wait.kill()
                paste_wait.wait()
    dictation = Dictation()
    if paste_wait is not None:
        seen = ctl.finish(paste_wait)
        if seen.get("ok"):
            dictation.pasted_at_ms = seen["at_ms"]
    check(
        ctl.run("wait", "page-message", "overlay", "--type", ends_with, "--after", str(mark),
                "--timeout-ms", str(timeout_ms)),
        "waiting for the dictation to end",
    )
    shown = check(ctl.run("page", "messages", "overlay", "--after", str(mark)), "reading the overlay")
    dictation.messages = list(zip(shown["received_ms"], shown["messages"]))
    results = [m["payload"] for _, m in dictation.messages if m.get("type") == "ACTION_COMPLETE"]
    dictation.result = results[0] if results else None
    dictation.field_text = check(ctl.run("field", "get"), "reading the editor")["text"]
    dictation.pasteboard = check(ctl.run("pasteboard"), "reading the pasteboard")
    return dictation
