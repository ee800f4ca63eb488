#pragma once
// The usage report of one command run to the commands service (POST
// <commands URL>/v1/command/complete), fire-and-forget: the account, the
// privacy choice and the session token are read on the calling thread, the
// request runs on a registered worker that touches only its copies and the
// shared clients, and its failures are only logged. An expired account
// session (401) is renewed once and the report sent again.

#include <cstdint>
#include <optional>
#include <string>

#include "features/feature_services.h"

namespace features::smart_commands {

struct CommandUsage {
  std::string command_name;
  std::string input_text;  // only its word count is sent
  bool success = false;
  std::string error;       // sent only for a failure, when not empty
  std::int32_t latency_ms = 0;
  std::string model_id;    // empty: "gpt-oss-120b"
  std::optional<std::int32_t> tokens_used;
};

// Returns at once; nothing is sent when no commands URL is configured.
void report_command_usage(zunt::mac::SettingsStore& settings, zunt::mac::EntitlementsClient& entitlements,
                          zunt::mac::HttpClient& http, const CommandUsage& usage);

// The report's body: "command_name", "provider", "model_id", "status",
// "latency_ms", "words_used", and when they apply "tokens_used", "error",
// "account_id", "user_id".
nlohmann::json command_usage_body(const CommandUsage& usage, const std::string& account_id,
                                  const std::string& user_id);

}  // namespace features::smart_commands
