#pragma once
// The connection to the speech-synthesis service: one TLS channel per
// target, made on first use and kept for the life of the process, so that
// only the first utterance pays for name resolution and the handshake.
// The server is trusted through the system's root certificates (gRPC reads
// GRPC_DEFAULT_SSL_ROOTS_FILE_PATH in their place when it is set).

#include <memory>
#include <string>

namespace grpc {
class Channel;
}

namespace zunt::mac::tts_detail {

// The vendor's public endpoint, host and TLS port.
inline constexpr const char* kDefaultSynthesisTarget = "texttospeech.googleapis.com:443";

// ONDRIX_TTS_GRPC_TARGET ("host:port") when set and not empty, else the
// vendor's endpoint. Read on every call.
std::string synthesis_target();

// The channel to `synthesis_target()`; any thread.
std::shared_ptr<grpc::Channel> shared_synthesis_channel();

}  // namespace zunt::mac::tts_detail
