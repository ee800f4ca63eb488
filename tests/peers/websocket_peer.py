#!/usr/bin/python3
"""Generic scripted WebSocket stand-in. Serves ws on 127.0.0.1 at a free
port, or wss when given a certificate and its key; accepts upgrades on any
path, records handshakes and frames, and plays what tests script (see
peerlib/websocket_service.py).

    websocket_peer.py [--cert server.pem --key server.key]

Control commands (JSON lines on stdin, replies on stdout):
    behave         {"answer_pings"?, "greeting"?: [frames], "replies"?: [rules]}
    push           {"connection"?, "frames": [frames]}   to the newest connection by default
    sockets        -> {"sockets": [{"connection", "path", "open", "close_code"}]}
    wait_sockets   {"count", "timeout_ms"?}
    wait_closed    {"connection"?, "timeout_ms"?} -> the connection's summary
    frames         {"type"?, "connection"?} -> {"frames": [...]}
    wait_frames    {"count", "type"?, "connection"?, "timeout_ms"?}
    script         HTTP answers for upgrade requests on a path (refusals, drops)
    requests, wait_requests, connections   as the HTTP stand-in (handshakes)
    reset          default behaviour, no frames, requests or scripts
    ping, shutdown
"""

import argparse

from peerlib import WebSocketService, add_tls_arguments, server_context

if __name__ == "__main__":
    parser = argparse.ArgumentParser()
    add_tls_arguments(parser)
    context = server_context(parser.parse_args())
    WebSocketService(ssl_context=context).run(service="websocket", scheme="wss" if context else "ws")
