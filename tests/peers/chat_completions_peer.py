#!/usr/bin/python3
"""Stand-in for the chat-completions vendor. Serves http on 127.0.0.1 at a
free port.

    chat_completions_peer.py [--api-key KEY]

Endpoints:
    GET  /                      -> {"status": "ok"}: the root of the vendor's API
                                   host, which the client's warm-up requests
    POST /v1/chat/completions   Bearer <api key> -> the streamed answer of the
                                   shared deterministic model
                                   (peerlib/chat_model.py); 401 {"error":
                                   "invalid api key"} for any other credential

The key is --api-key, "stand-in-api-key" by default.

Control commands (JSON lines on stdin, replies on stdout):
    model_faults, model_answers   as peerlib/chat_model.py describes
    script, requests, wait_requests, connections, release   as the HTTP stand-in
    reset          forgets faults, answers, scripts and requests
    ping, shutdown
"""

import argparse

from peerlib import HttpService, json_answer
from peerlib.chat_model import ChatModel

COMPLETIONS_PATH = "/v1/chat/completions"


class ChatCompletionsService:
    def __init__(self, api_key):
        self.api_key = api_key
        self.http = HttpService(fallback=self._fallback)
        self.model = ChatModel(self.http)
        http_reset = self.http.control.handler("reset")

        @self.http.control.command("reset")
        def reset(msg):
            self.model.reset()
            return http_reset(msg)

    async def _fallback(self, request, body):
        if request.method == "GET" and request.path == "/":
            return json_answer({"status": "ok"})
        if request.method == "POST" and request.path == COMPLETIONS_PATH:
            if request.headers.get("Authorization", "") != f"Bearer {self.api_key}":
                return json_answer({"error": "invalid api key"}, 401)
            return await self.model.serve(request, body, COMPLETIONS_PATH)
        return None


if __name__ == "__main__":
    parser = argparse.ArgumentParser()
    parser.add_argument("--api-key", default="stand-in-api-key", help="the API key the service accepts")
    args = parser.parse_args()
    ChatCompletionsService(args.api_key).http.run(service="chat_completions", scheme="http")
