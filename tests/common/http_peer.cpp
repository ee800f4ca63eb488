#include "common/http_peer.h"

namespace ondrix::test {

HttpPeer::HttpPeer() : process_("http_peer.py") {}

std::string HttpPeer::base_url() const { return "http://127.0.0.1:" + std::to_string(process_.port()); }

std::string HttpPeer::url(const std::string& path) const { return base_url() + path; }

bool HttpPeer::script(const std::string& method, const std::string& path, const nlohmann::json& answers) {
  return process_.command("script", {{"method", method}, {"path", path}, {"answers", answers}})["ok"] == true;
}

nlohmann::json HttpPeer::requests(const std::string& path) {
  nlohmann::json fields = nlohmann::json::object();
  if (!path.empty()) fields["path"] = path;
  auto reply = process_.command("requests", fields);
  return reply["ok"] == true ? reply["requests"] : nlohmann::json::array();
}

bool HttpPeer::wait_for_requests(std::size_t count, const std::string& path, std::chrono::milliseconds timeout) {
  nlohmann::json fields = {{"count", count}, {"timeout_ms", timeout.count()}};
  if (!path.empty()) fields["path"] = path;
  return process_.command("wait_requests", fields, timeout + std::chrono::seconds(5))["ok"] == true;
}

nlohmann::json HttpPeer::connections() {
  auto reply = process_.command("connections");
  if (reply["ok"] != true) return nlohmann::json::object();
  reply.erase("ok");
  reply.erase("id");
  return reply;
}

bool HttpPeer::release_stalls() { return process_.command("release")["ok"] == true; }

bool HttpPeer::reset() { return process_.command("reset")["ok"] == true; }

}  // namespace ondrix::test
