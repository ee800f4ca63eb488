"""The command loop: JSON lines in on stdin, JSON lines out on stdout.

Nothing else may write to stdout; diagnostics go to stderr.
"""

import asyncio
import inspect
import json
import sys


class CommandError(Exception):
    """Raised by a command handler to refuse a command with a message."""


def merge_known(current, defaults, msg):
    """Copies into `current` the keys of the command `msg` that `defaults`
    has (a configure or behave command); returns `current`."""
    for key in defaults:
        if key in msg:
            current[key] = msg[key]
    return current


class ControlChannel:
    def __init__(self):
        self._handlers = {}
        self._stopping = False
        self.add("ping", lambda msg: {})
        self.add("shutdown", self._shutdown)

    def add(self, name, handler):
        """Registers handler(msg) -> dict (or awaitable dict) for command `name`."""
        self._handlers[name] = handler

    def handler(self, name):
        """The handler registered for `name`, so a wider service can extend it."""
        return self._handlers[name]

    def command(self, name):
        """Decorator form of add()."""

        def register(handler):
            self.add(name, handler)
            return handler

        return register

    def announce(self, **fields):
        """Writes the ready line; call once the service accepts connections."""
        self.send({"event": "ready", **fields})

    def send(self, message):
        line = json.dumps(message, separators=(",", ":")) + "\n"
        sys.stdout.buffer.write(line.encode("utf-8"))
        sys.stdout.buffer.flush()

    def _shutdown(self, msg):
        self._stopping = True
        return {}

    async def serve(self):
        """Answers commands until end of input or "shutdown"."""
        loop = asyncio.get_running_loop()
        reader = asyncio.StreamReader(limit=64 * 1024 * 1024)
        await loop.connect_read_pipe(lambda: asyncio.StreamReaderProtocol(reader), sys.stdin)
        while not self._stopping:
            line = await reader.readline()
            if not line:
                return
            if not line.strip():
                continue
            self.send(await self._dispatch(line))

    async def _dispatch(self, line):
        try:
            msg = json.loads(line)
        except ValueError as e:
            return {"ok": False, "error": f"bad JSON: {e}"}
        if not isinstance(msg, dict):
            return {"ok": False, "error": "a command is a JSON object"}
        reply = {"id": msg["id"]} if "id" in msg else {}
        handler = self._handlers.get(msg.get("cmd"))
        if handler is None:
            return {**reply, "ok": False, "error": f"unknown command {msg.get('cmd')!r}"}
        try:
            result = handler(msg)
            if inspect.isawaitable(result):
                result = await result
        except CommandError as e:
            return {**reply, "ok": False, "error": str(e)}
        except Exception as e:  # a fault of the stand-in: report it, keep serving
            print(f"[peer] command {msg.get('cmd')!r} failed: {e!r}", file=sys.stderr)
            return {**reply, "ok": False, "error": f"{type(e).__name__}: {e}"}
        return {**reply, "ok": True, **(result or {})}
