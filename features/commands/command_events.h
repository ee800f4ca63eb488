#pragma once
// The two feature events every command run reports through: the overlay's
// state and the action's outcome. Shared by the smart commands and quick
// summarize, which send them with the same payload rules.

#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

namespace features::smart_commands {

// {"type": "OVERLAY_STATE", "payload": {"state"}}; an "error" state with a
// code whose error title is not empty also carries "error_label", the title.
nlohmann::json overlay_state_event(const std::string& state, const std::string& error_code = "");

struct ActionOutcome {
  std::string action;
  bool success = false;
  std::string message;
  std::string reason_code;  // empty: "ok" on success, "unknown" on failure
  std::int32_t latency_ms = 0;
  std::int32_t total_ms = 0;  // below 1: the latency
};

// {"type": "ACTION_COMPLETE", "payload": {"action", "success", "result",
// "message", "reason_code", "latency_ms", "total_ms"}}.
nlohmann::json action_complete_event(const ActionOutcome& outcome);

// The number of maximal runs of bytes outside the C-locale white space.
int count_words(const std::string& text);

}  // namespace features::smart_commands
