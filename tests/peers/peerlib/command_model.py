"""The deterministic "language model" behind the backend stand-in's commands
proxy (POST /v1/commands/proxy), so that a test can predict the answer of a
smart command from the request it made.

The model reads the request body a command run sends: the command from the
title line of the system prompt, the user message {"request_id", "raw"},
and what the prompt adds at run time (the translation target, the summary
length, the explanation block, the execution context, the repair text).
It answers the one-key JSON object the prompt demands, {"<key>": <value>},
with the value made from "raw" by the command's rule:

    clean      filler words (um, uh, er, ah) dropped, runs of blanks made one
    rewrite    first letter upper-cased, a final "." added when the text ends
               without . ! or ?
    organize   the items between ", " as "- item" lines
    summarize  the first N sentences (split after ". "), N the lower bound
               of the SUMMARY LENGTH target (1, 3 or 5); with the
               explanation block, "\nExplanation: key points kept." after
    translate  "[<language>] " + raw, the language named by the prompt's
               "Translate INPUT TEXT into <language>." line
    shorten    the words really, very, just, basically, actually dropped,
               runs of blanks made one
    expand     the pieces between ", " as sentences: first letter upper-cased,
               a final "." added where missing, joined by one blank

The reply follows the request's "stream": server-sent events when true (a
first event with "model", then "data:" deltas of 8 characters, then an
event with "usage" and no choices, then "data: [DONE]"), otherwise one
chat-completions object. Either way the model is MODEL_ID and
"usage"."total_tokens" is 100 + the number of words of "raw".

Faults: each request takes the next scripted fault, in order; once they are
used up requests get the model's answer again. A fault (every field
optional):
    status          answer with this HTTP status and {"error": ...} instead
    refuse          {"reasoning_effort": 422, "response_format": 400}: answer
                    the status of the first listed field the request carries
    answer          the exact content to answer in place of the model's
    malformed       true: a content with no JSON and no key in it, unless the
                    request carries the repair prompt (then the real answer)
    extra_key       true: a further key "note" in the answer object
    request_id      echo this id in the answer object ("echo": the request's own)
    echo_envelope   true: the value is the user message itself, envelope and all
    format          "json" or "event_stream", whatever the request asked
    delta_chars     characters per delta (default 8)
    delay_ms        wait before answering
    stall           true: hang before the headers until the client goes away
    drop            "before_headers": close the connection without answering;
                    "mid_stream": after the headers and the first event

Commands (added to the stand-in's control channel):
    command_faults   {"faults": [...]}  replaces the faults still to come
    command_answers  -> {"answers": [{"command", "key", "request_id", "raw",
                     "fields", "repair", "target_language", "summary_target",
                     "explanation", "app_name", "window_title", "stream",
                     "authorization", "fault"}]}   every request read, in order;
                     "fields" lists which of reasoning_effort and
                     response_format the body carried
"""

import asyncio
import json
import re

from aiohttp import web

from .chat_request import read_chat_request
from .fault_queue import FaultQueue
from .http_service import json_answer

MODEL_ID = "gpt-oss-120b-stand-in"
REPAIR_MARKER = "IMPORTANT: Your previous response format was invalid."
OPTIONAL_FIELDS = ("reasoning_effort", "response_format")

COMMANDS = [
    ("STRICT MODE: TEXT CLEANER", "clean", "cleaned"),
    ("STRICT MODE: REWRITER", "rewrite", "rewritten"),
    ("STRICT MODE: ORGANIZER", "organize", "organized"),
    ("STRICT MODE: SUMMARIZER", "summarize", "summary"),
    ("STRICT MODE: TRANSLATOR", "translate", "translation"),
    ("STRICT MODE: SHORTENER", "shorten", "shortened"),
    ("STRICT MODE: EXPANDER", "expand", "expanded"),
]

FILLERS = {"um", "uh", "er", "ah"}
SOFTENERS = {"really", "very", "just", "basically", "actually"}


def _capitalised(text):
    return text[:1].upper() + text[1:]


def _with_stop(text):
    return text if text.endswith((".", "!", "?")) else text + "."


def _without(words, dropped):
    return " ".join(w for w in words.split() if w.lower() not in dropped)


def _search(pattern, text):
    found = re.search(pattern, text, re.M)
    return found.group(1) if found else None


def transform(command, raw, read):
    """The value the model makes of `raw` for this command."""
    if command == "clean":
        return _without(raw, FILLERS)
    if command == "rewrite":
        return _with_stop(_capitalised(raw.strip()))
    if command == "organize":
        return "\n".join("- " + item for item in raw.split(", "))
    if command == "summarize":
        count = read["summary_target"] or 3
        sentences = raw.split(". ")
        summary = ". ".join(sentences[:count])
        if count < len(sentences) and not summary.endswith("."):
            summary += "."
        if read["explanation"]:
            summary += "\nExplanation: key points kept."
        return summary
    if command == "translate":
        return f"[{read['target_language']}] {raw}"
    if command == "shorten":
        return _without(raw, SOFTENERS)
    if command == "expand":
        return " ".join(_with_stop(_capitalised(piece.strip())) for piece in raw.split(", "))
    return raw


