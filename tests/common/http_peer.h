#pragma once
// The scripted HTTP stand-in (tests/peers/http_peer.py), started on a free
// port for the lifetime of the object.
//
// An answer is a JSON object; every field is optional:
//   status, reason, headers {name: value}, body (text) or body_base64,
//   chunks [{data | data_base64, delay_ms}]   sent one by one, each after its delay
//   delay_ms                                  before anything is sent
//   stall: true | "after_headers" | "before_headers"
//                                             hang until release_stalls() or the client leaves
//   drop: "before_headers" | "mid_body"       close the connection without (finishing) an answer
// Unscripted routes answer 404 "not found".
//
// Each recorded request is {"method", "path" (with query), "headers", "body"
// (when UTF-8), "body_base64", "connection" (id, 1 up, per TCP connection),
// "time_ms" (arrival, milliseconds on the peer's monotonic clock), "seq"}.

#include <chrono>
#include <cstddef>
#include <string>

#include <nlohmann/json.hpp>

#include "common/peer_process.h"

namespace ondrix::test {

class HttpPeer {
 public:
  HttpPeer();

  bool ok() const { return process_.ok(); }
  // "http://127.0.0.1:<port>"
  std::string base_url() const;
  // base_url() + path
  std::string url(const std::string& path) const;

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
  // Forgets scripts, recorded requests and maxima; releases stalls.
  [[nodiscard]] bool reset();

  PeerProcess& process() { return process_; }

 private:
  PeerProcess process_;
};

}  // namespace ondrix::test
