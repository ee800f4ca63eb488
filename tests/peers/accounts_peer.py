#!/usr/bin/python3
"""Stand-in for the maker's backend: the accounts service and the speech
token in one process, so that every account token it issues is accepted by
all of its routes. Serves on 127.0.0.1 at a free port (https and wss when
given a certificate and its key).

    accounts_peer.py [--cert server.pem --key server.key] [--token-key KEY]

--token-key signs the realtime speech tokens it issues (HS256); the realtime
speech-to-text stand-in is given the same key and so verifies them.

Endpoints (scripted answers on a path win over them, as in the HTTP
stand-in, which is how failures are played: 401/403/404 with a body, 500,
a dropped connection):
    POST /v1/auth/session/refresh   {"auth_session_id", "device_id", "platform"}
        -> {"entitlement_jwt", "auth_session_id"?, "auth_session_expires_at"?}
    GET  /v1/usage                  Bearer token -> the configured usage object
    GET  /v1/notifications          Bearer token -> the pending notifications (a JSON
                                    array, elements as they were given)
    POST /v1/notifications/<id>/ack Bearer token; <id> is one percent-encoded path
                                    segment -> {} and the notification is no longer
                                    pending (404 when it was not)
    POST /v1/eleven/token           Bearer token -> {"token": <realtime token>}, a
                                    single-use token for the realtime speech-to-text
                                    service, signed with the token key, with the
                                    claims {"exp", "jti", "sub", "scope": "realtime_stt"}
    GET  /health                    -> {"status": "ok"}, no token needed
    POST /v1/profile/privacy        Bearer token, {"no_storage": bool} -> {"no_storage"}
    POST /v1/cerebras/proxy         Bearer token -> the streamed chat-completions
                                    answer of the shared deterministic model
                                    (peerlib/chat_model.py), as the vendor's route
                                    gives it; faults with "model_faults"
    POST /v1/transcription/complete, /v1/transcription/complete/json
                                    Bearer token -> {"queued": true}: the transcription
                                    reports (peerlib/transcription_reports.py, with the
                                    commands report_answer and reports)
    POST /v1/commands/proxy         Bearer token -> the smart commands' deterministic
                                    model (peerlib/command_model.py), as JSON or as an
                                    event stream; faults with "command_faults"
    POST /v1/command/complete       Bearer token -> {"ok": true}: a command's usage
                                    report, recorded like every request
    POST /v1/stt/transcribe         Bearer token, a spoken command's WAV as the form's
                                    file part "file" -> {"text"}: recognised over the
                                    phrases given with transcribe_phrases
                                    (peerlib/command_transcription.py, with the commands
                                    transcribe_phrases and transcriptions)
    POST /v1/tts/token              Bearer token, {"text_len", "word_count", "voice_id", "speed",
                                    "mode", "idempotency_key"} -> {"reservation_id",
                                    "access_token", "expires_at", "reservation_expires_at"};
                                    the access token is an HS256 token signed with the
                                    token key, claims {"exp", "jti", "sub", "scope": "tts",
                                    "reservation_id"}, which the speech-synthesis stand-in
                                    verifies; the times are RFC 3339 ("...Z"). A repeated
                                    idempotency key answers the same reservation.
    POST /v1/tts/preview-token      Bearer token -> {"access_token"} (scope "tts", no reservation)
    POST /v1/tts/complete           Bearer token, {"reservation_id", "status", ...} -> 204
    POST /v1/tts/explain            Bearer token, {"text", "mode", "target_language"?} ->
                                    {"text"}: "Explained: <text>" for mode "explain" without a
                                    target, else "[<target>] <text>"; 400 without a text
    GET  /v1/tts/voices             -> {"voices": [{"name", "language_code"}, ...]}, no token
    POST /v1/auth/magic-link/request {"email", "platform", "device_id"} -> {"message"};
                                    issues a one-time sign-in code for the e-mail
                                    (listed by "magic_links"); 400 {"detail"} without
                                    an e-mail
    POST /v1/auth/magic-link/verify {"token": <code>, "platform", "device_id"} ->
                                    {"account_id", "user_id", "account_name", "user_email",
                                    "user_first_name", "user_last_name", "entitlement_jwt",
                                    "auth_session_id", "auth_session_expires_at"}: the
                                    code's account with a new session registered for the
                                    device (the fields the refresh answers); a code used
                                    or unknown -> 400 {"detail": "Invalid or expired code"}
    POST /v1/auth/logout-device     Bearer token, {"platform", "device_id"} -> {"ok": true};
                                    the device's sessions end
    POST /v1/feedback               token optional, {"message", "category", "context"} ->
                                    {"ok": true}; 400 {"detail"} without a message
    GET  /v1/voice/messages         Bearer token -> {"messages": the configured list}
    GET  /v1/ws/entitlements        the account event socket (WebSocket): answers
                                    the text {"type":"ping"} with {"type":"pong"};
                                    events are pushed with "push"

Bearer tokens must be ones this service issued and has not seen expire;
otherwise the answer is 401 {"error": "unauthorized"} (for the usage
endpoint only while "usage_requires_token" holds).

Tokens are header.payload.signature with a base64url JSON payload
{"exp": <seconds>, "sub": ..., "jti": <n>, ...claims}.

Failures of the token route are scripted on its path like any other:
{"status": 401}, {"status": 503}, {"body": "not json"}, {"body":
"{\"token\": \"\"}"}, {"delay_ms": n, "pass": true} for a slow real answer,
or [{"status": 503}, {"pass": true}] for a failure the retry gets past.

Sessions. With no session registered every (session, device) pair is
accepted. Once one is registered (add_session), only registered sessions
are, and a refresh with any other answers 401 {"error": "auth session is
not valid"}. With "rotate_sessions" each successful refresh replaces the
session by a new one and answers its id; the old one is dead from then on.

Control commands (JSON lines on stdin, replies on stdout):
    configure      {"token_exp"?, "token_ttl_s"?, "token_claims"?, "rotate_sessions"?,
                    "session_expires_at"?, "refresh_delay_ms"?, "usage"?, "usage_requires_token"?,
                    "realtime_token_ttl_s"?, "realtime_token_exp"?}
                   -> {"config": {...}}   (null unsets token_exp / session_expires_at)
    add_session    {"auth_session_id", "device_id"}
    sessions       -> {"sessions": {id: device}}
    token          {"exp"?, "claims"?} -> {"token"}   a token as the service issues them
    realtime_token {"exp"?} -> {"token"}   a realtime token as the token route issues
                   them (not listed by realtime_tokens)
    realtime_tokens -> {"tokens": [{"token", "jti", "exp"}]}   what the token route
                   answered, in order
    stats          -> {"refreshes", "refresh_active", "max_refresh_active"}
    set_notifications {"notifications": [...]}   replaces the pending list
    add_notification  {"notification": {...}, "event"?: bool}   appends it; with
                   "event" also pushes {"type": "NOTIFICATION_CREATED",
                   "payload": {"notification": ...}} on the newest socket
    acknowledged   -> {"acknowledged": [id, ...]}   decoded ids, in order
    event          {"type", "payload"?, "connection"?}   pushes one account event
                   {"type", "payload"} as a text frame (without "payload" when
                   none is given)
    script, requests, wait_requests, connections, release   as the HTTP stand-in;
                   a scripted answer on the socket path refuses ({"status": 403})
                   or drops the handshake
    behave, push, sockets, wait_sockets, wait_closed, frames, wait_frames
                   as the WebSocket stand-in (peerlib/websocket_service.py);
                   behave {"replies": []} makes the socket silent
    add_account    {"email", "account_id", "user_id", "account_name"?, "first_name"?,
                   "last_name"?}   the account a code for that e-mail signs in to (an
                   unknown e-mail gets account-<n> / user-<n>)
    magic_links    -> {"links": [{"email", "code", "device_id"}]}   codes issued, in order
    set_voice_messages {"messages": [...]}   what GET /v1/voice/messages lists
    model_faults, model_answers   as peerlib/chat_model.py describes (the proxy route)
    command_faults, command_answers   as peerlib/command_model.py describes (the
                   commands proxy)
    tts_reservations -> {"reservations": [{"reservation_id", "access_token", "exp",
                   "reservation_exp", "idempotency_key"}]}   what the token route issued
    configure also takes "tts_token_ttl_s" (default 3600) and "tts_reservation_ttl_s"
                   (default 900): the lifetimes of the access token and the reservation
    reset          default configuration, no sessions, requests, scripts, frames or
                   model faults
    ping, shutdown

Other endpoints are added with AccountsBackend.route(method, path).
"""