def read_request(body):
    """What the model makes of a request body; None when it is unusable."""
    chat = read_chat_request(body)
    if chat is None:
        return None
    system, request = chat["system"], chat["request"]
    command, key = next(((c, k) for title, c, k in COMMANDS if system.startswith(title)), ("unknown", "output"))
    target = _search(r"^- Target (\d+)-\d+ sentences\.$", system)
    return {
        "command": command,
        "key": key,
        "request_id": chat["request_id"],
        "raw": chat["raw"],
        "user": chat["user"],
        "fields": [f for f in OPTIONAL_FIELDS if f in request],
        "repair": REPAIR_MARKER in system,
        "target_language": _search(r"^- Translate INPUT TEXT into (.+)\.$", system),
        "summary_target": int(target) if target else None,
        "explanation": "\nEXPLANATION:\n" in system,
        "app_name": _search(r"^- app_name: (.*)$", system),
        "window_title": _search(r"^- window_title: (.*)$", system),
        "stream": request.get("stream") is True,
    }


def model_content(read, fault):
    """The text the model answers for a read request."""
    if "answer" in fault:
        return str(fault["answer"])
    if fault.get("malformed") and not read["repair"]:
        return "Sure! I have improved your text as requested."
    value = read["user"] if fault.get("echo_envelope") else transform(read["command"], read["raw"], read)
    answer = {read["key"]: value}
    if fault.get("extra_key"):
        answer["note"] = "extra"
    if "request_id" in fault:
        answer["request_id"] = read["request_id"] if fault["request_id"] == "echo" else fault["request_id"]
    return json.dumps(answer, ensure_ascii=False)


def _usage(read):
    return {"total_tokens": 100 + len(str(read["raw"]).split())}


def _sse(event):
    return ("data: " + json.dumps(event, ensure_ascii=False) + "\n\n").encode("utf-8")


def event_stream(content, read, fault):
    """The body's events, each a "data:" line and a blank line."""
    size = max(1, int(fault.get("delta_chars", 8)))
    events = [_sse({"model": MODEL_ID, "choices": [{"index": 0, "delta": {"role": "assistant"}}]})]
    for i in range(0, len(content), size):
        events.append(_sse({"model": MODEL_ID, "choices": [{"index": 0, "delta": {"content": content[i : i + size]}}]}))
    events.append(_sse({"model": MODEL_ID, "choices": [], "usage": _usage(read)}))
    events.append(b"data: [DONE]\n\n")
    return events


def json_reply(content, read):
    return {
        "object": "chat.completion",
        "model": MODEL_ID,
        "choices": [{"index": 0, "message": {"role": "assistant", "content": content}, "finish_reason": "stop"}],
        "usage": _usage(read),
    }


class CommandModel:
    def __init__(self, service):
        self.service = service
        self.script = FaultQueue(service.control, "command_faults", "command_answers")

    def reset(self):
        self.script.reset()

    async def serve(self, request, body):
        """Answers one command request whose credential the route has accepted."""
        fault = self.script.take()
        read = read_request(body)
        record = {k: v for k, v in (read or {}).items() if k != "user"}
        record.update({"authorization": request.headers.get("Authorization", ""), "fault": fault})
        self.script.record(record)
        if fault.get("delay_ms"):
            await asyncio.sleep(fault["delay_ms"] / 1000.0)
        if read is None:
            return json_answer({"error": "bad request"}, 400)
        status = fault.get("status")
        refused = [f for f in read["fields"] if f in fault.get("refuse", {})]
        if status is None and refused:
            status = fault["refuse"][refused[0]]
        if status is not None:
            return json_answer({"error": f"stand-in status {status}"}, int(status))
        if fault.get("stall"):
            await self.service.connections.wait_closed(self.service.connection_id(request))
            raise asyncio.CancelledError()
        if fault.get("drop") == "before_headers":
            request.transport.abort()
            raise asyncio.CancelledError()

        content = model_content(read, fault)
        streamed = fault.get("format", "event_stream" if read["stream"] else "json") == "event_stream"
        if not streamed:
            return json_answer(json_reply(content, read))
        response = web.StreamResponse(status=200, headers={"Content-Type": "text/event-stream"})
        response.enable_chunked_encoding()
        await response.prepare(request)
        try:
            for i, event in enumerate(event_stream(content, read, fault)):
                await response.write(event)
                if i == 0 and fault.get("drop") == "mid_stream":
                    request.transport.abort()
                    raise asyncio.CancelledError()
            await response.write_eof()
        except (ConnectionResetError, RuntimeError):
            raise asyncio.CancelledError()
        return response
