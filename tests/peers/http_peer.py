#!/usr/bin/python3
"""Generic scripted HTTP stand-in. Serves on 127.0.0.1 at a free port,
records every request and plays the answers tests script for each route
(see peerlib/http_service.py); anything unscripted gets 404.

Control commands (JSON lines on stdin, replies on stdout):
    script         {"method": "GET"|"*", "path": "/x", "answers": [..] | "answer": {..}}
    requests       {"path"?: "/x", "method"?: "GET"} -> {"requests": [...]}
    wait_requests  {"count": n, "path"?, "method"?, "timeout_ms"?} -> {"count": n}
    connections    -> {"opened", "open", "max_open", "active_requests", "max_active_requests"}
    release        lets every stalled answer go on
    reset          forgets scripts, requests and maxima; releases stalls
    ping, shutdown
"""

from peerlib import HttpService

if __name__ == "__main__":
    HttpService().run(service="http")
