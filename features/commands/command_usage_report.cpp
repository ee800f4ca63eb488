/*
 * Sends a usage record for each command run to the commands service without blocking the caller.
 * report_command_usage reads settings and the session token on the calling thread and builds the
 * body with command_usage_body. It then hands a worker copies of the URL, body, headers and
 * command name. The worker adds an entitlement token, posts, retries once after a 401 with a
 * freshly fetched token, and logs any non-2xx result. The entitlements and HTTP clients are
 * captured by reference, so they must outlive the worker.
 */
#include "features/commands/command_usage_report.h"

#include <utility>

#include "features/shared/feature_events.h"
#include "os/system_log.h"
#include "support/entitlements_client.h"
#include "support/http_client.h"
#include "support/settings_store.h"
#include "support/text_utils.h"
#include "support/thread_manager.h"

namespace features::smart_commands {
namespace {

constexpr double kReportTimeoutSeconds = 8.0;
constexpr const char* kDefaultModel = "gpt-oss-120b";

}  // namespace

nlohmann::json command_usage_body(const CommandUsage& usage, const std::string& account_id,
                                  const std::string& user_id) {
  nlohmann::json body = {
      {"command_name", usage.command_name},
      {"provider", "cerebras"},
      {"model_id", usage.model_id.empty() ? kDefaultModel : usage.model_id},
      {"status", usage.success ? "success" : "error"},
      {"latency_ms", usage.latency_ms},
      {"words_used", support::count_words(usage.input_text)},
  };
  // Optional fields are left out rather than sent as null or empty strings.
  if (usage.tokens_used) body["tokens_used"] = *usage.tokens_used;
  if (!usage.success && !usage.error.empty()) body["error"] = usage.error;
  if (!account_id.empty()) body["account_id"] = account_id;
  if (!user_id.empty()) body["user_id"] = user_id;
  return body;
}

void report_command_usage(zunt::mac::SettingsStore& settings, zunt::mac::EntitlementsClient& entitlements,
                          zunt::mac::HttpClient& http, const CommandUsage& usage) {
  const std::optional<std::string> base_url = entitlements.get_commands_url();
  // Without a commands URL the report is dropped and no worker is started.
  if (!base_url) return;
  const std::string body =
      command_usage_body(usage, settings.get_string("license.accountId", ""), settings.get_string("license.userId", ""))
          .dump();
  zunt::mac::HttpClient::Headers headers = {
      {"Content-Type", "application/json"},
      {"Accept", "application/json"},
      {"X-ZUNT-TOKEN", http.session_token()},
  };
  if (settings.get_bool("privacy.noStorage", false)) headers["X-ZUNT-NO-STORE"] = "1";

  support::ThreadManager::instance().spawn([&entitlements, &http, url = *base_url + "/v1/command/complete", body,
                                            headers = std::move(headers), name = usage.command_name]() mutable {
    // The cached token is used first; a fetch happens only when the cache is empty. With no token
    // at all, the request goes out without Authorization.
    std::string token = entitlements.get_entitlement_jwt_cached();
    if (token.empty()) token = entitlements.get_entitlement_jwt();
    if (!token.empty()) headers["Authorization"] = "Bearer " + token;
    zunt::mac::HttpResponse response = http.post(url, body, headers, kReportTimeoutSeconds);
    if (response.status_code == 401) {
      // Only one retry is made: a second 401, or no fresh token, falls through to the failure log
      // below.
      if (const std::optional<std::string> fresh = entitlements.fetch_entitlement_jwt(); fresh && !fresh->empty()) {
        entitlements.set_entitlement_jwt(*fresh);
        headers["Authorization"] = "Bearer " + *fresh;
        response = http.post(url, body, headers, kReportTimeoutSeconds);
      }
    }
    // Any status outside 200–299, including that of the retried request, is logged with the
    // command name escaped.
    if (response.status_code < 200 || response.status_code >= 300) {
      os::system_log("[SmartCommands] Usage report for ", os::escape_for_log(name), " failed (HTTP ",
                     response.status_code, ")");
    }
  });
}

}  // namespace features::smart_commands
