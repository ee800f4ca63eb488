"""The backend's transcription report routes, for the backend stand-in.

    POST /v1/transcription/complete        multipart/form-data: text fields and
                                           the recording as the part "audio_file"
    POST /v1/transcription/complete/json   the same fields as one JSON object

Both want a bearer token the backend issued (401 {"error": "unauthorized"}
otherwise) and answer {"queued": true} by default. Another answer is set
with the command "report_answer" {"status"?, "body"?} (body: any JSON value,
or a text sent as it stands); failures of every other kind (stalls, dropped
connections, sequences of answers) are scripted on the paths as on any
route, and "pass" lets a request through to the answer set here.

Command "wait_connections_closed" {"timeout_ms"?}: until every connection
open now has closed (refused when some are still open at the timeout).

Command "reports" -> {"reports": [...]}: every request that arrived on
either path, scripted or not, in arrival order, parsed:
    {"seq", "time_ms", "path", "kind": "multipart" | "json",
     "authorization", "no_store" (the X-ZUNT-NO-STORE header, null when absent),
     "content_type",
     multipart: "parts": [{"name", "filename"?, "content_type"?, "value"? (text parts),
                           "size"}] in order,
                "fields": {name: value} of the text parts,
                "audio": {"filename", "content_type", "data_base64",
                          "wav": {"valid", "error"?, "channels", "sample_rate",
                                  "bits_per_sample", "data_size"}} or null
     json: "json": the parsed body
     "error": why the body could not be parsed (absent when it could)}
"""

import asyncio
import base64
import json
import re
import struct

from .control import CommandError
from .http_service import json_answer
from aiohttp import web

MULTIPART_PATH = "/v1/transcription/complete"
JSON_PATH = "/v1/transcription/complete/json"

DEFAULT_ANSWER = {"status": 200, "body": {"queued": True}}


class TranscriptionReports:
    def __init__(self, http, bearer_is_valid):
        self.http = http
        self.bearer_is_valid = bearer_is_valid
        self.answer = dict(DEFAULT_ANSWER)

    def register(self, route):
        """`route(method, path)` is the backend's route decorator."""
        route("POST", MULTIPART_PATH)(self._report)
        route("POST", JSON_PATH)(self._report)
        c = self.http.control

        @c.command("report_answer")
        def report_answer(msg):
            self.answer = {"status": int(msg.get("status", 200)), "body": msg.get("body", {"queued": True})}
            return {"answer": self.answer}

        @c.command("wait_connections_closed")
        async def wait_connections_closed(msg):
            """Waits (at most timeout_ms) until every connection open now has
            closed, so that whatever a client sent before it went away has
            been recorded."""
            tracker = self.http.connections
            open_ids = [conn_id for conn_id in list(tracker._open)]
            try:
                await asyncio.wait_for(
                    asyncio.gather(*(tracker.wait_closed(i) for i in open_ids)),
                    float(msg.get("timeout_ms", 5000)) / 1000.0,
                )
            except asyncio.TimeoutError:
                raise CommandError("connections still open")
            return {}

        @c.command("reports")
        def reports(msg):
            found = []
            for record in self.http.log.select():
                if record["method"] == "POST" and record["path"].split("?", 1)[0] in (MULTIPART_PATH, JSON_PATH):
                    found.append(parse_report(record))
            return {"reports": found}

    def reset(self):
        self.answer = dict(DEFAULT_ANSWER)

    async def _report(self, request, body):
        if not self.bearer_is_valid(request):
            return json_answer({"error": "unauthorized"}, 401)
        answer = self.answer["body"]
        if isinstance(answer, str):
            return web.Response(status=self.answer["status"], text=answer)
        return json_answer(answer, self.answer["status"])


def _header(headers, name):
    for key, value in headers.items():
        if key.lower() == name.lower():
            return value
    return None