import asyncio
import json
import re
import secrets
import time
import urllib.parse

from aiohttp import web

from peerlib import json_answer, merge_known, run_with_token_key, tokens
from peerlib.chat_model import ChatModel
from peerlib.command_model import CommandModel
from peerlib.command_transcription import CommandTranscription
from peerlib.tokens import b64url
from peerlib.transcription_reports import TranscriptionReports

SOCKET_PATH = "/v1/ws/entitlements"
PROXY_PATH = "/v1/cerebras/proxy"
COMMANDS_PROXY_PATH = "/v1/commands/proxy"
COMMAND_COMPLETE_PATH = "/v1/command/complete"
NOTIFICATIONS_PATH = "/v1/notifications"
# Matched on the raw path, so that an id holding an encoded "/" stays one segment.
ACK_PATH = re.compile(r"^/v1/notifications/([^/?]+)/ack$")

# The event socket answers the client's JSON ping (not a protocol ping).
SOCKET_BEHAVIOUR = {
    "replies": [{"match": '{"type":"ping"}', "frames": [{"text": '{"type":"pong"}'}]}],
}

DEFAULT_CONFIG = {
    # Absolute `exp` of issued tokens; None: now + token_ttl_s.
    "token_exp": None,
    "token_ttl_s": 3600,
    # Further claims put into every issued token's payload.
    "token_claims": {},
    "rotate_sessions": False,
    # Answered as auth_session_expires_at when not None.
    "session_expires_at": None,
    # Time the refresh takes, so that overlapping refreshes show.
    "refresh_delay_ms": 0,
    "usage": {
        "period_start": 1700000000,
        "period_end": 1702592000,
        "stt_ms": 0,
        "tts_chars": 0,
        "tts_ms": 0,
        "smart_cmd_tokens": 0,
        "words": 0,
        "stt_words": 0,
        "tts_words": 0,
        "smart_cmd_words": 0,
        "time_saved_minutes": 0,
    },
    # GET /v1/usage answers 401 unless the bearer token is one this service
    # issued and has not expired.
    "usage_requires_token": True,
    # Absolute `exp` of issued realtime tokens; None: now + realtime_token_ttl_s.
    "realtime_token_exp": None,
    "realtime_token_ttl_s": 900,
}


