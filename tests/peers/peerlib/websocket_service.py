"""A WebSocket stand-in: an HttpService whose unscripted upgrade requests
become scripted WebSocket connections.

The upgrade request is an ordinary HTTP request first: it is recorded in the
request log (headers and all) and a scripted HTTP answer for its path wins,
which is how a handshake is refused ({"status": 403}) or dropped
({"drop": "before_headers"}). Otherwise the upgrade is accepted and the
connection follows the current behaviour (see `behave`).

Frames (what a test scripts the peer to send), each one of:
    {"text": "..."}                 a text frame
    {"text_base64": "..."}          a text frame holding these bytes as they are
                                    (so also bytes that are not UTF-8)
    {"data": "..."}                 a binary frame holding these UTF-8 bytes
    {"data_base64": "..."}          a binary frame
    {"ping": "..."}                 a ping with this payload
    {"delay_ms": n}                 a pause before the next frame
    {"close": code, "reason": ".."} a close frame (the close handshake follows)
    {"drop": true}                  the TCP connection cut without a close frame

Every frame received is recorded as {"connection", "type" ("text",
"binary", "ping", "pong", "close"), "text" (text frames, and binary frames
holding UTF-8), "data_base64", "code" and "reason" (close), "time_ms",
"seq"}.

A service with its own protocol sets `on_open` (async, (connection)) to
greet each connection it accepts, and `on_message` (async, (connection,
record)) to answer text and binary frames in place of the reply rules.
"""

import argparse
import asyncio
import base64
import sys

from aiohttp import WSMsgType, web

from .control import CommandError, merge_known
from . import tokens
from .http_service import HttpService, add_tls_arguments, server_context
from .recorder import RecordLog, wait_command

DEFAULT_BEHAVIOUR = {
    # Answer pings with pongs (False: stay silent, as a stuck server would).
    "answer_pings": True,
    # Frames sent as soon as a connection is accepted.
    "greeting": [],
    # Rules for answering text frames, first match wins: {"match": exact
    # text, or "contains": part, or neither for any text; "frames": [...]}.
    "replies": [],
}


class _Connection:
    def __init__(self, conn_id, ws, request):
        self.id = conn_id
        self.ws = ws
        self.request = request
        self.closed = asyncio.Event()
        self.close_code = None  # the code of the client's close frame, when one came
        self.closed_by_us = None  # an Event while a close we started is under way

    def drop(self):
        transport = self.request.transport
        if transport is not None:
            transport.abort()

    def summary(self):
        return {
            "connection": self.id,
            "path": self.request.path_qs,
            "open": not self.closed.is_set(),
            "close_code": self.close_code,
        }


