// Pause and hotkey messages: pausing and resuming, binding, clearing and
// disabling hotkeys, and the capture mode in which the settings page
// records a new shortcut.

#include <string>
#include <vector>

#include "app/app_controller.h"
#include "app/known_names.h"

namespace zunt::mac {
namespace {

using json = nlohmann::json;

// The reason given by both SET_HOTKEY_ERROR and CLEAR_HOTKEY_ERROR when the action is not a known
// hotkey action.
constexpr const char* kUnknownAction = "Unknown hotkey action";

}  // namespace

// Sets the flag, the tray and the hold-recording state, then sends the status last, so the status
// carries the new flag.
void AppController::apply_pause(bool paused) {
  runtime_paused = paused;
  // Memory only: a restart always begins running.
  settings_store.set("runtime.paused", paused);
  // Pausing ends any hold-to-record in progress; resuming leaves it as it is.
  if (paused) hotkey_manager.set_voice_to_text_hold_recording_active(false);
  tray_manager.set_paused(paused);
  send_status();
}

void AppController::hub_set_paused(HubMessage& message) {
  // A missing field reads as false, so a message without a payload resumes.
  const bool paused = message.flag("paused", false);
  apply_pause(paused);
  reply_to_both(message, {{"type", "SET_PAUSED_OK"}, {"payload", {{"paused", paused}}}});
}

void AppController::hub_set_hotkey(HubMessage& message) {
  const std::string action = message.text("action", "");
  const std::string combo = message.text("combo", "");
  HotkeySetResult result;
  // An unknown action never reaches the manager; its error is kUnknownAction.
  if (is_hotkey_action(action)) {
    result = hotkey_manager.set_hotkey(action, combo);
  } else {
    result.error = kUnknownAction;
  }
  // Whatever became of the binding, the page's capture is over.
  if (hotkey_manager.is_capturing()) hotkey_manager.stop_capture();
  // The error echoes the attempted combo and the conflicting action, so the page can show which
  // binding holds it.
  if (!result.ok) {
    reply_to_both(message, {{"type", "SET_HOTKEY_ERROR"},
                            {"payload",
                             {{"action", action},
                              {"combo", combo},
                              {"reason", result.error},
                              {"conflictAction", result.conflicting_action}}}});
    return;
  }
  // Stored only after the manager accepted it, under "hotkeys." plus the action, and written to
  // disk at once.
  settings_store.set("hotkeys." + action, combo);
  settings_store.save();
  reply_to_both(message, {{"type", "SET_HOTKEY_OK"}, {"payload", {{"action", action}, {"combo", combo}}}});
}

void AppController::hub_start_hotkey_capture(HubMessage& message) {
  // The keys go to the settings page, which records shortcuts, whichever
  // view asked.
  hotkey_manager.start_capture([this](const std::vector<std::string>& keys) {
    // Previews go to the settings page whichever view started the capture.
    send_to_settings({{"type", "CAPTURE_PREVIEW"}, {"payload", {{"keys", keys}}}});
  });
  // Only the sender hears that capture started, with the action it named.
  reply(message, {{"type", "CAPTURE_STARTED"}, {"payload", {{"action", message.text("action", "")}}}});
}

void AppController::hub_cancel_hotkey_capture(HubMessage& message) {
  hotkey_manager.stop_capture();
  reply(message, {{"type", "CAPTURE_CANCELLED"}});
}

void AppController::hub_clear_hotkey(HubMessage& message) {
  const std::string action = message.text("action", "");
  if (!is_hotkey_action(action)) {
    reply_to_both(message,
                  {{"type", "CLEAR_HOTKEY_ERROR"}, {"payload", {{"action", action}, {"message", kUnknownAction}}}});
    return;
  }
  hotkey_manager.clear_hotkey(action);
  // A cleared binding is stored as the empty text, not removed.
  settings_store.set("hotkeys." + action, "");
  settings_store.save();
  reply_to_both(message, {{"type", "CLEAR_HOTKEY_OK"}, {"payload", {{"action", action}}}});
}

void AppController::hub_set_hotkeys_disabled(HubMessage& message) {
  // A missing field reads as false, so the hotkeys are enabled again.
  const bool disabled = message.flag("disabled", false);
  hotkey_manager.set_disabled(disabled);
  settings_store.set("hotkeysDisabled", disabled);
  settings_store.save();
  reply_to_both(message, {{"type", "SET_HOTKEYS_DISABLED_OK"}, {"payload", {{"disabled", disabled}}}});
}

}  // namespace zunt::mac
