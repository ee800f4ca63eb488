"""An HTTP stand-in: aiohttp server + control channel + request log +
scripted answers.

Requests are matched against the scripted routes first; a service with its
own behaviour (an accounts backend, say) passes `fallback`, an async
callable (request, body) -> aiohttp response, used when no script matches.
Without a script or fallback the answer is 404 "not found".

Answer objects (every field optional):
    status       HTTP status, default 200
    reason       reason phrase
    headers      {"Name": "value"}
    body         text; or body_base64 for bytes
    chunks       [{"data": text | "data_base64": b64, "delay_ms": n}]: sent
                 with chunked transfer encoding (or the Content-Length given
                 in headers), each after its delay; "body" goes first
    delay_ms     wait before anything is sent
    stall        "before_headers", or true / "after_headers": hang (after
                 any chunks) until the "release" command or until the client
                 closes the connection, then finish the answer
    drop         "before_headers": close the connection without answering;
                 "mid_body": close it after the headers and any chunks,
                 without ending the body
    pass         true: the service answers as it would unscripted (after
                 any delay_ms), so that a script can fail the first requests
                 and let a later one through, or slow the real answer down
"""

import asyncio
import base64
import json
import ssl
import sys
import time

from aiohttp import web, web_protocol

from .connections import ConnectionTracker
from .control import CommandError, ControlChannel
from .recorder import RequestLog, wait_command
from .scripts import Gate, RouteScripts


def add_tls_arguments(parser):
    """--cert and --key: the stand-in then serves https (and wss)."""
    parser.add_argument("--cert", help="PEM certificate chain; serves https and wss with it")
    parser.add_argument("--key", help="PEM private key of the certificate")


def server_context(args):
    """The TLS context the arguments of add_tls_arguments ask for, or None."""
    if not args.cert:
        return None
    context = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
    context.load_cert_chain(args.cert, args.key)
    return context


def json_answer(obj, status=200):
    return web.Response(status=status, text=json.dumps(obj), content_type="application/json")


class _TrackingServer(web.Server):
    """aiohttp's low-level server, telling the tracker about connections."""

    def __init__(self, handler, tracker, **kwargs):
        super().__init__(handler, access_log=None, **kwargs)
        self._tracker = tracker
        self._ids = {}

    def connection_made(self, handler, transport):
        super().connection_made(handler, transport)
        self._ids[handler] = self._tracker.opened_connection()

    def connection_lost(self, handler, exc=None):
        super().connection_lost(handler, exc)
        conn_id = self._ids.pop(handler, None)
        if conn_id is not None:
            self._tracker.closed_connection(conn_id)

    def connection_id(self, handler):
        return self._ids.get(handler, 0)


