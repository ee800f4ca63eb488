"""The speech-to-text route of a spoken command, for the backend stand-in.

    POST /v1/stt/transcribe   multipart/form-data with the recording as the
                              file part "file" (a 16-bit mono 16 kHz WAV)
                              -> {"text": <what pocketsphinx recognised>}

It wants a bearer token the backend issued (401 {"error": "unauthorized"}
otherwise). The recording is recognised over a grammar of the phrases the
test gives (peerlib/recognition.py); without phrases, or for audio that is
none of them, the text is "". A body that is not such a form answers 400.
Other answers (failures, stalls, a fixed text) are scripted on the path as
on any route.

Commands:
    transcribe_phrases {"phrases": [...]}   the grammar of what may be said
                       (refused, naming them, for words the dictionary lacks)
    transcriptions -> {"transcriptions": [...]}   every request that reached
                       the route (scripted ones too), in arrival order:
                       {"authorization", "no_store" (the X-ZUNT-NO-STORE
                       header, null when absent), "content_type", "parts"
                       [{"name", "filename"?, "content_type"?, "size"}],
                       "wav": {"valid", "error"?, "channels", "sample_rate",
                       "bits_per_sample", "data_size"} or null, "error"?
                       (why the form could not be read)}
"""

import base64

from .control import CommandError
from .http_service import json_answer
from .recognition import GrammarError, PhraseGrammar, Recognizer
from .transcription_reports import parse_multipart

PATH = "/v1/stt/transcribe"


def _header(headers, name):
    for key, value in headers.items():
        if key.lower() == name.lower():
            return value
    return None


class CommandTranscription:
    def __init__(self, http, bearer_is_valid):
        self.http = http
        self.bearer_is_valid = bearer_is_valid
        self.recognizer = Recognizer()
        self.reset()

    def reset(self):
        self.grammar = None

    def register(self, route):
        """`route(method, path)` is the backend's route decorator."""
        route("POST", PATH)(self._transcribe)
        c = self.http.control

        @c.command("transcribe_phrases")
        def transcribe_phrases(msg):
            try:
                grammar = PhraseGrammar(msg.get("phrases", []))
                Recognizer.check(grammar)
            except GrammarError as e:
                raise CommandError(str(e))
            self.grammar = grammar
            return {}

        @c.command("transcriptions")
        def transcriptions(msg):
            found = []
            for record in self.http.log.select():
                if record["method"] == "POST" and record["path"].split("?", 1)[0] == PATH:
                    found.append(self._describe(record))
            return {"transcriptions": found}

    def _describe(self, record):
        headers = record["headers"]
        body = base64.b64decode(record["body_base64"])
        content_type = _header(headers, "Content-Type")
        described = {
            "authorization": _header(headers, "Authorization"),
            "no_store": _header(headers, "X-ZUNT-NO-STORE"),
            "content_type": content_type,
            "parts": [],
            "wav": None,
        }
        try:
            form = parse_multipart(content_type or "", body, audio_part="file")
            described["parts"] = [{k: v for k, v in p.items() if k != "value"} for p in form["parts"]]
            if form["audio"] is not None:
                described["wav"] = form["audio"]["wav"]
        except ValueError as e:
            described["error"] = str(e)
        return described

    async def _transcribe(self, request, body):
        if not self.bearer_is_valid(request):
            return json_answer({"error": "unauthorized"}, 401)
        try:
            form = parse_multipart(request.headers.get("Content-Type", ""), body, audio_part="file")
        except ValueError as e:
            return json_answer({"detail": str(e)}, 400)
        audio = form["audio"]
        if audio is None or not audio["wav"]["valid"]:
            return json_answer({"detail": "no WAV file part"}, 400)
        pcm = base64.b64decode(audio["data_base64"])[44:]
        text = ""
        if self.grammar is not None:
            self.recognizer.feed(pcm, self.grammar)
            text = self.recognizer.commit()
        return json_answer({"text": text})
