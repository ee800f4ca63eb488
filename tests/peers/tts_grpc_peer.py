#!/usr/bin/python3
"""Stand-in for the streaming speech-synthesis service: the gRPC method
google.cloud.texttospeech.v1.TextToSpeech/StreamingSynthesize over TLS (or
in the clear without a certificate) on 127.0.0.1 at a free port.

    tts_grpc_peer.py [--cert server.pem --key server.key] [--token-key KEY]
                     [--proto-root DIR]

The messages are compiled at start-up from the published interface
definitions (--proto-root, by default the npm package that `make deps`
installs) with protoc and grpc_python_plugin, into a temporary folder.

A call. The metadata "authorization" must be "Bearer <token>" with a token
the backend stand-in signed with the same --token-key (HS256), not expired,
with the claim "scope": "tts"; otherwise the call ends UNAUTHENTICATED with
the reason (missing_token, malformed_token, invalid_signature,
token_expired, wrong_scope). The first request must hold streaming_config
(else INVALID_ARGUMENT); a speaking_rate other than 0 outside [0.25, 2.0]
is refused with INVALID_ARGUMENT as the real service refuses it; an
audio_encoding other than PCM, or a sample_rate_hertz other than 0 or
24000, too. The later requests' input texts are joined and synthesised once
the client has closed its side: espeak-ng (voice from the language code,
speed 175 words a minute times the rate), resampled by sox to 24 kHz
16-bit mono PCM, and streamed back in chunks.

Call scripts. Each call takes the next scripted answer, in order; once
they are used up calls are answered with the defaults. An answer (every
field optional):
    chunk_bytes          size of the audio chunks (default 4800; odd sizes allowed)
    wav_header           true: a 44-byte WAV header leads the first chunk
    empty_chunks         true: an empty response before every chunk
    chunk_delay_ms       wait before every chunk (slow streaming)
    stall_after_chunks   n: after n chunks, hang until the client cancels or
                         the deadline passes (or "release"), then go on
    chunks               [{"data_base64"} | {"text"}]: sent as they are, in place
                         of the synthesis
    error                {"code": "UNAVAILABLE", "message"}: end with this status
                         after "error_after_chunks" chunks (default 0)

Control commands (JSON lines on stdin, replies on stdout):
    script_calls {"answers": [...]}   replaces the answers still to come
    calls        -> {"calls": [{"call", "verdict", "claims", "voice": {"name",
                 "language_code"}, "audio_encoding", "sample_rate_hertz",
                 "speaking_rate", "text", "time_remaining_s", "chunks_sent",
                 "pcm_bytes", "state" ("open", "ok", "error", "cancelled"),
                 "status"}]}
    wait_calls   {"count", "ended"?: bool, "timeout_ms"?}   waits until `count`
                 calls arrived (and, with "ended", have ended)
    audio        {"call"?} -> {"call", "pcm_base64"}   the PCM the call synthesised
                 (the newest by default), header and chunking aside
    release      lets every stalled call go on (and every call under way, once it
                 reaches its stall)
    reset        no scripts, no calls
    ping, shutdown
"""

import argparse
import asyncio
import base64
import os
import struct
import subprocess
import sys
import tempfile

import grpc

from peerlib import tokens
from peerlib.control import CommandError, ControlChannel

HERE = os.path.dirname(os.path.abspath(__file__))
DEFAULT_PROTO_ROOT = os.path.join(HERE, "..", "..", "node_modules", "google-proto-files")
PROTOS = [
    "google/cloud/texttospeech/v1/cloud_tts.proto",
    "google/api/annotations.proto",
    "google/api/client.proto",
    "google/api/field_behavior.proto",
    "google/api/http.proto",
    "google/api/launch_stage.proto",
    "google/api/resource.proto",
]
SAMPLE_RATE = 24000
DEFAULT_CHUNK_BYTES = 4800


def compile_messages(proto_root, out):
    """Generates the Python messages and stub into `out` and imports them;
    (messages module, grpc module)."""
    subprocess.run(
        ["/usr/bin/protoc", "-I", proto_root, "-I", "/usr/include", f"--python_out={out}", f"--grpc_out={out}",
         "--plugin=protoc-gen-grpc=/usr/bin/grpc_python_plugin", *PROTOS],
        check=True)
    sys.path.insert(0, out)
    from google.cloud.texttospeech.v1 import cloud_tts_pb2, cloud_tts_pb2_grpc
    return cloud_tts_pb2, cloud_tts_pb2_grpc


def wav_header(data_bytes):
    return (b"RIFF" + struct.pack("<I", 36 + data_bytes) + b"WAVE" + b"fmt " +
            struct.pack("<IHHIIHH", 16, 1, 1, SAMPLE_RATE, SAMPLE_RATE * 2, 2, 16) +
            b"data" + struct.pack("<I", data_bytes))


