#!/usr/bin/python3
"""Stand-in for the realtime speech-to-text service. Serves ws (or wss with a
certificate and its key) on 127.0.0.1 at a free port.

    realtime_stt_peer.py [--cert server.pem --key server.key] [--token-key KEY]

Endpoints:
    GET /                            -> {"status": "ok"}: the root of the vendor's
                                        API host, which the client's warm-up requests
    GET /v1/speech-to-text/realtime  the realtime stream (WebSocket), query
                                     model_id, audio_format, commit_strategy, token,
                                     language_code (recorded as given, see handshakes)

The token. The query's `token` must be one the backend stand-in signed with
the same --token-key (HS256), not expired, and not used for an earlier
connection; otherwise the upgrade is refused with 401 {"error": reason},
reason one of missing_token, malformed_token, invalid_signature,
token_expired, token_used. A token is used up by the upgrade it opens.

Frames in (JSON text frames; a binary frame holding UTF-8 JSON is taken too):
    {"message_type": "input_audio_chunk", "audio_base_64": <standard base64 of
     16-bit LE mono 16 kHz PCM>, "commit": bool, "sample_rate": 16000}
    With "commit": true the audio heard since the last commit is finalised.
    Anything else (not JSON, another type, bad base64, a sample_rate other
    than 16000) is answered with an error frame and recorded as "invalid";
    the connection stays open.

Frames out (JSON text frames):
    {"message_type": "session_started", "session_id"}   when the stream opens
    {"message_type": "partial_transcript", "text"}      whenever the recognition
                                                        of the current utterance changes
    {"message_type": "committed_transcript", "text"}    after each commit ("" when
                                                        nothing was recognised)
    {"message_type": "error", "error"}                  an input it cannot take
    scripted: {"message_type": "commit_throttled", "error"}, {"message_type":
    "error", "error"}, {"message_type": "session_ended"} and any raw frame
Protocol pings are answered with pongs unless behave {"answer_pings": false}.
Everything a connection sends goes out in order, one frame after the other,
so a delayed commit holds back the partials that follow it.

Recognition is pocketsphinx over a grammar of the phrases set with
"phrases" (spoken one after another, in any order and number); without
phrases nothing is recognised. See peerlib/recognition.py.

Commit scripts. Each commit takes the next scripted answer, across
connections, in order; once they are used up commits are answered with the
recognition. An answer (every field optional):
    delay_ms    wait before answering
    frames      raw frames sent first (see peerlib/websocket_service.py:
                text, text_base64, data, data_base64, ping, close, drop)
    partial_burst  N: after those frames, N partial transcripts "burst 1" ..
                "burst N", written back to back
    text        the committed text in place of the recognition
    text_bytes  N: the committed text repeated (space between) and cut to
                N bytes, "x" repeated when it is empty
    skip        true: no committed transcript at all
    throttle    true or a text: commit_throttled (with that text as "error")
                in place of the committed transcript
    error       a text: an error frame in place of the committed transcript
    then        raw frames sent after the answer (session_ended, a drop, ...)

Control commands (JSON lines on stdin, replies on stdout):
    phrases        {"phrases": [...]} -> {"grammar": jsgf}   refused when a word is
                   not in the pronouncing dictionary; [] recognises nothing
    configure      {"partials"?: bool, "session_started"?: bool, "commit_delay_ms"?}
                   -> {"config": {...}}
    script_commits {"answers": [...]}   replaces the commit answers still to come
    handshakes     -> {"handshakes": [{"path", "query", "verdict", "connection",
                   "claims"}]}   every upgrade that reached the token check;
                   verdict "" for accepted
    audio          {"connection"?} -> {"connection", "bytes", "pcm_base64"}   the exact
                   PCM the connection sent (the newest connection by default)
    wait_audio     {"bytes", "connection"?, "timeout_ms"?} -> {"bytes"}
    messages       {"kind"?, "connection"?} -> {"messages": [{"connection", "kind"
                   ("audio", "commit" or "invalid"), "message" (as parsed), "text"
                   (when it was not JSON), "time_ms", "seq"}]}
    wait_messages  {"count", "kind"?, "connection"?, "timeout_ms"?}
    sent           {"connection"?} -> {"sent": [{"connection", "kind" (its message_type),
                   "message", "time_ms", "seq"}]}
                   the protocol messages the stand-in sent
    behave, push, sockets, wait_sockets, wait_closed, frames, wait_frames
                   as the WebSocket stand-in (peerlib/websocket_service.py)
    script, requests, wait_requests, connections, release   as the HTTP stand-in;
                   a scripted answer on the stream's path refuses the upgrade
                   before the token is looked at ({"status": 401}) or drops it
    reset          default configuration, no phrases, scripts or records (used
                   tokens stay used)
    ping, shutdown
"""

