"""The parts of a chat-completions request body that the stand-ins' models
read: the body itself, its system and user messages, and the user payload
{"request_id", "raw"} the program sends as the user message."""

import json


def read_chat_request(body):
    """{"request", "system", "user", "raw", "request_id"}; None when the body
    is not JSON with a system and a user message. A user message that is not
    the payload is taken whole as "raw", with no request id."""
    try:
        request = json.loads(body.decode("utf-8"))
        messages = request["messages"]
        system = next(m["content"] for m in messages if m.get("role") == "system")
        user = next(m["content"] for m in messages if m.get("role") == "user")
    except (UnicodeDecodeError, ValueError, KeyError, TypeError, StopIteration, AttributeError):
        return None
    try:
        payload = json.loads(user)
        raw, request_id = payload["raw"], payload.get("request_id")
    except (ValueError, KeyError, TypeError):
        raw, request_id = user, None
    return {"request": request, "system": system, "user": user, "raw": raw, "request_id": request_id}