async def synthesise(text, language_code, rate):
    """24 kHz 16-bit mono PCM of `text`, spoken by espeak-ng."""
    voice = (language_code or "en-US").lower()
    speed = str(max(80, min(450, int(175 * (rate or 1.0)))))
    espeak = await asyncio.create_subprocess_exec(
        "espeak-ng", "-v", voice, "-s", speed, "--stdout", text,
        stdout=asyncio.subprocess.PIPE, stderr=asyncio.subprocess.PIPE)
    wav, _ = await espeak.communicate()
    if espeak.returncode != 0 or not wav:
        espeak = await asyncio.create_subprocess_exec(
            "espeak-ng", "-v", "en-us", "-s", speed, "--stdout", text,
            stdout=asyncio.subprocess.PIPE, stderr=asyncio.subprocess.PIPE)
        wav, _ = await espeak.communicate()
    sox = await asyncio.create_subprocess_exec(
        "sox", "-t", "wav", "-", "-t", "raw", "-r", str(SAMPLE_RATE), "-e", "signed", "-b", "16", "-c", "1",
        "-L", "-",
        stdin=asyncio.subprocess.PIPE, stdout=asyncio.subprocess.PIPE, stderr=asyncio.subprocess.PIPE)
    pcm, _ = await sox.communicate(wav)
    return pcm


class Synthesis:
    def __init__(self, messages, token_key):
        self.messages = messages
        self.token_key = token_key
        self.control = ControlChannel()
        self.calls = []
        self.audio = {}
        self.scripts = []
        # Releases so far: a stalled call goes on at the first release made
        # after it began, even one that came before it reached its stall.
        self.releases = 0
        self._changed = asyncio.Condition()
        self._register_commands()

    # -- the service -----------------------------------------------------

    async def StreamingSynthesize(self, request_iterator, context):
        releases_at_start = self.releases
        record = {"call": len(self.calls) + 1, "verdict": "", "claims": None, "text": "", "chunks_sent": 0,
                  "pcm_bytes": 0, "state": "open", "status": "", "time_remaining_s": context.time_remaining()}
        await self._add(record)
        answer = self.scripts.pop(0) if self.scripts else {}
        try:
            await self._serve(record, answer, request_iterator, context, releases_at_start)
            record["state"] = "ok"
        except asyncio.CancelledError:
            record["state"] = "cancelled"
            raise
        except _Refusal as refusal:
            record["state"] = "error"
            record["status"] = refusal.code.name
            await context.abort(refusal.code, refusal.message)
        finally:
            await self._notify()

    async def _serve(self, record, answer, request_iterator, context, releases_at_start):
        metadata = dict(context.invocation_metadata())
        auth = metadata.get("authorization", "")
        token = auth[len("Bearer "):] if auth.startswith("Bearer ") else ""
        claims, verdict = tokens.verify(self.token_key, token)
        if not verdict and (claims or {}).get("scope") != "tts":
            verdict = "wrong_scope"
        record["verdict"], record["claims"] = verdict, claims
        if verdict:
            raise _Refusal(grpc.StatusCode.UNAUTHENTICATED, verdict)

        requests = request_iterator.__aiter__()
        try:
            first = await requests.__anext__()
        except StopAsyncIteration:
            raise _Refusal(grpc.StatusCode.INVALID_ARGUMENT, "no streaming_config")
        if first.WhichOneof("streaming_request") != "streaming_config":
            raise _Refusal(grpc.StatusCode.INVALID_ARGUMENT, "the first request must hold streaming_config")
        config = first.streaming_config
        audio = config.streaming_audio_config
        record["voice"] = {"name": config.voice.name, "language_code": config.voice.language_code}
        record["audio_encoding"] = self.messages.AudioEncoding.Name(audio.audio_encoding)
        record["sample_rate_hertz"] = audio.sample_rate_hertz
        record["speaking_rate"] = audio.speaking_rate
        if audio.speaking_rate != 0 and not 0.25 <= audio.speaking_rate <= 2.0:
            raise _Refusal(grpc.StatusCode.INVALID_ARGUMENT,
                           f"speaking_rate {audio.speaking_rate} is outside the range [0.25, 2.0]")
        if audio.audio_encoding != self.messages.PCM or audio.sample_rate_hertz not in (0, SAMPLE_RATE):
            raise _Refusal(grpc.StatusCode.INVALID_ARGUMENT, "unsupported streaming_audio_config")

        texts = []
        async for request in requests:
            if request.WhichOneof("streaming_request") != "input":
                raise _Refusal(grpc.StatusCode.INVALID_ARGUMENT, "only the first request may hold streaming_config")
            texts.append(request.input.text)
        record["text"] = "".join(texts)

        if "chunks" in answer:
            chunks = [base64.b64decode(c["data_base64"]) if "data_base64" in c else c.get("text", "").encode("utf-8")
                      for c in answer["chunks"]]
        else:
            pcm = await synthesise(record["text"], config.voice.language_code, audio.speaking_rate)
            self.audio[record["call"]] = pcm
            record["pcm_bytes"] = len(pcm)
            size = max(1, int(answer.get("chunk_bytes", DEFAULT_CHUNK_BYTES)))
            chunks = [pcm[i:i + size] for i in range(0, len(pcm), size)]
            if answer.get("wav_header"):
                chunks[0:1] = [wav_header(len(pcm)) + (chunks[0] if chunks else b"")]

        error = answer.get("error")
        error_after = int(answer.get("error_after_chunks", 0))
        for index, chunk in enumerate(chunks):
            if error and index == error_after:
                break
            if "stall_after_chunks" in answer and index == int(answer["stall_after_chunks"]):
                async with self._changed:
                    await self._changed.wait_for(lambda: self.releases > releases_at_start)
            if answer.get("chunk_delay_ms"):
                await asyncio.sleep(answer["chunk_delay_ms"] / 1000.0)
            if answer.get("empty_chunks"):
                await context.write(self.messages.StreamingSynthesizeResponse(audio_content=b""))
            await context.write(self.messages.StreamingSynthesizeResponse(audio_content=chunk))
            record["chunks_sent"] += 1
        if error:
            raise _Refusal(getattr(grpc.StatusCode, error.get("code", "UNAVAILABLE")), error.get("message", ""))

    # -- records ---------------------------------------------------------

    async def _add(self, record):
        async with self._changed:
            self.calls.append(record)
            self._changed.notify_all()

    async def _notify(self):
        async with self._changed:
            self._changed.notify_all()

    def _register_commands(self):
        c = self.control

        @c.command("script_calls")
        def script_calls(msg):
            answers = msg.get("answers")
            if not isinstance(answers, list):
                raise CommandError("script_calls needs a list of answers")
            self.scripts = list(answers)
            return {}

        @c.command("calls")
        def calls(msg):
            return {"calls": self.calls}

        @c.command("wait_calls")
        async def wait_calls(msg):
            count = int(msg.get("count", 1))
            ended = bool(msg.get("ended", False))

            def enough():
                matching = [r for r in self.calls if not ended or r["state"] != "open"]
                return len(matching) >= count

            async with self._changed:
                try:
                    await asyncio.wait_for(self._changed.wait_for(enough), float(msg.get("timeout_ms", 5000)) / 1000.0)
                except asyncio.TimeoutError:
                    raise CommandError(f"fewer than {count} calls {'ended' if ended else 'arrived'} in time")
            return {"count": len(self.calls)}

        @c.command("audio")
        def audio(msg):
            call = msg.get("call", len(self.calls))
            if call not in self.audio:
                raise CommandError(f"no audio for call {call}")
            return {"call": call, "pcm_base64": base64.b64encode(self.audio[call]).decode("ascii")}

        @c.command("release")
        async def release(msg):
            async with self._changed:
                self.releases += 1
                self._changed.notify_all()
            return {}

        @c.command("reset")
        async def reset(msg):
            self.calls.clear()
            self.audio.clear()
            self.scripts = []
            async with self._changed:
                self.releases += 1
                self._changed.notify_all()
            return {}