def parse_report(record):
    headers = record["headers"]
    body = base64.b64decode(record["body_base64"])
    path = record["path"].split("?", 1)[0]
    report = {
        "seq": record["seq"],
        "time_ms": record["time_ms"],
        "path": path,
        "authorization": _header(headers, "Authorization"),
        "no_store": _header(headers, "X-ZUNT-NO-STORE"),
        "content_type": _header(headers, "Content-Type"),
    }
    try:
        if path == JSON_PATH:
            report["kind"] = "json"
            report["json"] = json.loads(body.decode("utf-8"))
        else:
            report["kind"] = "multipart"
            report.update(parse_multipart(report["content_type"] or "", body))
    except ValueError as e:
        report["error"] = str(e)
    return report


_BOUNDARY = re.compile(r'boundary="?([^";]+)"?')
_DISPOSITION = re.compile(r'form-data; name="([^"]*)"(?:; filename="([^"]*)")?$')


def parse_multipart(content_type, body, audio_part="audio_file"):
    """Strict: the body must be framed exactly as RFC 7578 has it, CRLF line
    ends and a closing delimiter, or a ValueError says what is wrong. The
    file part named `audio_part` is returned as "audio"."""
    if not content_type.startswith("multipart/form-data"):
        raise ValueError(f"not multipart/form-data: {content_type}")
    match = _BOUNDARY.search(content_type)
    if not match:
        raise ValueError("no boundary")
    delimiter = b"--" + match.group(1).encode("latin-1")
    if not body.startswith(delimiter + b"\r\n"):
        raise ValueError("body does not start with the boundary")
    closing = b"\r\n" + delimiter + b"--\r\n"
    if not body.endswith(closing):
        raise ValueError("body does not end with the closing boundary")
    inner = body[len(delimiter) + 2 : len(body) - len(closing)]
    parts = []
    fields = {}
    audio = None
    for raw in inner.split(b"\r\n" + delimiter + b"\r\n"):
        head, separator, content = raw.partition(b"\r\n\r\n")
        if not separator:
            raise ValueError("a part without a blank line after its headers")
        part_headers = {}
        for line in head.decode("latin-1").split("\r\n"):
            name, colon, value = line.partition(":")
            if not colon:
                raise ValueError(f"bad part header line: {line!r}")
            part_headers[name.strip().lower()] = value.strip()
        disposition = _DISPOSITION.match(part_headers.get("content-disposition", ""))
        if not disposition:
            raise ValueError(f"bad Content-Disposition: {part_headers.get('content-disposition')!r}")
        part = {"name": disposition.group(1), "size": len(content)}
        if disposition.group(2) is not None:
            part["filename"] = disposition.group(2)
        if "content-type" in part_headers:
            part["content_type"] = part_headers["content-type"]
        if "filename" in part:
            if part["name"] == audio_part:
                audio = {
                    "filename": part["filename"],
                    "content_type": part.get("content_type"),
                    "data_base64": base64.b64encode(content).decode("ascii"),
                    "wav": check_wav(content),
                }
        else:
            part["value"] = content.decode("utf-8")
            fields[part["name"]] = part["value"]
        parts.append(part)
    return {"parts": parts, "fields": fields, "audio": audio}


def check_wav(data):
    """The 44-byte PCM header of a canonical WAV file, checked against the
    file's length."""
    info = {"valid": False}
    if len(data) < 44:
        info["error"] = "shorter than a WAV header"
        return info
    riff, riff_size, wave, fmt, fmt_size, audio_format, channels, rate, byte_rate, align, bits, tag, size = (
        struct.unpack("<4sI4s4sIHHIIHH4sI", data[:44])
    )
    info.update({"channels": channels, "sample_rate": rate, "bits_per_sample": bits, "data_size": size})
    problems = []
    if riff != b"RIFF" or wave != b"WAVE" or fmt != b"fmt " or tag != b"data":
        problems.append("chunk tags")
    if riff_size != len(data) - 8:
        problems.append("RIFF size")
    if fmt_size != 16 or audio_format != 1:
        problems.append("not 16-byte PCM format chunk")
    if align != channels * bits // 8 or byte_rate != rate * align:
        problems.append("block align or byte rate")
    if size != len(data) - 44:
        problems.append("data size")
    if problems:
        info["error"] = ", ".join(problems)
    else:
        info["valid"] = True
    return info
