#pragma once
// The scripted WebSocket stand-in (tests/peers/websocket_peer.py), started on
// a free port for the lifetime of the object: ws, or wss with a certificate.
//
// Frames the peer can be told to send (see peerlib/websocket_service.py):
//   {"text": s} {"data": s} {"data_base64": b} {"ping": s} {"delay_ms": n}
//   {"close": code, "reason": s} {"drop": true}
// Behaviour of every connection (behave()):
//   {"answer_pings": bool, "greeting": [frames], "replies": [{"match" | "contains": s, "frames": [...]}]}
// Recorded frames are {"connection", "type" (text, binary, ping, pong,
// close), "text", "data_base64", "code", "reason", "time_ms", "seq"}; the
// upgrade requests are recorded like the HTTP stand-in's requests.

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <string>

#include <nlohmann/json.hpp>

#include "common/peer_process.h"

namespace ondrix::test {

class WebSocketPeer {
 public:
  // Plain ws.
  WebSocketPeer();
  // wss with this certificate chain and key.
  WebSocketPeer(const std::filesystem::path& certificate, const std::filesystem::path& key);

  bool ok() const { return process_.ok(); }
  // "ws://<host>:<port><path>" (or wss).
  std::string url(const std::string& path, const std::string& host = "127.0.0.1") const;

  [[nodiscard]] bool behave(const nlohmann::json& behaviour);
  // Sends frames on the newest connection (or `connection`), in order.
  [[nodiscard]] bool push(const nlohmann::json& frames, int connection = 0);
  // Scripts HTTP answers to upgrade requests on `path` (a refusal, a drop).
  [[nodiscard]] bool script(const std::string& path, const nlohmann::json& answers);
  // Upgrade requests in arrival order.
  nlohmann::json requests();
  [[nodiscard]] bool wait_for_sockets(std::size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(10));
  // Waits for the connection to close; its {"connection", "path", "open",
  // "close_code"}, or null when it stayed open.
  nlohmann::json wait_closed(int connection = 0, std::chrono::milliseconds timeout = std::chrono::seconds(10));
  // Recorded frames, optionally of one type.
  nlohmann::json frames(const std::string& type = "");
  [[nodiscard]] bool wait_for_frames(std::size_t count, const std::string& type = "",
                                     std::chrono::milliseconds timeout = std::chrono::seconds(10));

  PeerProcess& process() { return process_; }

 private:
  nlohmann::json connection_field(int connection) const;

  bool secure_;
  PeerProcess process_;
};

}  // namespace ondrix::test
