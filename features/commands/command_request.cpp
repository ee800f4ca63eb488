/*
 * Builds the chat-completions request for one command run. The user message is a compact JSON
 * wrapper around the selected text. The body fixes the model, the sampling settings and a
 * JSON-object response format, and asks for a streamed reply, which read_proxy_reply in
 * command_reply.h can assemble.
 */
#include "features/commands/command_request.h"

#include "features/commands/command_reply.h"

namespace features::smart_commands {

std::string dump_lenient(const nlohmann::json& value) {
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string build_command_user_message(const std::string& request_id, const std::string& text) {
  return dump_lenient({{"request_id", request_id}, {"raw", text}});
}

nlohmann::json build_command_request_body(const std::string& system_prompt, const std::string& user_message) {
  return {
      {"model", kCommandModel},
      {"reasoning_effort", "low"},
      {"temperature", 0},
      {"top_p", 1},
      {"max_completion_tokens", 5837},
      {"stream", true},
      {"messages", nlohmann::json::array({{{"role", "system"}, {"content", system_prompt}},
                                          {{"role", "user"}, {"content", user_message}}})},
      {"response_format", {{"type", "json_object"}}},
  };
}

}  // namespace features::smart_commands
