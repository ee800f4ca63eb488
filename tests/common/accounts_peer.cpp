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

namespace {

nlohmann::json connection_field(int connection) {
  nlohmann::json fields = nlohmann::json::object();
  if (connection > 0) fields["connection"] = connection;
  return fields;
}

}  // namespace

bool AccountsPeer::behave(const nlohmann::json& behaviour) {
  return process_.command("behave", behaviour)["ok"] == true;
}

bool AccountsPeer::push(const nlohmann::json& frames, int connection) {
  auto fields = connection_field(connection);
  fields["frames"] = frames;
  return process_.command("push", fields)["ok"] == true;
}

bool AccountsPeer::wait_for_sockets(std::size_t count, std::chrono::milliseconds timeout) {
  return process_.command("wait_sockets", {{"count", count}, {"timeout_ms", timeout.count()}},
                          timeout + std::chrono::seconds(5))["ok"] == true;
}

nlohmann::json AccountsPeer::sockets() {
  auto reply = process_.command("sockets");
  return reply["ok"] == true ? reply["sockets"] : nlohmann::json::array();
}

nlohmann::json AccountsPeer::wait_closed(int connection, std::chrono::milliseconds timeout) {
  auto fields = connection_field(connection);
  fields["timeout_ms"] = timeout.count();
  auto reply = process_.command("wait_closed", fields, timeout + std::chrono::seconds(5));
  return reply["ok"] == true ? reply : nlohmann::json();
}

nlohmann::json AccountsPeer::frames(const std::string& type) {
  nlohmann::json fields = nlohmann::json::object();
  if (!type.empty()) fields["type"] = type;
  auto reply = process_.command("frames", fields);
  return reply["ok"] == true ? reply["frames"] : nlohmann::json::array();
}

bool AccountsPeer::wait_for_frames(std::size_t count, const std::string& type, std::chrono::milliseconds timeout) {
  nlohmann::json fields = {{"count", count}, {"timeout_ms", timeout.count()}};
  if (!type.empty()) fields["type"] = type;
  return process_.command("wait_frames", fields, timeout + std::chrono::seconds(5))["ok"] == true;
}

bool AccountsPeer::release_stalls() { return process_.command("release")["ok"] == true; }

bool AccountsPeer::reset() { return process_.command("reset")["ok"] == true; }

}  // namespace ondrix::test
