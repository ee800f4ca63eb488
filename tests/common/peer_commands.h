#pragma once
// The commands every stand-in built on tests/peers/peerlib answers, for the
// launchers of the stand-ins to inherit: HttpStandIn for any of them,
// WebSocketStandIn for those that also accept WebSocket connections.
//
// Scripted HTTP answers. An answer is a JSON object; every field is
// optional:
//   status, reason, headers {name: value}, body (text) or body_base64,
//   chunks [{data | data_base64, delay_ms}]   sent one by one, each after its delay
//   delay_ms                                  before anything is sent
//   stall: true | "after_headers" | "before_headers"
//                                             hang until release_stalls() or the client leaves
//   drop: "before_headers" | "mid_body"       close the connection without (finishing) an answer
//   pass: true                                a stand-in with routes of its own answers as it
//                                             would unscripted (after any delay_ms)
// A scripted answer on a path wins over the stand-in's own behaviour; on a
// WebSocket path it refuses ({"status": 403}) or drops the upgrade.
//
// Each recorded request is {"method", "path" (with query), "raw_path",
// "headers", "body" (when UTF-8), "body_base64", "connection" (id, 1 up, per
// TCP connection), "time_ms" (arrival, milliseconds on the peer's monotonic
// clock), "seq"}.
//
// WebSocket frames a stand-in can be told to send (see
// peerlib/websocket_service.py):
//   {"text": s} {"text_base64": b} (a text frame of any bytes, UTF-8 or not)
//   {"data": s} {"data_base64": b} {"ping": s} {"delay_ms": n}
//   {"close": code, "reason": s} {"drop": true}
// Behaviour of every connection (behave()):
//   {"answer_pings": bool, "greeting": [frames], "replies": [{"match" | "contains": s, "frames": [...]}]}
// Recorded frames are {"connection", "type" (text, binary, ping, pong,
// close), "text", "data_base64", "code", "reason", "time_ms", "seq"}.

#include <chrono>
#include <cstddef>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/peer_process.h"

namespace ondrix::test {

class HttpStandIn {
 public:
  bool ok() const { return process_.ok(); }
  PeerProcess& process() { return process_; }

  // Scripts the answers of `method` ("GET", "POST", or "*" for any) on
  // `path` (no query): one answer object, or an array whose answers go to
  // successive requests, the last one repeating. False when refused.
  [[nodiscard]] bool script(const std::string& method, const std::string& path, const nlohmann::json& answers);
  // Recorded requests in arrival order, optionally only those on `path`.
  nlohmann::json requests(const std::string& path = "");
  // Waits until `count` requests (on `path`, if given) have arrived.
  [[nodiscard]] bool wait_for_requests(std::size_t count, const std::string& path = "",
                                       std::chrono::milliseconds timeout = std::chrono::seconds(10));
  // {"opened", "open", "max_open", "active_requests", "max_active_requests"},
  // counted since start or the last reset(); empty on failure.
  nlohmann::json connections();
  // Lets every stalled answer go on.
  [[nodiscard]] bool release_stalls();
  // Forgets scripts, recorded requests and maxima, releases stalls, and
  // whatever else the stand-in's own reset does.
  [[nodiscard]] bool reset();

 protected:
  HttpStandIn(const std::string& script, const std::vector<std::string>& args) : process_(script, args) {}
  // {"connection": n} when n names one, else {} (the newest).
  static nlohmann::json connection_field(int connection);
  // reply[key] of a successful reply, else an empty array.
  static nlohmann::json listed(const nlohmann::json& reply, const std::string& key);
  // The reply's own fields (without "ok" and "id"); empty on failure.
  static nlohmann::json fields_of(nlohmann::json reply);

  PeerProcess process_;
};

class WebSocketStandIn : public HttpStandIn {
 public:
  [[nodiscard]] bool behave(const nlohmann::json& behaviour);
  // Sends frames on the newest connection (or `connection`), in order.
  [[nodiscard]] bool push(const nlohmann::json& frames, int connection = 0);
  [[nodiscard]] bool wait_for_sockets(std::size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(10));
  // [{"connection", "path", "open", "close_code"}] in order of acceptance.
  nlohmann::json sockets();
  // Waits for the connection to close; its {"connection", "path", "open",
  // "close_code"}, or null when it stayed open.
  nlohmann::json wait_closed(int connection = 0, std::chrono::milliseconds timeout = std::chrono::seconds(10));
  // Recorded frames, optionally of one type.
  nlohmann::json frames(const std::string& type = "");
  [[nodiscard]] bool wait_for_frames(std::size_t count, const std::string& type = "",
                                     std::chrono::milliseconds timeout = std::chrono::seconds(10));

 protected:
  using HttpStandIn::HttpStandIn;
};

}  // namespace ondrix::test
