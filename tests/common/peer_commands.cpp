#include "common/peer_commands.h"

namespace ondrix::test {

namespace {

// Both wait kinds share these two fields; timeout.count() is in milliseconds, so 10 s is sent as
// 10000.
nlohmann::json count_and_timeout(std::size_t count, std::chrono::milliseconds timeout) {
  return {{"count", count}, {"timeout_ms", timeout.count()}};
}

// Waits in the peer get this much longer to answer than they wait.
constexpr auto kReplyMargin = std::chrono::seconds(5);

}  // namespace

nlohmann::json HttpStandIn::connection_field(int connection) {
  nlohmann::json fields = nlohmann::json::object();
  // Zero or a negative number leaves the field out, which the header documents as the newest
  // connection.
  if (connection > 0) fields["connection"] = connection;
  return fields;
}

nlohmann::json HttpStandIn::listed(const nlohmann::json& reply, const std::string& key) {
  // A failed reply, or one without `key`, yields [], so callers can iterate over the result
  // without checking it first.
  return reply.value("ok", false) && reply.contains(key) ? reply[key] : nlohmann::json::array();
}

nlohmann::json HttpStandIn::fields_of(nlohmann::json reply) {
  // The reply is taken by value, so erasing "ok" and "id" changes only this copy; an "ok" that is
  // not true gives {}.
  if (reply["ok"] != true) return nlohmann::json::object();
  reply.erase("ok");
  reply.erase("id");
  return reply;
}

bool HttpStandIn::script(const std::string& method, const std::string& path, const nlohmann::json& answers) {
  return process_.command("script", {{"method", method}, {"path", path}, {"answers", answers}})["ok"] == true;
}

nlohmann::json HttpStandIn::requests(const std::string& path) {
  nlohmann::json fields = nlohmann::json::object();
  if (!path.empty()) fields["path"] = path;
  return listed(process_.command("requests", fields), "requests");
}

bool HttpStandIn::wait_for_requests(std::size_t count, const std::string& path, std::chrono::milliseconds timeout) {
  auto fields = count_and_timeout(count, timeout);
  if (!path.empty()) fields["path"] = path;
  // A 10 s wait, for example, is sent as timeout_ms 10000, and its reply is read for up to 15 s.
  return process_.command("wait_requests", fields, timeout + kReplyMargin)["ok"] == true;
}

nlohmann::json HttpStandIn::connections() { return fields_of(process_.command("connections")); }

bool HttpStandIn::release_stalls() { return process_.command("release")["ok"] == true; }

bool HttpStandIn::reset() { return process_.command("reset")["ok"] == true; }

bool WebSocketStandIn::behave(const nlohmann::json& behaviour) {
  return process_.command("behave", behaviour)["ok"] == true;
}

bool WebSocketStandIn::push(const nlohmann::json& frames, int connection) {
  auto fields = connection_field(connection);
  fields["frames"] = frames;
  return process_.command("push", fields)["ok"] == true;
}

bool WebSocketStandIn::wait_for_sockets(std::size_t count, std::chrono::milliseconds timeout) {
  return process_.command("wait_sockets", count_and_timeout(count, timeout), timeout + kReplyMargin)["ok"] == true;
}

nlohmann::json WebSocketStandIn::sockets() { return listed(process_.command("sockets"), "sockets"); }

nlohmann::json WebSocketStandIn::wait_closed(int connection, std::chrono::milliseconds timeout) {
  auto fields = connection_field(connection);
  fields["timeout_ms"] = timeout.count();
  auto reply = process_.command("wait_closed", fields, timeout + kReplyMargin);
  // Any reply whose "ok" is not true becomes null, so callers test is_null().
  return reply["ok"] == true ? reply : nlohmann::json();
}

nlohmann::json WebSocketStandIn::frames(const std::string& type) {
  nlohmann::json fields = nlohmann::json::object();
  if (!type.empty()) fields["type"] = type;
  return listed(process_.command("frames", fields), "frames");
}

bool WebSocketStandIn::wait_for_frames(std::size_t count, const std::string& type, std::chrono::milliseconds timeout) {
  auto fields = count_and_timeout(count, timeout);
  if (!type.empty()) fields["type"] = type;
  return process_.command("wait_frames", fields, timeout + kReplyMargin)["ok"] == true;
}

}  // namespace ondrix::test
