#include "common/accounts_peer.h"

namespace ondrix::test {

AccountsPeer::AccountsPeer() : secure_(false), process_("accounts_peer.py") {}

AccountsPeer::AccountsPeer(const std::filesystem::path& certificate, const std::filesystem::path& key)
    : secure_(true), process_("accounts_peer.py", {"--cert", certificate.string(), "--key", key.string()}) {}

std::string AccountsPeer::base_url(const std::string& host) const {
  return std::string(secure_ ? "https://" : "http://") + host + ":" + std::to_string(process_.port());
}

bool AccountsPeer::configure(const nlohmann::json& config) {
  return process_.command("configure", config)["ok"] == true;
}

bool AccountsPeer::add_session(const std::string& session_id, const std::string& device_id) {
  return process_.command("add_session", {{"auth_session_id", session_id}, {"device_id", device_id}})["ok"] == true;
}

nlohmann::json AccountsPeer::sessions() {
  auto reply = process_.command("sessions");
  return reply["ok"] == true ? reply["sessions"] : nlohmann::json::object();
}

std::string AccountsPeer::token(std::optional<int64_t> exp, const nlohmann::json& claims) {
  nlohmann::json fields = {{"claims", claims}};
  if (exp) fields["exp"] = *exp;
  auto reply = process_.command("token", fields);
  return reply["ok"] == true ? reply["token"].get<std::string>() : std::string();
}

nlohmann::json AccountsPeer::stats() {
  auto reply = process_.command("stats");
  if (reply["ok"] != true) return nlohmann::json::object();
  reply.erase("ok");
  reply.erase("id");
  return reply;
}

bool AccountsPeer::script(const std::string& method, const std::string& path, const nlohmann::json& answers) {
  return process_.command("script", {{"method", method}, {"path", path}, {"answers", answers}})["ok"] == true;
}

nlohmann::json AccountsPeer::requests(const std::string& path) {
  nlohmann::json fields = nlohmann::json::object();
  if (!path.empty()) fields["path"] = path;
  auto reply = process_.command("requests", fields);
  return reply["ok"] == true ? reply["requests"] : nlohmann::json::array();
}

bool AccountsPeer::wait_for_requests(std::size_t count, const std::string& path, std::chrono::milliseconds timeout) {
  nlohmann::json fields = {{"count", count}, {"timeout_ms", timeout.count()}};
  if (!path.empty()) fields["path"] = path;
  return process_.command("wait_requests", fields, timeout + std::chrono::seconds(5))["ok"] == true;
}

bool AccountsPeer::release_stalls() { return process_.command("release")["ok"] == true; }

bool AccountsPeer::reset() { return process_.command("reset")["ok"] == true; }

}  // namespace ondrix::test
