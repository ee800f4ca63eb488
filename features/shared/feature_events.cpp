/*
 * Builds the two JSON messages that features send through their message callback.
 * overlay_state_event adds an error label looked up in the shared error table.
 * action_complete_event fills in a default reason and total time when the outcome leaves them
 * unset.
 */
#include "features/shared/feature_events.h"

#include "features/shared/error_texts.h"

namespace features {

nlohmann::json overlay_state_event(const std::string& state, const std::string& error_code) {
  nlohmann::json payload = {{"state", state}};
  // Codes are ignored for states other than "error". "cancelled" has an empty title, so no
  // error_label key is added. An unknown code gives "Something went wrong".
  if (state == "error" && !error_code.empty()) {
    const std::string title = ui::error_detail_for(error_code).title;
    if (!title.empty()) payload["error_label"] = title;
  }
  return {{"type", "OVERLAY_STATE"}, {"payload", std::move(payload)}};
}

nlohmann::json action_complete_event(const ActionOutcome& outcome) {
  std::string reason = outcome.reason_code;
  // Example: a failed outcome with no reason is sent as "unknown"; a successful one as "ok".
  if (reason.empty()) reason = outcome.success ? "ok" : "unknown";
  // A total_ms of 0 or below is replaced by latency_ms: total 0 with latency 420 sends 420 for
  // both.
  return {{"type", "ACTION_COMPLETE"},
          {"payload",
           {{"action", outcome.action},
            {"success", outcome.success},
            {"result", outcome.success ? "success" : "error"},
            {"message", outcome.message},
            {"reason_code", reason},
            {"latency_ms", outcome.latency_ms},
            {"total_ms", outcome.total_ms < 1 ? outcome.latency_ms : outcome.total_ms}}}};
}

}  // namespace features
