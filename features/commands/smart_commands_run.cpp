// One command on one text through the commands proxy, held to the output
// contract, with one repair request when the first answer breaks it.

#include "features/commands/command_name.h"
#include "features/commands/command_output.h"
#include "features/commands/command_proxy_sender.h"
#include "features/commands/command_reply.h"
#include "features/commands/command_request.h"
#include "features/commands/smart_commands_feature.h"
#include "os/system_log.h"
#include "support/entitlements_client.h"
#include "support/http_client.h"
#include "support/request_id.h"
#include "support/settings_store.h"

namespace zunt::mac {
namespace {

using namespace features::smart_commands;

// Model, tokens and the validated output of one reply; the reply's model and
// tokens are kept whatever the output's fate.
ValidatedOutput read_reply(const nlohmann::json& reply, const std::string& key, const std::string& request_id,
                           SmartCommandsFeature::CommandExecutionResult& result) {
  // Model and tokens are overwritten on each reply. After a repair they are the second reply's,
  // even when that reply fails.
  result.model = extract_model_id(reply);
  result.tokens_used = extract_tokens_used(reply);
  ReplyContent content = extract_content(reply);
  // A reply without content fails with the extraction's error and never reaches validation.
  if (!content.content) return {"", content.error};
  return parse_validated_output(*content.content, key, request_id);
}

}  // namespace

SmartCommandsFeature::CommandExecutionResult SmartCommandsFeature::run_command(
    const std::string& name, const std::string& text, const std::optional<std::string>& target_language,
    const std::optional<ExecutionContext>& context) {
  CommandExecutionResult result;
  std::optional<std::string> base_url = entitlements_.get_commands_url();
  // The commands service's URL is preferred; the backend's URL is the fallback.
  if (!base_url) base_url = entitlements_.get_backend_url();
  if (!base_url) {
    result.error = "Commands service not configured";
    return result;
  }
  const std::string token = entitlements_.get_entitlement_jwt();
  if (token.empty()) {
    result.error = "Not signed in";
    return result;
  }

  // An explicit language wins over the setting, whose default is "es".
  const std::string language =
      target_language ? *target_language : settings_.get_string("behavior.select_command.translationTargetLanguage", "es");
  const std::string summary_length = settings_.get_string("behavior.quick_summarize.summaryLength", "medium");
  const bool include_explanation = settings_.get_bool("behavior.quick_summarize.includeExplanation", false);
  const auto [prompt, key] = build_prompt_and_key(name, language, summary_length, include_explanation);
  // The id goes into the user message and is given to validation, and the repair request sends the
  // same id.
  const std::string request_id = support::generate_request_id();
  if (prompt.empty() || key.empty()) {
    result.error = "Unknown command: " + name;
    return result;
  }

  const std::string system_prompt =
      prompt + build_context_prompt_suffix(normalize_command_name(name), context) + std::string(kInputPayloadContract);
  nlohmann::json body = build_command_request_body(system_prompt, build_command_user_message(request_id, text));
  HttpClient::Headers headers = {
      {"Content-Type", "application/json"},
      {"Accept", "application/json"},
      {"X-ZUNT-TOKEN", http_.session_token()},
  };
  if (settings_.get_bool("privacy.noStorage", false)) headers["X-ZUNT-NO-STORE"] = "1";
  ProxyTimings timings;
  {
    std::lock_guard<std::mutex> guard(mutex_);
    // Copied under the lock, so a later set_proxy_timings only affects runs that start after it.
    timings = proxy_timings_;
  }
  CommandProxySender sender(http_, entitlements_, *base_url + "/v1/commands/proxy", std::move(headers), token,
                            timings);

  ProxySendResult sent = sender.send_downgrading(body);
  if (!sent.ok) {
    result.error = sent.error;
    return result;
  }
  ValidatedOutput output = read_reply(sent.reply, key, request_id, result);
  if (output.ok()) {
    result.output = std::move(output.output);
    result.success = true;
    return result;
  }

  os::system_log("[SmartCommands] First attempt parse failed: ", os::escape_for_log(output.error), ", retrying...");
  nlohmann::json repair = body;
  // Only the system message (index 0) is replaced by the stricter prompt; the user message stays
  // as it was.
  repair["messages"][0]["content"] = build_fix_prompt(system_prompt, key);
  sent = sender.send_downgrading(repair);
  if (!sent.ok) {
    // A transport failure of the repair returns the sender's error, without the "Invalid command
    // output" prefix.
    result.error = sent.error;
    return result;
  }
  output = read_reply(sent.reply, key, request_id, result);
  if (!output.ok()) {
    // The prefix marks a second answer that broke the contract; there is no third try.
    result.error = "Invalid command output: " + output.error;
    return result;
  }
  result.output = std::move(output.output);
  result.success = true;
  return result;
}

}  // namespace zunt::mac
