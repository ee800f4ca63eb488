#include "common/accounts_peer.h"

namespace ondrix::test {

// Default options: plain http with no certificate or key.
AccountsPeer::AccountsPeer() : AccountsPeer(PeerOptions{}) {}

AccountsPeer::AccountsPeer(const std::filesystem::path& certificate, const std::filesystem::path& key)
    : AccountsPeer(PeerOptions{certificate, key, {}}) {}

// secure_ is fixed here from the options and only read by base_url.
AccountsPeer::AccountsPeer(const PeerOptions& options)
    : WebSocketStandIn("accounts_peer.py", options.arguments()), secure_(options.secure()) {}

std::string AccountsPeer::base_url(const std::string& host) const {
  return std::string(secure_ ? "https://" : "http://") + host + ":" + std::to_string(process_.port());
}

bool AccountsPeer::configure(const nlohmann::json& config) {
  // Comparing with true makes a missing or non-boolean "ok" count as failure.
  return process_.command("configure", config)["ok"] == true;
}

bool AccountsPeer::add_session(const std::string& session_id, const std::string& device_id) {
  return process_.command("add_session", {{"auth_session_id", session_id}, {"device_id", device_id}})["ok"] == true;
}

nlohmann::json AccountsPeer::sessions() {
  auto reply = process_.command("sessions");
  // On failure the answer is an empty object, the same as when no session is valid.
  return reply["ok"] == true ? reply["sessions"] : nlohmann::json::object();
}

std::string AccountsPeer::token(std::optional<int64_t> exp, const nlohmann::json& claims) {
  nlohmann::json fields = {{"claims", claims}};
  if (exp) fields["exp"] = *exp;
  auto reply = process_.command("token", fields);
  // The token is only read when "ok" is true; otherwise the caller gets an empty string.
  return reply["ok"] == true ? reply["token"].get<std::string>() : std::string();
}

std::string AccountsPeer::realtime_token(std::optional<int64_t> exp) {
  // Starts as an empty object rather than null, so the command still carries an object when no exp
  // is given.
  nlohmann::json fields = nlohmann::json::object();
  if (exp) fields["exp"] = *exp;
  auto reply = process_.command("realtime_token", fields);
  return reply["ok"] == true ? reply["token"].get<std::string>() : std::string();
}

nlohmann::json AccountsPeer::realtime_tokens() { return listed(process_.command("realtime_tokens"), "tokens"); }

nlohmann::json AccountsPeer::stats() { return fields_of(process_.command("stats")); }

nlohmann::json AccountsPeer::tts_reservations() {
  return listed(process_.command("tts_reservations"), "reservations");
}

bool AccountsPeer::set_notifications(const nlohmann::json& notifications) {
  return process_.command("set_notifications", {{"notifications", notifications}})["ok"] == true;
}

bool AccountsPeer::add_notification(const nlohmann::json& notification, bool push_event) {
  return process_.command("add_notification", {{"notification", notification}, {"event", push_event}})["ok"] == true;
}

nlohmann::json AccountsPeer::acknowledged() { return listed(process_.command("acknowledged"), "acknowledged"); }

bool AccountsPeer::push_event(const std::string& type, const nlohmann::json& payload, int connection) {
  nlohmann::json fields = {{"type", type}};
  if (!payload.is_null()) fields["payload"] = payload;
  if (connection > 0) fields["connection"] = connection;
  return process_.command("event", fields)["ok"] == true;
}

bool AccountsPeer::add_account(const nlohmann::json& account) {
  return process_.command("add_account", account)["ok"] == true;
}

nlohmann::json AccountsPeer::magic_links() { return listed(process_.command("magic_links"), "links"); }

bool AccountsPeer::set_voice_messages(const nlohmann::json& messages) {
  return process_.command("set_voice_messages", {{"messages", messages}})["ok"] == true;
}

bool AccountsPeer::set_report_answer(int status, const nlohmann::json& body) {
  return process_.command("report_answer", {{"status", status}, {"body", body}})["ok"] == true;
}

nlohmann::json AccountsPeer::reports() { return listed(process_.command("reports"), "reports"); }

bool AccountsPeer::set_transcribe_phrases(const nlohmann::json& phrases) {
  return process_.command("transcribe_phrases", {{"phrases", phrases}})["ok"] == true;
}

nlohmann::json AccountsPeer::transcriptions() { return listed(process_.command("transcriptions"), "transcriptions"); }

bool AccountsPeer::wait_connections_closed(std::chrono::milliseconds timeout) {
  return process_.command("wait_connections_closed", {{"timeout_ms", timeout.count()}},
                          timeout + std::chrono::seconds(5))["ok"] == true;
}

}  // namespace ondrix::test
