#include "common/websocket_peer.h"

namespace ondrix::test {

WebSocketPeer::WebSocketPeer() : secure_(false), process_("websocket_peer.py") {}

WebSocketPeer::WebSocketPeer(const std::filesystem::path& certificate, const std::filesystem::path& key)
    : secure_(true), process_("websocket_peer.py", {"--cert", certificate.string(), "--key", key.string()}) {}

std::string WebSocketPeer::url(const std::string& path, const std::string& host) const {
  return std::string(secure_ ? "wss://" : "ws://") + host + ":" + std::to_string(process_.port()) + path;
}

nlohmann::json WebSocketPeer::connection_field(int connection) const {
  nlohmann::json fields = nlohmann::json::object();
  if (connection > 0) fields["connection"] = connection;
  return fields;
}

bool WebSocketPeer::behave(const nlohmann::json& behaviour) {
  return process_.command("behave", behaviour)["ok"] == true;
}

bool WebSocketPeer::push(const nlohmann::json& frames, int connection) {
  auto fields = connection_field(connection);
  fields["frames"] = frames;
  return process_.command("push", fields)["ok"] == true;
}

bool WebSocketPeer::script(const std::string& path, const nlohmann::json& answers) {
  return process_.command("script", {{"method", "GET"}, {"path", path}, {"answers", answers}})["ok"] == true;
}

nlohmann::json WebSocketPeer::requests() {
  auto reply = process_.command("requests");
  return reply["ok"] == true ? reply["requests"] : nlohmann::json::array();
}

bool WebSocketPeer::wait_for_sockets(std::size_t count, std::chrono::milliseconds timeout) {
  return process_.command("wait_sockets", {{"count", count}, {"timeout_ms", timeout.count()}},
                          timeout + std::chrono::seconds(5))["ok"] == true;
}

nlohmann::json WebSocketPeer::wait_closed(int connection, std::chrono::milliseconds timeout) {
  auto fields = connection_field(connection);
  fields["timeout_ms"] = timeout.count();
  auto reply = process_.command("wait_closed", fields, timeout + std::chrono::seconds(5));
  return reply["ok"] == true ? reply : nlohmann::json();
}

nlohmann::json WebSocketPeer::frames(const std::string& type) {
  nlohmann::json fields = nlohmann::json::object();
  if (!type.empty()) fields["type"] = type;
  auto reply = process_.command("frames", fields);
  return reply["ok"] == true ? reply["frames"] : nlohmann::json::array();
}

bool WebSocketPeer::wait_for_frames(std::size_t count, const std::string& type, std::chrono::milliseconds timeout) {
  nlohmann::json fields = {{"count", count}, {"timeout_ms", timeout.count()}};
  if (!type.empty()) fields["type"] = type;
  return process_.command("wait_frames", fields, timeout + std::chrono::seconds(5))["ok"] == true;
}

}  // namespace ondrix::test