import asyncio
import base64
import binascii
import json
import secrets
import sys
import urllib.parse

from peerlib import CommandError, RecordLog, json_answer, merge_known, run_with_token_key, tokens
from peerlib.recognition import GrammarError, PhraseGrammar, Recognizer
from peerlib.recorder import wait_command

STREAM_PATH = "/v1/speech-to-text/realtime"
SAMPLE_RATE = 16000

DEFAULT_CONFIG = {
    "partials": True,
    "session_started": True,
    # Wait before every unscripted committed transcript.
    "commit_delay_ms": 0,
}


def _partial_burst(count):
    return [
        {"text": json.dumps({"message_type": "partial_transcript", "text": f"burst {i}"})} for i in range(1, count + 1)
    ]


def _padded(text, size):
    """`text` repeated, a space between, to exactly `size` bytes (ASCII
    texts; others may end in a cut character)."""
    unit = (text or "x").encode("utf-8") + b" "
    repeated = unit * (size // len(unit) + 1)
    return repeated[:size].decode("utf-8", errors="ignore")


class _Stream:
    """What one connection has sent and the order its answers go out in."""

    def __init__(self, conn):
        self.conn = conn
        self.pcm = bytearray()
        self.recognizer = Recognizer()
        self._odd_byte = b""  # half a sample left over from the last chunk
        self._outgoing = None  # the last queued send; each waits for the one before

    def samples(self, pcm):
        """`pcm` with any half sample carried over to the next chunk."""
        pcm = self._odd_byte + pcm
        whole = len(pcm) - len(pcm) % 2
        self._odd_byte = pcm[whole:]
        return pcm[:whole]

    def queue(self, step):
        before = self._outgoing

        async def run():
            if before is not None:
                await asyncio.gather(before, return_exceptions=True)
            try:
                await step()
            except (ConnectionResetError, RuntimeError) as e:
                print(f"[peer] realtime {self.conn.id}: {e!r}", file=sys.stderr)

        self._outgoing = asyncio.ensure_future(run())


class RealtimeSttService:
    def __init__(self, sockets, token_key):
        self.sockets = sockets
        self.http = sockets.http
        self.token_key = token_key
        self._accept_socket = self.http.fallback
        self.http.fallback = self._fallback
        sockets.on_open = self._opened
        sockets.on_message = self._received
        self.streams = {}  # connection id -> _Stream
        self.used_jtis = set()
        self.messages = RecordLog()
        self.sent = RecordLog()
        self._audio_changed = asyncio.Condition()
        self._pending_handshake = {}  # id(request) -> its handshake record, until the socket opens
        self._reset_state()
        self._register_commands()

    def _reset_state(self):
        self.config = dict(DEFAULT_CONFIG)
        self.grammar = None
        self.commit_answers = []
        self.handshakes = []
        self.messages.clear()
        self.sent.clear()

    # -- handshake -------------------------------------------------------

    async def _fallback(self, request, body):
        if request.method == "GET" and request.path == "/":
            return json_answer({"status": "ok"})
        if request.path != STREAM_PATH:
            return None
        query = {k: v for k, v in urllib.parse.parse_qsl(request.query_string, keep_blank_values=True)}
        claims, verdict = tokens.verify(self.token_key, query.get("token", ""))
        if not verdict:
            jti = claims.get("jti") or query["token"]
            if jti in self.used_jtis:
                verdict = "token_used"
            else:
                self.used_jtis.add(jti)
        record = {"path": request.path_qs, "query": query, "verdict": verdict, "connection": None, "claims": claims}
        self.handshakes.append(record)
        if verdict:
            return json_answer({"error": verdict}, 401)
        self._pending_handshake[id(request)] = record
        try:
            return await self._accept_socket(request, body)
        finally:
            self._pending_handshake.pop(id(request), None)

    async def _opened(self, conn):
        record = self._pending_handshake.get(id(conn.request))
        if record is not None:
            record["connection"] = conn.id
        stream = _Stream(conn)
        self.streams[conn.id] = stream
        asyncio.ensure_future(self._forget_decoder(conn, stream))
        if self.config["session_started"]:
            self._send(stream, {"message_type": "session_started", "session_id": secrets.token_hex(8)})

    async def _forget_decoder(self, conn, stream):
        # A decoder holds the whole dictionary; a closed stream needs none.
        await conn.closed.wait()
        stream.recognizer = None

    # -- messages in -----------------------------------------------------

    async def _received(self, conn, frame):
        stream = self.streams[conn.id]
        record = {"connection": conn.id, "time_ms": frame["time_ms"]}
        message, problem = self._parse(frame)
        if message is not None:
            record["message"] = message
        elif "text" in frame:
            record["text"] = frame["text"]
        if problem:
            record["type"] = "invalid"
            await self.messages.add(record)
            self._send(stream, {"message_type": "error", "error": problem})
            return

        pcm = base64.b64decode(message.get("audio_base_64") or "")
        record["type"] = "commit" if message.get("commit") else "audio"
        if pcm:
            async with self._audio_changed:
                stream.pcm.extend(pcm)
                self._audio_changed.notify_all()
            partial = stream.recognizer.feed(stream.samples(pcm), self.grammar) if stream.recognizer else None
            if partial and self.config["partials"]:
                self._send(stream, {"message_type": "partial_transcript", "text": partial})
        await self.messages.add(record)
        if message.get("commit"):
            self._answer_commit(stream)

    def _parse(self, frame):
        """(message, "") for an input_audio_chunk the service takes, else
        (message or None, what is wrong with it)."""
        if "text" not in frame:
            return None, "message is not UTF-8"
        try:
            message = json.loads(frame["text"])
        except ValueError:
            return None, "message is not JSON"
        if not isinstance(message, dict):
            return None, "message is not a JSON object"
        if message.get("message_type") != "input_audio_chunk":
            return message, f"unknown message_type {message.get('message_type')!r}"
        audio = message.get("audio_base_64", "")
        if not isinstance(audio, str) or not isinstance(message.get("commit", False), bool):
            return message, "audio_base_64 must be a string and commit a boolean"
        try:
            base64.b64decode(audio, validate=True)
        except (binascii.Error, ValueError):
            return message, "audio_base_64 is not base64"
        if "sample_rate" in message and message["sample_rate"] != SAMPLE_RATE:
            return message, f"unsupported sample_rate {message['sample_rate']!r}"
        return message, ""

    # -- messages out ----------------------------------------------------

    def _send(self, stream, message):
        self._send_frames(stream, [{"text": json.dumps(message)}])

    def _send_frames(self, stream, frames, delay_ms=0):
        async def step():
            if delay_ms:
                await asyncio.sleep(delay_ms / 1000.0)
            for frame in frames:
                if stream.conn.closed.is_set():
                    return
                await self.sockets.send_frames(stream.conn, [frame])
                if "text" in frame:
                    await self._record_sent(stream, frame["text"])

        stream.queue(step)

    async def _record_sent(self, stream, text):
        sent_ms = self.http.now_ms()
        try:
            message = json.loads(text)
        except ValueError:
            return
        if isinstance(message, dict):
            await self.sent.add(
                {
                    "connection": stream.conn.id,
                    "type": str(message.get("message_type")),
                    "message": message,
                    "time_ms": sent_ms,
                }
            )

    def _answer_commit(self, stream):
        # The utterance ends now, whatever the answer, so that the next
        # audio starts a new one.
        recognised = stream.recognizer.commit() if stream.recognizer else ""
        if self.commit_answers:
            answer = self.commit_answers.pop(0)
        else:
            answer = {"delay_ms": self.config["commit_delay_ms"]}
        frames = list(answer.get("frames", []))
        frames.extend(_partial_burst(int(answer.get("partial_burst", 0))))
        if answer.get("throttle"):
            error = answer["throttle"] if isinstance(answer["throttle"], str) else "commit_throttled"
            frames.append({"text": json.dumps({"message_type": "commit_throttled", "error": error})})
        elif "error" in answer:
            frames.append({"text": json.dumps({"message_type": "error", "error": str(answer["error"])})})
        elif not answer.get("skip"):
            text = str(answer["text"]) if "text" in answer else recognised
            if "text_bytes" in answer:
                text = _padded(text, int(answer["text_bytes"]))
            frames.append({"text": json.dumps({"message_type": "committed_transcript", "text": text})})
        frames.extend(answer.get("then", []))
        self._send_frames(stream, frames, answer.get("delay_ms", 0))

    # -- commands --------------------------------------------------------

    def _stream(self, msg):
        conn_id = msg.get("connection")
        if conn_id is None:
            return self.streams[max(self.streams)] if self.streams else None
        return self.streams.get(conn_id)

    def _register_commands(self):
        c = self.http.control
        sockets_reset = c.handler("reset")

        @c.command("phrases")
        def phrases(msg):
            given = msg.get("phrases", [])
            if not isinstance(given, list):
                raise CommandError("phrases needs a list of texts")
            if not given:
                self.grammar = None
                return {"grammar": ""}
            try:
                grammar = PhraseGrammar(given)
                Recognizer.check(grammar)
            except GrammarError as e:
                raise CommandError(str(e))
            self.grammar = grammar
            return {"grammar": grammar.jsgf()}

        @c.command("configure")
        def configure(msg):
            return {"config": merge_known(self.config, DEFAULT_CONFIG, msg)}

        @c.command("script_commits")
        def script_commits(msg):
            answers = msg.get("answers", [])
            if not isinstance(answers, list) or not all(isinstance(a, dict) for a in answers):
                raise CommandError("script_commits needs a list of answer objects")
            self.commit_answers = list(answers)
            return {}

        @c.command("handshakes")
        def handshakes(msg):
            return {"handshakes": self.handshakes}

        @c.command("audio")
        def audio(msg):
            stream = self._stream(msg)
            if stream is None:
                raise CommandError("no such stream")
            return {
                "connection": stream.conn.id,
                "bytes": len(stream.pcm),
                "pcm_base64": base64.b64encode(bytes(stream.pcm)).decode("ascii"),
            }

        @c.command("wait_audio")
        async def wait_audio(msg):
            wanted = int(msg.get("bytes", 1))
            timeout = float(msg.get("timeout_ms", 5000)) / 1000.0

            def received():
                stream = self._stream(msg)
                return len(stream.pcm) if stream is not None else 0

            async with self._audio_changed:
                try:
                    await asyncio.wait_for(self._audio_changed.wait_for(lambda: received() >= wanted), timeout)
                except asyncio.TimeoutError:
                    raise CommandError(f"{received()} of {wanted} bytes of audio arrived in time")
            return {"bytes": received()}

        @c.command("messages")
        def messages(msg):
            return {"messages": self._without_type(self.messages.select(msg.get("kind"), msg.get("connection")))}

        @c.command("wait_messages")
        async def wait_messages(msg):
            return await wait_command(msg, self.messages, (msg.get("kind"), msg.get("connection")), "messages")

        @c.command("sent")
        def sent(msg):
            return {"sent": self._without_type(self.sent.select(None, msg.get("connection")))}

        @c.command("reset")
        def reset(msg):
            self._reset_state()
            return sockets_reset(msg)

    @staticmethod
    def _without_type(records):
        # "type" is the log's own key; callers know it as "kind".
        return [{("kind" if k == "type" else k): v for k, v in r.items()} for r in records]


if __name__ == "__main__":
    run_with_token_key(RealtimeSttService, "realtime_stt", ("ws", "wss"))
