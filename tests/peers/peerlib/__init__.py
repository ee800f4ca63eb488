"""Building blocks of the stand-in network services.

A stand-in is a real server on 127.0.0.1 (port chosen by the system) that the
test process starts as a child and steers through JSON lines on the child's
stdin and stdout:

    child -> parent   {"event": "ready", "port": 41234, ...}     once, first
    parent -> child   {"id": 7, "cmd": "script", ...}            a command
    child -> parent   {"id": 7, "ok": true, ...}                 its reply
                      {"id": 7, "ok": false, "error": "..."}     or refusal

Commands are answered one at a time, in order. End of input (the parent
closed the pipe or died) or the command "shutdown" stops the service.

Pieces:
    ControlChannel     the JSON-line command loop
    ConnectionTracker  connection ids, open and maximum concurrent counts
    RequestLog         what arrived, with waiting for a number of requests
    RouteScripts       scripted answers per (method, path), played in turn
    Gate               a release-all latch for stalled answers
    HttpService        all of the above around an aiohttp server, with the
                       scripted answers played by play_answer()
    WebSocketService   an HttpService whose upgrade requests become scripted
                       WebSocket connections
    RecordLog          frames or messages per connection, with waiting
    tokens             HS256 tokens that stand-ins sharing a key verify
    recognition        pocketsphinx over a grammar of known phrases
"""

from .control import CommandError, ControlChannel, merge_known
from .connections import ConnectionTracker
from .recorder import RecordLog, RequestLog
from .scripts import Gate, RouteScripts
from .http_service import HttpService, add_tls_arguments, json_answer, play_answer, server_context
from .websocket_service import WebSocketService, run_with_token_key

__all__ = [
    "CommandError",
    "ConnectionTracker",
    "ControlChannel",
    "Gate",
    "HttpService",
    "RecordLog",
    "RequestLog",
    "RouteScripts",
    "WebSocketService",
    "add_tls_arguments",
    "json_answer",
    "merge_known",
    "play_answer",
    "run_with_token_key",
    "server_context",
]