class _Refusal(Exception):
    def __init__(self, code, message):
        super().__init__(message)
        self.code = code
        self.message = message


async def main(args, generated):
    messages, stubs = compile_messages(args.proto_root, generated)
    service = Synthesis(messages, args.token_key)
    server = grpc.aio.server()
    # The generated servicer answers the other methods UNIMPLEMENTED.
    servicer = type("Servicer", (stubs.TextToSpeechServicer,), {})()
    servicer.StreamingSynthesize = service.StreamingSynthesize
    stubs.add_TextToSpeechServicer_to_server(servicer, server)
    if args.cert:
        with open(args.key, "rb") as key, open(args.cert, "rb") as cert:
            credentials = grpc.ssl_server_credentials([(key.read(), cert.read())])
        port = server.add_secure_port("127.0.0.1:0", credentials)
    else:
        port = server.add_insecure_port("127.0.0.1:0")
    await server.start()
    service.control.announce(port=port, service="tts_grpc", scheme="grpcs" if args.cert else "grpc")
    try:
        await service.control.serve()
    finally:
        await server.stop(0.5)


if __name__ == "__main__":
    parser = argparse.ArgumentParser()
    parser.add_argument("--cert", help="PEM certificate chain; serves TLS with it")
    parser.add_argument("--key", help="PEM private key of the certificate")
    parser.add_argument("--proto-root", default=DEFAULT_PROTO_ROOT, help="folder of the google/ interface definitions")
    tokens.add_key_argument(parser)
    with tempfile.TemporaryDirectory(prefix="ondrix-tts-proto-") as generated:
        asyncio.run(main(parser.parse_args(), generated))
