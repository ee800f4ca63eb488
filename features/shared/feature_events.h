#pragma once
// The two feature events a command run or an utterance reports through: the
// overlay's state and the action's outcome, with the same payload rules for
// every feature that sends them.

#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

namespace features {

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

}  // namespace features
