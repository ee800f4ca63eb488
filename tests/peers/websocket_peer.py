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
import ssl

from peerlib import WebSocketService

if __name__ == "__main__":
    parser = argparse.ArgumentParser()
    parser.add_argument("--cert", help="PEM certificate chain; serves wss with it")
    parser.add_argument("--key", help="PEM private key of the certificate")
    args = parser.parse_args()
    context = None
    if args.cert:
        context = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
        context.load_cert_chain(args.cert, args.key)
    WebSocketService(ssl_context=context).run(service="websocket", scheme="wss" if context else "ws")