class HttpService:
    def __init__(self, fallback=None, host="127.0.0.1", ssl_context=None):
        self.host = host
        self.ssl_context = ssl_context  # an ssl.SSLContext serves https (and wss)
        self.port = 0
        self.fallback = fallback
        self.control = ControlChannel()
        self.log = RequestLog()
        self.connections = ConnectionTracker()
        self.routes = RouteScripts()
        self.stalls = Gate()
        self.active_requests = 0
        self.max_active_requests = 0
        self._started = time.monotonic()
        self._server = None
        self._register_commands()

    # -- running ---------------------------------------------------------

    def run(self, **ready_fields):
        """Serves until the control channel ends; `ready_fields` join the
        ready line beside the port."""
        asyncio.run(self._main(ready_fields))

    async def _main(self, ready_fields):
        loop = asyncio.get_running_loop()
        self._server = _TrackingServer(self._handle, self.connections)
        listener = await loop.create_server(self._server, self.host, 0, ssl=self.ssl_context)
        self.port = listener.sockets[0].getsockname()[1]
        self.control.announce(port=self.port, **ready_fields)
        try:
            await self.control.serve()
        finally:
            self.stalls.release()
            listener.close()
            await self._server.shutdown(1.0)

    def connection_id(self, request):
        return self._server.connection_id(request.protocol)

    def now_ms(self):
        """Milliseconds since the service started (monotonic)."""
        return (time.monotonic() - self._started) * 1000.0

    # -- requests --------------------------------------------------------

    async def _handle(self, request):
        self.active_requests += 1
        self.max_active_requests = max(self.max_active_requests, self.active_requests)
        try:
            arrived = self.now_ms()
            body = await request.read()
            await self.log.add(self._record(request, body, arrived))
            answer = self.routes.next(request.method, request.path)
            if answer is not None and not answer.get("pass"):
                return await play_answer(request, answer, self)
            if answer is not None and answer.get("delay_ms"):
                await asyncio.sleep(answer["delay_ms"] / 1000.0)
            if self.fallback is not None:
                response = await self.fallback(request, body)
                if response is not None:
                    return response
            return web.Response(status=404, text="not found")
        finally:
            self.active_requests -= 1

    def _record(self, request, body, arrived_ms):
        headers = {}
        for name, value in request.raw_headers:
            name, value = name.decode("latin-1"), value.decode("latin-1")
            headers[name] = f"{headers[name]}, {value}" if name in headers else value
        record = {
            "method": request.method,
            "path": request.path_qs,
            # As sent, percent-encoding and all.
            "raw_path": request.raw_path,
            "headers": headers,
            "body_base64": base64.b64encode(body).decode("ascii"),
            "connection": self.connection_id(request),
            "time_ms": arrived_ms,
        }
        try:
            record["body"] = body.decode("utf-8")
        except UnicodeDecodeError:
            pass
        return record

    # -- commands --------------------------------------------------------

    def _register_commands(self):
        c = self.control

        @c.command("script")
        def script(msg):
            path = msg.get("path")
            if not isinstance(path, str) or not path.startswith("/"):
                raise CommandError("script needs a path starting with /")
            answers = msg.get("answers", msg.get("answer"))
            if not isinstance(answers, (dict, list)):
                raise CommandError("script needs an answer object or a list of them")
            self.routes.set(msg.get("method", "*"), path, answers)
            return {}

        @c.command("requests")
        def requests(msg):
            return {"requests": self.log.select(msg.get("path"), msg.get("method"))}

        @c.command("wait_requests")
        async def wait_requests(msg):
            return await wait_command(msg, self.log, (msg.get("path"), msg.get("method")), "requests")

        @c.command("connections")
        def connections(msg):
            return {
                **self.connections.snapshot(),
                "active_requests": self.active_requests,
                "max_active_requests": self.max_active_requests,
            }

        @c.command("release")
        def release(msg):
            self.stalls.release()
            return {}

        @c.command("reset")
        def reset(msg):
            self.routes.clear()
            self.log.clear()
            self.stalls.release()
            self.connections.reset()
            self.max_active_requests = self.active_requests
            return {}


# -- playing an answer -------------------------------------------------------


def _bytes_of(obj, text_key, b64_key):
    if b64_key in obj:
        return base64.b64decode(obj[b64_key])
    return str(obj.get(text_key, "")).encode("utf-8")


async def _stall(request, service):
    """Waits for a release or for the client to go away; True if released."""
    conn_id = service.connection_id(request)
    released = asyncio.ensure_future(service.stalls.wait())
    closed = asyncio.ensure_future(service.connections.wait_closed(conn_id))
    try:
        await asyncio.wait({released, closed}, return_when=asyncio.FIRST_COMPLETED)
    finally:
        released.cancel()
        closed.cancel()
    return service.connections.is_open(conn_id)


def _drop(request):
    """Closes the connection; the handler then ends without answering."""
    if request.transport is not None:
        request.transport.abort()
    raise asyncio.CancelledError()


async def play_answer(request, answer, service):
    """Plays one scripted answer (see the module's description)."""
    if answer.get("delay_ms"):
        await asyncio.sleep(answer["delay_ms"] / 1000.0)
    drop = answer.get("drop")
    stall = answer.get("stall")
    if drop == "before_headers":
        _drop(request)
    if stall == "before_headers":
        if not await _stall(request, service):
            raise asyncio.CancelledError()
        stall = None

    status = int(answer.get("status", 200))
    headers = {str(k): str(v) for k, v in answer.get("headers", {}).items()}
    body = _bytes_of(answer, "body", "body_base64")
    chunks = answer.get("chunks")
    if chunks is None and not stall and drop != "mid_body":
        return web.Response(status=status, reason=answer.get("reason"), headers=headers, body=body)

    response = web.StreamResponse(status=status, reason=answer.get("reason"), headers=headers)
    if not any(k.lower() == "content-length" for k in headers):
        response.enable_chunked_encoding()
    try:
        await response.prepare(request)
        if body:
            await response.write(body)
        for chunk in chunks or []:
            if chunk.get("delay_ms"):
                await asyncio.sleep(chunk["delay_ms"] / 1000.0)
            await response.write(_bytes_of(chunk, "data", "data_base64"))
        if drop == "mid_body":
            _drop(request)
        if stall and not await _stall(request, service):
            raise asyncio.CancelledError()
        await response.write_eof()
    except (ConnectionResetError, RuntimeError) as e:
        # The client went away while we were writing; nothing to answer.
        print(f"[peer] {request.method} {request.path_qs}: {e}", file=sys.stderr)
        raise asyncio.CancelledError()
    return response
