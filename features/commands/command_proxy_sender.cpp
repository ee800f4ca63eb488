/*
 * Sends one serialized request body to a fixed URL through post_refreshing_once, with a retry loop
 * in send and field dropping in send_downgrading layered on top. The header map is state shared by
 * every call: a refresh after a 401 rewrites its Authorization entry, and every later send of this
 * sender reuses that entry.
 */
#include "features/commands/command_proxy_sender.h"

#include <thread>
#include <utility>

#include "features/commands/command_reply.h"
#include "features/commands/command_request.h"
#include "os/system_log.h"
#include "support/entitlements_client.h"

namespace features::smart_commands {
namespace {

// Status 0 means no HTTP answer arrived at all, so it is retried like a transient server error.
bool is_retryable(int status) {
  switch (status) {
    case 0: case 408: case 425: case 429: case 500: case 502: case 503: case 504: return true;
    default: return false;
  }
}

// A 2xx reply that fails to parse keeps its 2xx status, so it never counts as a refused field.
bool is_refusal_of_a_field(const ProxySendResult& result) {
  return !result.ok && (result.status == 400 || result.status == 422);
}

std::string bearer(const std::string& token) { return "Bearer " + token; }

}  // namespace

CommandProxySender::CommandProxySender(const zunt::mac::HttpClient& http, zunt::mac::EntitlementsClient& entitlements,
                                       std::string url, zunt::mac::HttpClient::Headers headers,
                                       std::string bearer_token, ProxyTimings timings)
    : http_(http), entitlements_(entitlements), url_(std::move(url)), headers_(std::move(headers)), timings_(timings) {
  // This is set after the caller's headers are moved in, so it replaces any Authorization entry
  // they carried.
  headers_["Authorization"] = bearer(bearer_token);
}

zunt::mac::HttpResponse CommandProxySender::post_refreshing_once(const std::string& body) {
  // With the default timings, 25000 ms becomes 25.0 seconds.
  const double timeout_seconds = std::chrono::duration<double>(timings_.request_timeout).count();
  zunt::mac::HttpResponse response = http_.post(url_, body, headers_, timeout_seconds);
  if (response.status_code != 401) return response;
  const std::optional<std::string> token = entitlements_.fetch_entitlement_jwt();
  // If no usable token is returned, the first 401 is returned and the headers keep the old bearer.
  if (!token || token->empty()) return response;
  entitlements_.set_entitlement_jwt(*token);
  headers_["Authorization"] = bearer(*token);
  // Whatever this second POST returns is final for the attempt, so there is at most one refresh
  // per attempt.
  return http_.post(url_, body, headers_, timeout_seconds);
}

ProxySendResult CommandProxySender::send(const nlohmann::json& body) {
  const std::string payload = dump_lenient(body);
  ProxySendResult result;
  for (int attempt = 1; attempt <= 2; ++attempt) {
    const zunt::mac::HttpResponse response = post_refreshing_once(payload);
    result.status = response.status_code;
    if (response.status_code >= 200 && response.status_code < 300) {
      std::optional<nlohmann::json> reply = read_proxy_reply(response.body);
      if (!reply) {
        result.error = "Command proxy returned invalid JSON";
        return result;
      }
      result.ok = true;
      result.reply = std::move(*reply);
      return result;
    }
    // Only the first attempt may retry. For example, two 503 answers give "Command proxy failed
    // (HTTP 503)".
    if (attempt == 1 && is_retryable(response.status_code)) {
      std::this_thread::sleep_for(timings_.retry_pause);
      continue;
    }
    break;
  }
  result.error = "Command proxy failed (HTTP " + std::to_string(result.status) + ")";
  return result;
}

ProxySendResult CommandProxySender::send_downgrading(const nlohmann::json& body) {
  // The fields are erased from this copy, so the caller's body stays untouched.
  nlohmann::json attempt = body;
  ProxySendResult result = send(attempt);
  if (!is_refusal_of_a_field(result) || !attempt.is_object()) return result;

  if (attempt.contains("reasoning_effort")) {
    attempt.erase("reasoning_effort");
    os::system_log_to_stdout("[SmartCommands] Proxy rejected reasoning_effort (HTTP ", result.status,
                             "); retrying without it");
    result = send(attempt);
    if (!is_refusal_of_a_field(result)) return result;
  }
  // By this point reasoning_effort is already gone if it was present, so the third send lacks both
  // fields.
  if (attempt.contains("response_format")) {
    attempt.erase("response_format");
    os::system_log_to_stdout("[SmartCommands] Proxy rejected response_format (HTTP ", result.status,
                             "); retrying without it");
    return send(attempt);
  }
  // When the body has neither field, the original refusal comes back unchanged.
  return result;
}

}  // namespace features::smart_commands