class AccountsBackend:
    """The accounts service's endpoints on a WebSocketService: its own routes
    first, then the socket's upgrade handling."""

    def __init__(self, sockets, token_key=tokens.DEFAULT_KEY):
        self.sockets = sockets
        self.token_key = token_key
        # Realtime token ids stay unique across restarts of the stand-in that
        # share a key, as the realtime stand-in remembers ids it has seen.
        self._realtime_prefix = secrets.token_hex(4)
        self.http = sockets.http
        self._next_fallback = self.http.fallback
        self.http.fallback = self._fallback
        self._routes = {}
        self._token_serial = 0
        self._session_serial = 0
        self._reset_state()
        self.route("POST", "/v1/auth/session/refresh")(self._refresh)
        self.route("GET", "/v1/usage")(self._usage)
        self.route("GET", NOTIFICATIONS_PATH)(self._notifications)
        self.route("GET", "/health")(self._health)
        self.route("POST", "/v1/eleven/token")(self._realtime_token)
        self._add_profile_routes()
        self._register_commands()
        self._add_language_model_proxy()
        self.reports = TranscriptionReports(self.http, self.bearer_is_valid)
        self.reports.register(self.route)
        self.transcription = CommandTranscription(self.http, self.bearer_is_valid)
        self.transcription.register(self.route)
        self._add_commands_service()
        self._add_text_to_speech_routes()
        self._add_sign_in_routes()

    def route(self, method, path):
        """Decorator: handler(request, body) -> aiohttp response."""

        def register(handler):
            self._routes[(method, path)] = handler
            return handler

        return register

    def _reset_state(self):
        self.config = json.loads(json.dumps(DEFAULT_CONFIG))
        self.sessions = {}  # session id -> device id
        self.issued = {}  # token -> exp
        self.realtime_issued = []  # {"token", "jti", "exp"} answered by the token route
        self.refreshes = 0
        self.refresh_active = 0
        self.max_refresh_active = 0
        self.pending_notifications = []
        self.acknowledged = []

    async def _fallback(self, request, body):
        handler = self._routes.get((request.method, request.path))
        if handler is not None:
            return await handler(request, body)
        ack = ACK_PATH.match(request.raw_path.split("?", 1)[0])
        if request.method == "POST" and ack:
            return await self._acknowledge(request, urllib.parse.unquote(ack.group(1)))
        if request.path == SOCKET_PATH:
            return await self._next_fallback(request, body)
        return None

    # -- tokens ----------------------------------------------------------

    def make_token(self, exp=None, claims=None):
        if exp is None:
            exp = self.config["token_exp"]
        if exp is None:
            exp = int(time.time()) + int(self.config["token_ttl_s"])
        self._token_serial += 1
        payload = {"exp": exp, "sub": "user-1", "jti": self._token_serial}
        payload.update(self.config["token_claims"])
        payload.update(claims or {})
        header = b64url(json.dumps({"alg": "HS256", "typ": "JWT"}).encode("utf-8"))
        body = b64url(json.dumps(payload).encode("utf-8"))
        signature = b64url(f"stand-in-{self._token_serial}".encode("utf-8"))
        token = f"{header}.{body}.{signature}"
        self.issued[token] = exp
        return token

    def make_realtime_token(self, exp=None):
        if exp is None:
            exp = self.config["realtime_token_exp"]
        if exp is None:
            exp = int(time.time()) + int(self.config["realtime_token_ttl_s"])
        self._token_serial += 1
        jti = f"rt-{self._realtime_prefix}-{self._token_serial}"
        claims = {"exp": exp, "jti": jti, "sub": "user-1", "scope": "realtime_stt"}
        return tokens.sign(self.token_key, claims), claims

    def bearer_is_valid(self, request):
        auth = request.headers.get("Authorization", "")
        if not auth.startswith("Bearer "):
            return False
        exp = self.issued.get(auth[len("Bearer "):])
        return exp is not None and (not isinstance(exp, (int, float)) or exp > time.time())

    # -- endpoints -------------------------------------------------------

    async def _refresh(self, request, body):
        self.refreshes += 1
        self.refresh_active += 1
        self.max_refresh_active = max(self.max_refresh_active, self.refresh_active)
        try:
            if self.config["refresh_delay_ms"]:
                await asyncio.sleep(self.config["refresh_delay_ms"] / 1000.0)
            try:
                req = json.loads(body.decode("utf-8"))
            except (UnicodeDecodeError, ValueError):
                return json_answer({"error": "bad request"}, 400)
            if not isinstance(req, dict):
                return json_answer({"error": "bad request"}, 400)
            session_id = req.get("auth_session_id")
            device_id = req.get("device_id")
            if not session_id or not device_id:
                return json_answer({"error": "missing session or device"}, 400)
            if self.sessions and self.sessions.get(session_id) != device_id:
                return json_answer({"error": "auth session is not valid"}, 401)

            answer = {"entitlement_jwt": self.make_token()}
            if self.config["rotate_sessions"]:
                self._session_serial += 1
                new_id = f"rotated-{self._session_serial}"
                self.sessions.pop(session_id, None)
                self.sessions[new_id] = device_id
                answer["auth_session_id"] = new_id
            if self.config["session_expires_at"] is not None:
                answer["auth_session_expires_at"] = self.config["session_expires_at"]
            return json_answer(answer)
        finally:
            self.refresh_active -= 1

    async def _usage(self, request, body):
        if self.config["usage_requires_token"] and not self.bearer_is_valid(request):
            return json_answer({"error": "unauthorized"}, 401)
        return json_answer(self.config["usage"])

    async def _notifications(self, request, body):
        if not self.bearer_is_valid(request):
            return json_answer({"error": "unauthorized"}, 401)
        return json_answer(self.pending_notifications)

    async def _acknowledge(self, request, notification_id):
        if not self.bearer_is_valid(request):
            return json_answer({"error": "unauthorized"}, 401)
        self.acknowledged.append(notification_id)
        remaining = [
            n for n in self.pending_notifications if not (isinstance(n, dict) and n.get("id") == notification_id)
        ]
        if len(remaining) == len(self.pending_notifications):
            return json_answer({"error": "notification not found"}, 404)
        self.pending_notifications = remaining
        return json_answer({})

    async def _realtime_token(self, request, body):
        if not self.bearer_is_valid(request):
            return json_answer({"error": "unauthorized"}, 401)
        token, claims = self.make_realtime_token()
        self.realtime_issued.append({"token": token, "jti": claims["jti"], "exp": claims["exp"]})
        return json_answer({"token": token})

    async def _health(self, request, body):
        return json_answer({"status": "ok"})

    # -- profile ---------------------------------------------------------

    def _add_profile_routes(self):
        self.route("POST", "/v1/profile/privacy")(self._privacy)

    async def _privacy(self, request, body):
        """{"no_storage": bool} with a valid bearer token -> {"no_storage"};
        the body is recorded like every request."""
        if not self.bearer_is_valid(request):
            return json_answer({"error": "unauthorized"}, 401)
        try:
            req = json.loads(body.decode("utf-8"))
        except (UnicodeDecodeError, ValueError):
            return json_answer({"error": "bad request"}, 400)
        if not isinstance(req, dict) or not isinstance(req.get("no_storage"), bool):
            return json_answer({"error": "bad request"}, 400)
        return json_answer({"no_storage": req["no_storage"]})

    # -- commands --------------------------------------------------------

    def _register_commands(self):
        c = self.http.control
        sockets_reset = c.handler("reset")
        sockets_behave = c.handler("behave")
        sockets_behave(SOCKET_BEHAVIOUR)

        @c.command("configure")
        def configure(msg):
            return {"config": merge_known(self.config, DEFAULT_CONFIG, msg)}

        @c.command("add_session")
        def add_session(msg):
            self.sessions[str(msg["auth_session_id"])] = str(msg["device_id"])
            return {}

        @c.command("sessions")
        def sessions(msg):
            return {"sessions": self.sessions}

        @c.command("token")
        def token(msg):
            return {"token": self.make_token(msg.get("exp"), msg.get("claims"))}

        @c.command("realtime_token")
        def realtime_token(msg):
            return {"token": self.make_realtime_token(msg.get("exp"))[0]}

        @c.command("realtime_tokens")
        def realtime_tokens(msg):
            return {"tokens": self.realtime_issued}

        @c.command("stats")
        def stats(msg):
            return {
                "refreshes": self.refreshes,
                "refresh_active": self.refresh_active,
                "max_refresh_active": self.max_refresh_active,
            }

        sockets_push = c.handler("push")

        async def push_event(event, connection=None):
            fields = {"frames": [{"text": json.dumps(event)}]}
            if connection is not None:
                fields["connection"] = connection
            return await sockets_push(fields)

        @c.command("set_notifications")
        def set_notifications(msg):
            self.pending_notifications = list(msg.get("notifications", []))
            return {}

        @c.command("add_notification")
        async def add_notification(msg):
            notification = msg.get("notification")
            self.pending_notifications.append(notification)
            if msg.get("event"):
                return await push_event({"type": "NOTIFICATION_CREATED", "payload": {"notification": notification}})
            return {}

        @c.command("acknowledged")
        def acknowledged(msg):
            return {"acknowledged": self.acknowledged}

        @c.command("event")
        async def event(msg):
            message = {"type": msg.get("type", "")}
            if "payload" in msg:
                message["payload"] = msg["payload"]
            return await push_event(message, msg.get("connection"))

        @c.command("reset")
        def reset(msg):
            self._reset_state()
            self.reports.reset()
            self.transcription.reset()
            reply = sockets_reset(msg)
            sockets_behave(SOCKET_BEHAVIOUR)
            # Socket counts start afresh too; connection ids keep growing.
            self.sockets.connections.clear()
            return reply

    # -- language-model proxy ----------------------------------------------

    def _add_language_model_proxy(self):
        self.model = ChatModel(self.http)
        self.route("POST", PROXY_PATH)(self._proxy)
        c = self.http.control
        backend_reset = c.handler("reset")

        @c.command("reset")
        def reset(msg):
            self.model.reset()
            return backend_reset(msg)

    async def _proxy(self, request, body):
        if not self.bearer_is_valid(request):
            return json_answer({"error": "unauthorized"}, 401)
        return await self.model.serve(request, body, PROXY_PATH)


    # -- commands service ------------------------------------------------

    def _add_commands_service(self):
        self.command_model = CommandModel(self.http)
        self.route("POST", COMMANDS_PROXY_PATH)(self._commands_proxy)
        self.route("POST", COMMAND_COMPLETE_PATH)(self._command_complete)
        c = self.http.control
        backend_reset = c.handler("reset")

        @c.command("reset")
        def reset(msg):
            self.command_model.reset()
            return backend_reset(msg)

    async def _commands_proxy(self, request, body):
        if not self.bearer_is_valid(request):
            return json_answer({"error": "unauthorized"}, 401)
        return await self.command_model.serve(request, body)

    async def _command_complete(self, request, body):
        if not self.bearer_is_valid(request):
            return json_answer({"error": "unauthorized"}, 401)
        return json_answer({"ok": True})
    # -- text to speech ----------------------------------------------------

    TTS_DEFAULT_CONFIG = {"tts_token_ttl_s": 3600, "tts_reservation_ttl_s": 900}
    TTS_VOICES = [
        {"name": "en-US-Chirp3-HD-Aoede", "language_code": "en-US"},
        {"name": "en-GB-Chirp3-HD-Puck", "language_code": "en-GB"},
        {"name": "de-DE-Chirp3-HD-Kore", "language_code": "de-DE"},
    ]

    def _add_text_to_speech_routes(self):
        self._reset_text_to_speech()
        self.route("POST", "/v1/tts/token")(self._tts_token)
        self.route("POST", "/v1/tts/preview-token")(self._tts_preview_token)
        self.route("POST", "/v1/tts/complete")(self._tts_complete)
        self.route("POST", "/v1/tts/explain")(self._tts_explain)
        self.route("GET", "/v1/tts/voices")(self._tts_voices)
        c = self.http.control
        backend_configure = c.handler("configure")
        backend_reset = c.handler("reset")

        @c.command("configure")
        def configure(msg):
            reply = backend_configure(msg)
            merge_known(self.tts_config, self.TTS_DEFAULT_CONFIG, msg)
            reply["config"] = {**reply["config"], **self.tts_config}
            return reply

        @c.command("tts_reservations")
        def tts_reservations(msg):
            return {"reservations": self.tts_reservations}

        @c.command("reset")
        def reset(msg):
            self._reset_text_to_speech()
            return backend_reset(msg)

    def _reset_text_to_speech(self):
        self.tts_config = dict(self.TTS_DEFAULT_CONFIG)
        self.tts_reservations = []
        self._tts_by_key = {}

    @staticmethod
    def _rfc3339(seconds):
        return time.strftime("%Y-%m-%dT%H:%M:%S", time.gmtime(seconds)) + ".000Z"

    def _tts_access_token(self, exp, reservation_id=None):
        self._token_serial += 1
        claims = {"exp": exp, "jti": f"tts-{self._realtime_prefix}-{self._token_serial}", "sub": "user-1",
                  "scope": "tts"}
        if reservation_id is not None:
            claims["reservation_id"] = reservation_id
        return tokens.sign(self.token_key, claims)

    @staticmethod
    def _json_object(body):
        try:
            req = json.loads(body.decode("utf-8"))
        except (UnicodeDecodeError, ValueError):
            return None
        return req if isinstance(req, dict) else None

    async def _tts_token(self, request, body):
        if not self.bearer_is_valid(request):
            return json_answer({"error": "unauthorized"}, 401)
        req = self._json_object(body)
        if req is None:
            return json_answer({"detail": "invalid request body"}, 400)
        key = req.get("idempotency_key")
        if key and key in self._tts_by_key:
            return json_answer(self._tts_by_key[key])
        now = time.time()
        exp = int(now) + int(self.tts_config["tts_token_ttl_s"])
        reservation_exp = int(now) + int(self.tts_config["tts_reservation_ttl_s"])
        reservation_id = f"res-{len(self.tts_reservations) + 1}"
        access_token = self._tts_access_token(exp, reservation_id)
        self.tts_reservations.append({"reservation_id": reservation_id, "access_token": access_token, "exp": exp,
                                      "reservation_exp": reservation_exp, "idempotency_key": key})
        answer = {"reservation_id": reservation_id, "access_token": access_token,
                  "expires_at": self._rfc3339(exp), "reservation_expires_at": self._rfc3339(reservation_exp)}
        if key:
            self._tts_by_key[key] = answer
        return json_answer(answer)

    async def _tts_preview_token(self, request, body):
        if not self.bearer_is_valid(request):
            return json_answer({"error": "unauthorized"}, 401)
        exp = int(time.time()) + int(self.tts_config["tts_token_ttl_s"])
        return json_answer({"access_token": self._tts_access_token(exp)})

    async def _tts_complete(self, request, body):
        if not self.bearer_is_valid(request):
            return json_answer({"error": "unauthorized"}, 401)
        req = self._json_object(body)
        if req is None or not isinstance(req.get("reservation_id"), str):
            return json_answer({"detail": "reservation_id is required"}, 400)
        return web.Response(status=204)

    async def _tts_explain(self, request, body):
        if not self.bearer_is_valid(request):
            return json_answer({"error": "unauthorized"}, 401)
        req = self._json_object(body)
        if req is None or not isinstance(req.get("text"), str):
            return json_answer({"detail": "text is required"}, 400)
        target = req.get("target_language")
        if req.get("mode") == "explain" and not target:
            return json_answer({"text": "Explained: " + req["text"]})
        return json_answer({"text": f"[{target}] {req['text']}"})

    async def _tts_voices(self, request, body):
        return json_answer({"voices": self.TTS_VOICES})

    # -- sign-in, feedback and voice messages --------------------------------

    def _add_sign_in_routes(self):
        self._reset_sign_in()
        self.route("POST", "/v1/auth/magic-link/request")(self._magic_link_request)
        self.route("POST", "/v1/auth/magic-link/verify")(self._magic_link_verify)
        self.route("POST", "/v1/auth/logout-device")(self._logout_device)
        self.route("POST", "/v1/feedback")(self._feedback)
        self.route("GET", "/v1/voice/messages")(self._voice_messages)
        c = self.http.control
        backend_reset = c.handler("reset")

        @c.command("add_account")
        def add_account(msg):
            self.accounts[str(msg["email"])] = {
                "account_id": str(msg["account_id"]),
                "user_id": str(msg["user_id"]),
                "account_name": str(msg.get("account_name", "")),
                "first_name": str(msg.get("first_name", "")),
                "last_name": str(msg.get("last_name", "")),
            }
            return {}

        @c.command("magic_links")
        def magic_links(msg):
            return {"links": self.magic_links}

        @c.command("set_voice_messages")
        def set_voice_messages(msg):
            self.voice_messages = list(msg.get("messages", []))
            return {}

        @c.command("reset")
        def reset(msg):
            self._reset_sign_in()
            return backend_reset(msg)

    def _reset_sign_in(self):
        self.accounts = {}
        self.magic_links = []  # {"email", "code", "device_id"}
        self.unused_codes = {}  # code -> email
        self.voice_messages = []

    @staticmethod
    def _json_object(body):
        try:
            req = json.loads(body.decode("utf-8"))
        except (UnicodeDecodeError, ValueError):
            return None
        return req if isinstance(req, dict) else None

    async def _magic_link_request(self, request, body):
        req = self._json_object(body)
        email = req.get("email") if req else None
        if not isinstance(email, str) or not email:
            return json_answer({"detail": "Email is required"}, 400)
        if email not in self.accounts:
            n = len(self.accounts) + 1
            self.accounts[email] = {"account_id": f"account-{n}", "user_id": f"user-{n}",
                                    "account_name": f"Account {n}", "first_name": "", "last_name": ""}
        code = f"code-{len(self.magic_links) + 1}-{secrets.token_hex(3)}"
        self.unused_codes[code] = email
        self.magic_links.append({"email": email, "code": code, "device_id": req.get("device_id")})
        return json_answer({"message": f"We sent a sign-in code to {email}."})

    async def _magic_link_verify(self, request, body):
        req = self._json_object(body)
        code = req.get("token") if req else None
        email = self.unused_codes.pop(code, None) if isinstance(code, str) else None
        device_id = req.get("device_id") if req else None
        if email is None or not isinstance(device_id, str) or not device_id:
            return json_answer({"detail": "Invalid or expired code"}, 400)
        account = self.accounts[email]
        self._session_serial += 1
        session_id = f"signed-in-{self._session_serial}"
        self.sessions[session_id] = device_id
        expires_at = self.config["session_expires_at"]
        if expires_at is None:
            expires_at = int(time.time()) + 30 * 24 * 3600
        return json_answer({
            "account_id": account["account_id"],
            "user_id": account["user_id"],
            "account_name": account["account_name"],
            "user_email": email,
            "user_first_name": account["first_name"],
            "user_last_name": account["last_name"],
            "entitlement_jwt": self.make_token(claims={"sub": account["user_id"]}),
            "auth_session_id": session_id,
            "auth_session_expires_at": expires_at,
        })

    async def _logout_device(self, request, body):
        if not self.bearer_is_valid(request):
            return json_answer({"error": "unauthorized"}, 401)
        req = self._json_object(body) or {}
        device_id = req.get("device_id")
        self.sessions = {s: d for s, d in self.sessions.items() if d != device_id}
        return json_answer({"ok": True})

    async def _feedback(self, request, body):
        req = self._json_object(body)
        if not req or not isinstance(req.get("message"), str) or not req["message"]:
            return json_answer({"detail": "Feedback message is required"}, 400)
        return json_answer({"ok": True})

    async def _voice_messages(self, request, body):
        if not self.bearer_is_valid(request):
            return json_answer({"detail": "Not authenticated"}, 401)
        return json_answer({"messages": self.voice_messages})


if __name__ == "__main__":
    run_with_token_key(AccountsBackend, "accounts", ("http", "https"))