class WebSocketService:
    def __init__(self, ssl_context=None):
        self.http = HttpService(fallback=self._accept, ssl_context=ssl_context)
        self.control = self.http.control
        self.behaviour = dict(DEFAULT_BEHAVIOUR)
        self.frames = RecordLog()
        self.connections = {}  # id -> _Connection, in order of acceptance
        self._accepted = asyncio.Condition()
        self.on_open = None
        self.on_message = None
        self._register_commands()

    def run(self, **ready_fields):
        self.http.run(**ready_fields)

    # -- connections -----------------------------------------------------

    async def _accept(self, request, body):
        if request.headers.get("Upgrade", "").lower() != "websocket":
            return None
        ws = web.WebSocketResponse(autoping=False, autoclose=True)
        await ws.prepare(request)
        conn = _Connection(self.http.connection_id(request), ws, request)
        async with self._accepted:
            self.connections[conn.id] = conn
            self._accepted.notify_all()
        try:
            await self.send_frames(conn, self.behaviour["greeting"])
            if self.on_open is not None:
                await self.on_open(conn)
            await self._serve(conn)
        except (ConnectionResetError, RuntimeError, asyncio.CancelledError) as e:
            print(f"[peer] websocket {conn.id}: {e!r}", file=sys.stderr)
        finally:
            conn.closed.set()
        return ws

    async def _serve(self, conn):
        ws = conn.ws
        while True:
            msg = await ws.receive()
            record = {"connection": conn.id, "time_ms": self.http.now_ms()}
            if msg.type in (WSMsgType.TEXT, WSMsgType.BINARY, WSMsgType.PING, WSMsgType.PONG):
                data = bytes(msg.data) if isinstance(msg.data, (bytes, bytearray)) else str(msg.data).encode("utf-8")
                record["type"] = {
                    WSMsgType.TEXT: "text",
                    WSMsgType.BINARY: "binary",
                    WSMsgType.PING: "ping",
                    WSMsgType.PONG: "pong",
                }[msg.type]
                record["data_base64"] = base64.b64encode(data).decode("ascii")
                try:
                    record["text"] = data.decode("utf-8")
                except UnicodeDecodeError:
                    pass
                await self.frames.add(record)
                if msg.type == WSMsgType.PING and self.behaviour["answer_pings"]:
                    await ws.pong(msg.data)
                elif msg.type in (WSMsgType.TEXT, WSMsgType.BINARY) and self.on_message is not None:
                    await self.on_message(conn, record)
                elif msg.type == WSMsgType.TEXT:
                    await self.send_frames(conn, self._reply_for(msg.data))
                continue
            if msg.type == WSMsgType.CLOSE:
                await self._record_close(conn, msg.data, msg.extra or "")
            elif msg.type == WSMsgType.CLOSING and conn.closed_by_us is not None:
                # A close pushed from a command: the client's answer is read
                # there; the connection must stay until it has been.
                await conn.closed_by_us.wait()
            # CLOSE (answered by aiohttp), CLOSING, CLOSED or ERROR: done.
            return

    async def _record_close(self, conn, code, reason):
        conn.close_code = code
        await self.frames.add(
            {"connection": conn.id, "time_ms": self.http.now_ms(), "type": "close", "code": code, "reason": reason}
        )

    def _reply_for(self, text):
        for rule in self.behaviour["replies"]:
            if "match" in rule and rule["match"] != text:
                continue
            if "contains" in rule and rule["contains"] not in text:
                continue
            return rule.get("frames", [])
        return []

    async def send_frames(self, conn, frames):
        for frame in frames:
            if frame.get("delay_ms"):
                await asyncio.sleep(frame["delay_ms"] / 1000.0)
            if "text" in frame:
                await conn.ws.send_str(str(frame["text"]))
            elif "text_base64" in frame:
                # aiohttp's own send_str only takes text it can encode.
                await conn.ws._writer.send(base64.b64decode(frame["text_base64"]), binary=False)
            elif "data_base64" in frame:
                await conn.ws.send_bytes(base64.b64decode(frame["data_base64"]))
            elif "data" in frame:
                await conn.ws.send_bytes(str(frame["data"]).encode("utf-8"))
            elif "ping" in frame:
                await conn.ws.ping(str(frame["ping"]).encode("utf-8"))
            elif "close" in frame:
                conn.closed_by_us = asyncio.Event()
                try:
                    await conn.ws.close(code=int(frame["close"]), message=str(frame.get("reason", "")).encode("utf-8"))
                    # The code of the client's answering close frame.
                    await self._record_close(conn, conn.ws.close_code, "")
                finally:
                    conn.closed_by_us.set()
            elif frame.get("drop"):
                conn.drop()

    def _connection(self, msg):
        """The connection a command names, else the newest one."""
        if not self.connections:
            raise CommandError("no WebSocket connection has been accepted")
        conn_id = msg.get("connection")
        if conn_id is None:
            return self.connections[max(self.connections)]
        if conn_id not in self.connections:
            raise CommandError(f"no WebSocket connection {conn_id}")
        return self.connections[conn_id]

    # -- commands --------------------------------------------------------

    def _register_commands(self):
        c = self.control
        http_reset = c.handler("reset")

        @c.command("behave")
        def behave(msg):
            return {"behaviour": merge_known(self.behaviour, DEFAULT_BEHAVIOUR, msg)}

        @c.command("push")
        async def push(msg):
            conn = self._connection(msg)
            if conn.closed.is_set():
                raise CommandError(f"WebSocket connection {conn.id} is closed")
            await self.send_frames(conn, msg.get("frames", []))
            return {"connection": conn.id}

        @c.command("sockets")
        def sockets(msg):
            return {"sockets": [conn.summary() for conn in self.connections.values()]}

        @c.command("wait_sockets")
        async def wait_sockets(msg):
            count = int(msg.get("count", 1))
            timeout = float(msg.get("timeout_ms", 5000)) / 1000.0
            async with self._accepted:
                try:
                    await asyncio.wait_for(self._accepted.wait_for(lambda: len(self.connections) >= count), timeout)
                except asyncio.TimeoutError:
                    raise CommandError(f"{len(self.connections)} of {count} WebSocket connections in time")
            return {"count": len(self.connections)}

        @c.command("wait_closed")
        async def wait_closed(msg):
            conn = self._connection(msg)
            timeout = float(msg.get("timeout_ms", 5000)) / 1000.0
            try:
                await asyncio.wait_for(conn.closed.wait(), timeout)
            except asyncio.TimeoutError:
                raise CommandError(f"WebSocket connection {conn.id} still open")
            return conn.summary()

        @c.command("frames")
        def frames(msg):
            return {"frames": self.frames.select(msg.get("type"), msg.get("connection"))}

        @c.command("wait_frames")
        async def wait_frames(msg):
            return await wait_command(msg, self.frames, (msg.get("type"), msg.get("connection")), "frames")

        @c.command("reset")
        def reset(msg):
            self.behaviour = dict(DEFAULT_BEHAVIOUR)
            self.frames.clear()
            return http_reset(msg)


def run_with_token_key(build, service, schemes):
    """The main of a stand-in built on a WebSocketService whose tokens other
    stand-ins verify: takes --cert, --key and --token-key, lets
    build(sockets, token_key) add the service's own behaviour, and serves.
    `schemes` names the plain and the TLS scheme for the ready line."""
    parser = argparse.ArgumentParser()
    add_tls_arguments(parser)
    tokens.add_key_argument(parser)
    args = parser.parse_args()
    context = server_context(args)
    sockets = WebSocketService(ssl_context=context)
    build(sockets, args.token_key)
    sockets.run(service=service, scheme=schemes[1] if context else schemes[0])
