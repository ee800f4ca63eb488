// The account session, usage counters and account events.

#include "app/app_controller.h"
#include "app/backend_notification.h"
#include "os/system_log.h"
#include "support/thread_manager.h"

namespace zunt::mac {

namespace {

using json = nlohmann::json;

// Payload keys mirror the UsageSummary fields one for one. RESET_LOCAL_APP_DATA in the message
// handler broadcasts the same eleven keys zeroed, so the two lists must change together.
json usage_message(const UsageSummary& usage) {
  return {{"type", "USAGE_UPDATED"},
          {"payload",
           {{"period_start", usage.period_start},
            {"period_end", usage.period_end},
            {"stt_ms", usage.stt_ms},
            {"tts_chars", usage.tts_chars},
            {"tts_ms", usage.tts_ms},
            {"smart_cmd_tokens", usage.smart_cmd_tokens},
            {"words", usage.words},
            {"stt_words", usage.stt_words},
            {"tts_words", usage.tts_words},
            {"smart_cmd_words", usage.smart_cmd_words},
            {"time_saved_minutes", usage.time_saved_minutes}}}};
}

}  // namespace

// Usage is pushed only after a successful refresh. `done`, which may be empty, then gets the same
// `ok`.
void AppController::refresh_entitlements_async(std::function<void(bool)> done) {
  entitlements_client.refresh_entitlement_async([this, done = std::move(done)](bool ok) {
    if (ok) send_usage();
    if (done) done(ok);
  });
}

void AppController::refresh_entitlements_async() { refresh_entitlements_async(nullptr); }

void AppController::send_usage() {
  // `stop` joins only what a started controller spawned: a worker spawned
  // before start could outlive the controller.
  if (!started) return;
  // The fetch runs on a registry thread so the caller never waits on the network. `started` is
  // checked again because `stop` may run before the thread does.
  support::ThreadManager::instance().spawn([this] {
    if (!started) return;
    const auto usage = entitlements_client.fetch_usage_summary();
    // Without a summary, no message goes out to either view.
    if (!usage) return;
    const json message = usage_message(*usage);
    send_to_settings(message);
    send_to_overlay(message);
  });
}

// A member of the wrong type inside a notification throws out of here; the
// account client's worker reports it and goes on receiving.
void AppController::on_account_event(const std::string& type, const json& payload) {
  // The event only signals a change; the counters come from a fresh fetch, not from `payload`.
  if (type == "USAGE_CHANGED") {
    send_usage();
  } else if (type == "VOICE_MESSAGE_CREATED") {
    send_voice_messages_refresh_required();
  } else if (type == "NOTIFICATION_CREATED") {
    if (!payload.is_object()) {
      os::system_log("[AppController] NOTIFICATION_CREATED payload is not an object but ", payload.type_name(),
                     "; event dropped");
      return;
    }
    // Onboarding gates only the desktop notification; the web views receive every delivered
    // notification.
    const bool onboarded = settings_store.get_bool("onboarding.completed", false);
    const json* notification = &payload;
    // The notification may sit at the top level or under a "notification" member. A nested member
    // that is not an object is ignored and the top level is read.
    if (auto nested = payload.find("notification"); nested != payload.end() && nested->is_object()) {
      notification = &*nested;
    }
    const BackendNotification n = read_backend_notification(*notification);
    if (n.message.empty()) return;
    // Records the id, so a notification already delivered by the poll is dropped here; one with an
    // empty id is always delivered.
    if (!should_deliver_notification(n.id)) return;
    if (onboarded) show_native_notification(n.title, n.message, n.level, n.id);
    broadcast({{"type", "SYSTEM_NOTIFICATION"}, {"payload", system_notification_payload(n)}});
  }
}

}  // namespace zunt::mac
