"""The deterministic "language model" behind the chat-completions stand-ins
(the vendor's route and the backend's proxy), so that a test can predict
the answer from the request it made.

The model reads the request body the formatter sends: the system prompt
(which section prompt and which style override it holds) and the user
payload {"request_id", "raw"}. It answers the strict JSON the prompts ask
for,

    {"cleaned": "[<section> <style>] <raw>"}

with the raw text kept verbatim (snippet tokens included), section one of
email, chat, code, notes, social, document, extra (or "unknown"), style one
of polished, casual, very_casual (or "unknown"). The answer is streamed as
server-sent events, one "data:" line per delta of up to 16 characters,

    data: {"choices":[{"index":0,"delta":{"content":"..."}}]}

and a last "data: [DONE]".

Faults: each request takes the next scripted fault, in order, across the
routes of the stand-in; once they are used up requests get the model's
answer again. A fault (every field optional):
    status          answer with this HTTP status and {"error": ...} instead
    status_if_schema  the same, only when the request carries "response_format"
    answer          the exact content to stream in place of the model's answer
                    (any text: not JSON, a truncated object, ...)
    request_id      echo this "request_id" in the answer object
    cleaned_bytes   N: the model's "cleaned" text repeated (space between) and
                    cut to N bytes
    null_content    true: a delta with "content": null goes first
    delta_chars     characters per delta (default 16)
    chunk_bytes     bytes per write of the body, cutting lines and UTF-8
                    characters anywhere (default: one write per event)
    comments        true: comment lines and blank lines between the events
    delay_ms        wait before answering
    stall           "before_headers", or "after_first": hang (after the headers
                    and the first delta) until the client goes away
    drop            true: close the connection after the first delta

Commands (added to the stand-in's control channel):
    model_faults    {"faults": [...]}  replaces the faults still to come
    model_answers   -> {"answers": [{"path", "section", "style", "request_id",
                    "raw", "with_schema", "fault"}]}   every request the model
                    read, in order
"""

import asyncio
import json

from aiohttp import web

from .chat_request import read_chat_request
from .fault_queue import FaultQueue
from .http_service import json_answer

SECTION_MARKERS = [
    ("email", "You format it as an email"),
    ("chat", "You format it as a chat message"),
    ("code", "You format it as technical content"),
    ("notes", "You format it as notes"),
    ("social", "You format it as a social media post"),
    ("document", "You format it as a document"),
    ("extra", "You apply MINIMAL formatting"),
]
STYLE_MARKERS = [
    ("very_casual", "STYLE OVERRIDE — VERY CASUAL:"),
    ("polished", "STYLE OVERRIDE — POLISHED:"),
    ("casual", "STYLE OVERRIDE — CASUAL:"),
]


def _marker(text, markers):
    for name, marker in markers:
        if marker in text:
            return name
    return "unknown"


def read_request(body):
    """What the model makes of a request body: {"section", "style",
    "request_id", "raw", "with_schema"}; None when the body is unusable."""
    chat = read_chat_request(body)
    if chat is None:
        return None
    system, request = chat["system"], chat["request"]
    return {
        "section": _marker(system, SECTION_MARKERS),
        "style": _marker(system, STYLE_MARKERS),
        "request_id": chat["request_id"],
        "raw": chat["raw"],
        "with_schema": "response_format" in request,
    }


def model_answer(read, fault):
    """The content the model streams for a read request."""
    if "answer" in fault:
        return str(fault["answer"])
    answer = {"cleaned": f"[{read['section']} {read['style']}] {read['raw']}"}
    if "cleaned_bytes" in fault:
        unit = answer["cleaned"].encode("utf-8") + b" "
        size = int(fault["cleaned_bytes"])
        answer["cleaned"] = (unit * (size // len(unit) + 1))[:size].decode("utf-8", errors="ignore")
    if "request_id" in fault:
        answer["request_id"] = fault["request_id"]
    return json.dumps(answer, ensure_ascii=False)


def _event(delta_content):
    return "data: " + json.dumps({"choices": [{"index": 0, "delta": {"content": delta_content}}]}, ensure_ascii=False)


def event_stream(content, fault):
    """The body's events (without line ends) for this content."""
    size = max(1, int(fault.get("delta_chars", 16)))
    events = []
    if fault.get("null_content"):
        events.append(_event(None))
    for i in range(0, len(content), size):
        events.append(_event(content[i : i + size]))
    events.append("data: [DONE]")
    return events


class ChatModel:
    def __init__(self, service):
        self.service = service
        self.script = FaultQueue(service.control, "model_faults", "model_answers")

    def reset(self):
        self.script.reset()

    async def serve(self, request, body, path):
        """Answers one chat-completions request whose credential the route
        has accepted."""
        fault = self.script.take()
        read = read_request(body)
        self.script.record({"path": path, **(read or {}), "fault": fault})
        if fault.get("delay_ms"):
            await asyncio.sleep(fault["delay_ms"] / 1000.0)
        if read is None:
            return json_answer({"error": "bad request"}, 400)
        status = fault.get("status")
        if status is None and read["with_schema"]:
            status = fault.get("status_if_schema")
        if status is not None:
            return json_answer({"error": f"stand-in status {status}"}, int(status))
        if fault.get("stall") == "before_headers":
            await self._until_client_leaves(request)
            raise asyncio.CancelledError()

        events = event_stream(model_answer(read, fault), fault)
        separator = "\n\n"
        if fault.get("comments"):
            separator = "\n: keep-alive\n\n"
        body_text = "".join(e + separator for e in events).encode("utf-8")
        response = web.StreamResponse(status=200, headers={"Content-Type": "text/event-stream"})
        response.enable_chunked_encoding()
        await response.prepare(request)
        try:
            if fault.get("stall") == "after_first" or fault.get("drop"):
                await response.write((events[0] + separator).encode("utf-8"))
                if fault.get("drop"):
                    request.transport.abort()
                    raise asyncio.CancelledError()
                await self._until_client_leaves(request)
                raise asyncio.CancelledError()
            size = int(fault.get("chunk_bytes", 0))
            if size > 0:
                for i in range(0, len(body_text), size):
                    await response.write(body_text[i : i + size])
            else:
                for e in events:
                    await response.write((e + separator).encode("utf-8"))
            await response.write_eof()
        except (ConnectionResetError, RuntimeError):
            raise asyncio.CancelledError()
        return response

    async def _until_client_leaves(self, request):
        conn_id = self.service.connection_id(request)
        await self.service.connections.wait_closed(conn_id)
