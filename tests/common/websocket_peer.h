#pragma once
// The scripted WebSocket stand-in (tests/peers/websocket_peer.py), started on
// a free port for the lifetime of the object: ws, or wss with a certificate.
// It accepts upgrades on any path, records the upgrade requests like the
// HTTP stand-in's requests and every frame, and plays the frames and
// behaviour scripted (see peer_commands.h).

#include <filesystem>
#include <string>

#include <nlohmann/json.hpp>

#include "common/peer_commands.h"

namespace ondrix::test {

class WebSocketPeer : public WebSocketStandIn {
 public:
  // Plain ws.
  WebSocketPeer();
  // wss with this certificate chain and key.
  WebSocketPeer(const std::filesystem::path& certificate, const std::filesystem::path& key);

  // "ws://<host>:<port><path>" (or wss).
  std::string url(const std::string& path, const std::string& host = "127.0.0.1") const;

  using HttpStandIn::script;
  // Scripts HTTP answers to upgrade requests on `path` (a refusal, a drop).
  [[nodiscard]] bool script(const std::string& path, const nlohmann::json& answers);

 private:
  bool secure_;
};

}  // namespace ondrix::test
