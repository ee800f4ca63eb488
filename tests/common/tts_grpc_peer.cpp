#include "common/tts_grpc_peer.h"

#include "os/base64.h"

namespace ondrix::test {

namespace {

// A reply that lacks "ok" counts as failure.
bool succeeded(const nlohmann::json& reply) { return reply.value("ok", false); }

}  // namespace

TtsGrpcPeer::TtsGrpcPeer(const PeerOptions& options) : process_("tts_grpc_peer.py", options.arguments()) {}

std::string TtsGrpcPeer::target() const { return "127.0.0.1:" + std::to_string(process_.port()); }

bool TtsGrpcPeer::script_calls(const nlohmann::json& answers) {
  return succeeded(process_.command("script_calls", {{"answers", answers}}));
}

nlohmann::json TtsGrpcPeer::calls() {
  const auto reply = process_.command("calls");
  // On failure, an empty array.
  return succeeded(reply) ? reply["calls"] : nlohmann::json::array();
}

bool TtsGrpcPeer::wait_for_calls(std::size_t count, bool ended, std::chrono::milliseconds timeout) {
  // The command's own deadline is the wait plus 5 seconds, so the peer's answer after a full wait
  // still arrives.
  return succeeded(process_.command("wait_calls", {{"count", count}, {"ended", ended}, {"timeout_ms", timeout.count()}},
                             timeout + std::chrono::seconds(5)));
}

std::string TtsGrpcPeer::audio(int call) {
  nlohmann::json fields = nlohmann::json::object();
  // A call of 0 or less sends no "call" field, so the peer answers for its newest call.
  if (call > 0) fields["call"] = call;
  const auto reply = process_.command("audio", fields);
  if (!succeeded(reply)) return {};
  // Base64 that does not decode gives an empty string, the same as any other failure.
  return os::base64_decode(reply["pcm_base64"].get<std::string>()).value_or(std::string());
}

bool TtsGrpcPeer::release_stalls() { return succeeded(process_.command("release")); }

bool TtsGrpcPeer::reset() { return succeeded(process_.command("reset")); }

}  // namespace ondrix::test
