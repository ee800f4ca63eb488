#include "common/websocket_peer.h"

namespace ondrix::test {

WebSocketPeer::WebSocketPeer() : WebSocketStandIn("websocket_peer.py", {}), secure_(false) {}

WebSocketPeer::WebSocketPeer(const std::filesystem::path& certificate, const std::filesystem::path& key)
    : WebSocketStandIn("websocket_peer.py", PeerOptions{certificate, key, {}}.arguments()), secure_(true) {}

std::string WebSocketPeer::url(const std::string& path, const std::string& host) const {
  return std::string(secure_ ? "wss://" : "ws://") + host + ":" + std::to_string(process_.port()) + path;
}

bool WebSocketPeer::script(const std::string& path, const nlohmann::json& answers) {
  // Forwards to the inherited three-argument script with GET, the method every WebSocket upgrade
  // request uses.
  return script("GET", path, answers);
}

}  // namespace ondrix::test
