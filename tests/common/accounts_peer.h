#pragma once
// The accounts stand-in (tests/peers/accounts_peer.py), started on a free
// port for the lifetime of the object.
//
// It answers the session refresh and the usage endpoint like the accounts
// service (see the script for the details), issues tokens of the form
// header.payload.signature with a base64url JSON payload {"exp", ...}, and
// records every request like the HTTP stand-in (see http_peer.h). Scripted
// answers on a path win over its own behaviour.
//
// The account event socket (/v1/ws/entitlements) is the WebSocket stand-in
// of websocket_peer.h: the same frames, behaviour and records. By default it
// answers the text {"type":"ping"} with {"type":"pong"}; behave({"replies":
// []}) makes it silent. A scripted answer on the socket path refuses the
// handshake ({"status": 403}) or drops it.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "common/peer_process.h"

namespace ondrix::test {

class AccountsPeer {
 public:
  // Plain http.
  AccountsPeer();
  // https with this certificate chain and key.
  AccountsPeer(const std::filesystem::path& certificate, const std::filesystem::path& key);

  bool ok() const { return process_.ok(); }
  // "http://127.0.0.1:<port>" (or https).
  std::string base_url(const std::string& host = "127.0.0.1") const;

  // Merges these keys into the configuration: token_exp, token_ttl_s,
  // token_claims, rotate_sessions, session_expires_at, refresh_delay_ms,
  // usage, usage_requires_token.
  [[nodiscard]] bool configure(const nlohmann::json& config);
  // From now on only registered sessions are accepted.
  [[nodiscard]] bool add_session(const std::string& session_id, const std::string& device_id);
  // {session id: device id} of the sessions now valid.
  nlohmann::json sessions();
  // A token as the service issues them, with this `exp` (else the configured
  // one) and extra claims; empty on failure.
  std::string token(std::optional<int64_t> exp = std::nullopt,
                    const nlohmann::json& claims = nlohmann::json::object());
  // {"refreshes", "refresh_active", "max_refresh_active"}.
  nlohmann::json stats();

  // As HttpPeer: answers for `method` ("GET", "POST" or "*") on `path`.
  [[nodiscard]] bool script(const std::string& method, const std::string& path, const nlohmann::json& answers);
  nlohmann::json requests(const std::string& path = "");
  [[nodiscard]] bool wait_for_requests(std::size_t count, const std::string& path = "",
                                       std::chrono::milliseconds timeout = std::chrono::seconds(10));
  // The event socket, as WebSocketPeer.
  [[nodiscard]] bool behave(const nlohmann::json& behaviour);
  [[nodiscard]] bool push(const nlohmann::json& frames, int connection = 0);
  [[nodiscard]] bool wait_for_sockets(std::size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(10));
  // [{"connection", "path", "open", "close_code"}] in order of acceptance.
  nlohmann::json sockets();
  // The connection's summary once closed; null when it stayed open.
  nlohmann::json wait_closed(int connection = 0, std::chrono::milliseconds timeout = std::chrono::seconds(10));
  nlohmann::json frames(const std::string& type = "");
  [[nodiscard]] bool wait_for_frames(std::size_t count, const std::string& type = "",
                                     std::chrono::milliseconds timeout = std::chrono::seconds(10));

  // Lets every stalled answer go on.
  [[nodiscard]] bool release_stalls();
  // Default configuration; forgets sessions, scripts and recorded requests.
  [[nodiscard]] bool reset();

  PeerProcess& process() { return process_; }

 private:
  bool secure_;
  PeerProcess process_;
};

}  // namespace ondrix::test
