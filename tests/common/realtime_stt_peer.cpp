#include "common/realtime_stt_peer.h"

#include "os/base64.h"
#include "os/url.h"

namespace ondrix::test {

RealtimeSttPeer::RealtimeSttPeer(const PeerOptions& options)
    : WebSocketStandIn("realtime_stt_peer.py", options.arguments()), secure_(options.secure()) {}

std::string RealtimeSttPeer::base_url(const std::string& host) const {
  return std::string(secure_ ? "wss://" : "ws://") + host + ":" + std::to_string(process_.port());
}

std::string RealtimeSttPeer::api_url(const std::string& host) const {
  return std::string(secure_ ? "https://" : "http://") + host + ":" + std::to_string(process_.port());
}

std::string RealtimeSttPeer::stream_url(const std::string& token, const std::string& language) const {
  std::string url = base_url() + kStreamPath +
                    "?model_id=scribe_v2_realtime&audio_format=pcm_16000&commit_strategy=manual&token=" +
                    os::url::percent_encode_path_segment(token);
  if (!language.empty()) url += "&language_code=" + os::url::percent_encode_path_segment(language);
  return url;
}

bool RealtimeSttPeer::set_phrases(const std::vector<std::string>& phrases) {
  return process_.command("phrases", {{"phrases", phrases}})["ok"] == true;
}

bool RealtimeSttPeer::configure(const nlohmann::json& config) {
  return process_.command("configure", config)["ok"] == true;
}

bool RealtimeSttPeer::script_commits(const nlohmann::json& answers) {
  return process_.command("script_commits", {{"answers", answers}})["ok"] == true;
}

nlohmann::json RealtimeSttPeer::handshakes() { return listed(process_.command("handshakes"), "handshakes"); }

std::string RealtimeSttPeer::audio(int connection) {
  // A connection of 0 sends no connection field, so the peer reports on its newest connection.
  auto reply = process_.command("audio", connection_field(connection));
  if (reply["ok"] != true) return {};
  // A failed reply gives "", and so does a pcm_base64 that base64_decode rejects, through
  // value_or.
  return os::base64_decode(reply["pcm_base64"].get<std::string>()).value_or(std::string());
}

bool RealtimeSttPeer::wait_for_audio(std::size_t bytes, int connection, std::chrono::milliseconds timeout) {
  auto fields = connection_field(connection);
  fields["bytes"] = bytes;
  fields["timeout_ms"] = timeout.count();
  // The reply is read for five seconds past the peer's own wait, the same margin as kReplyMargin.
  return process_.command("wait_audio", fields, timeout + std::chrono::seconds(5))["ok"] == true;
}

nlohmann::json RealtimeSttPeer::messages(const std::string& kind, int connection) {
  auto fields = connection_field(connection);
  // An empty kind sends no filter, so messages of every kind are listed.
  if (!kind.empty()) fields["kind"] = kind;
  return listed(process_.command("messages", fields), "messages");
}

bool RealtimeSttPeer::wait_for_messages(std::size_t count, const std::string& kind, int connection,
                                        std::chrono::milliseconds timeout) {
  auto fields = connection_field(connection);
  fields["count"] = count;
  fields["timeout_ms"] = timeout.count();
  if (!kind.empty()) fields["kind"] = kind;
  return process_.command("wait_messages", fields, timeout + std::chrono::seconds(5))["ok"] == true;
}

nlohmann::json RealtimeSttPeer::sent(int connection) {
  return listed(process_.command("sent", connection_field(connection)), "sent");
}

}  // namespace ondrix::test
