// The message hub's frame: what a message is, which handler its type
// selects, and where the answers go. The handlers live in the hub_*.cpp
// file of their group.

#include <array>
#include <exception>
#include <string_view>

#include "app/app_controller.h"
#include "os/system_log.h"

namespace zunt::mac {
namespace {

using json = nlohmann::json;
using Handler = void (AppController::*)(HubMessage&);

// A message type paired with the controller member that handles it.
struct Route {
  std::string_view type;
  Handler handler;
};

// Every type the pages send, in the order they are tested; the first equal
// name wins. Both voice types share one handler, which tells them apart by
// the reply it sends.
constexpr std::array<Route, 65> kRoutes{{
    {"WEBVIEW_CONSOLE", &AppController::hub_webview_console},
    {"WEBVIEW_UNHANDLED_REJECTION", &AppController::hub_webview_unhandled_rejection},
    {"WEBVIEW_ERROR", &AppController::hub_webview_error},
    {"WEBVIEW_HEARTBEAT", &AppController::hub_webview_heartbeat},
    {"PING", &AppController::hub_ping},
    {"INSERT_TEXT_RESULT", &AppController::hub_ignore},
    {"GET_STATUS", &AppController::hub_get_status},
    {"GET_ALL_SETTINGS", &AppController::hub_get_all_settings},
    {"GET_ONBOARDING_STATUS", &AppController::hub_get_onboarding_status},
    {"RESET_ONBOARDING_STATUS", &AppController::hub_reset_onboarding_status},
    {"SET_ONBOARDING_COMPLETED", &AppController::hub_set_onboarding_completed},
    {"PROMPT_ACCESSIBILITY", &AppController::hub_prompt_accessibility},
    {"OPEN_SYSTEM_SETTINGS", &AppController::hub_open_system_settings},
    {"ONBOARDING_SHOW_OVERLAY_PREVIEW", &AppController::hub_onboarding_show_overlay_preview},
    {"CHECK_FOR_UPDATES", &AppController::hub_check_for_updates},
    {"RESET_LOCAL_APP_DATA", &AppController::hub_reset_local_app_data},
    {"SET_SNIPPET_EXPANSION_SESSION", &AppController::hub_set_snippet_expansion_session},
    {"GET_TTS_VOICES", &AppController::hub_get_tts_voices},
    {"GET_VOICE_MESSAGES", &AppController::hub_get_voice_messages},
    {"ACK_NOTIFICATION", &AppController::hub_ack_notification},
    {"SET_PAUSED", &AppController::hub_set_paused},
    {"SET_HOTKEY", &AppController::hub_set_hotkey},
    {"START_HOTKEY_CAPTURE", &AppController::hub_start_hotkey_capture},
    {"CANCEL_HOTKEY_CAPTURE", &AppController::hub_cancel_hotkey_capture},
    {"CLEAR_HOTKEY", &AppController::hub_clear_hotkey},
    {"SET_HOTKEYS_DISABLED", &AppController::hub_set_hotkeys_disabled},
    {"SET_SPEED_PRESET", &AppController::hub_set_speed_preset},
    {"SET_TTS_SPEED", &AppController::hub_set_tts_speed},
    {"SET_STREAMING_TTS", &AppController::hub_set_streaming_tts},
    {"SET_BEHAVIOR", &AppController::hub_set_behavior},
    {"SET_PLAYBACK_VOICE", &AppController::hub_set_voice},
    {"SET_TTS_VOICE", &AppController::hub_set_voice},
    {"SET_ENABLED_ACTIONS", &AppController::hub_set_enabled_actions},
    {"SET_OVERLAY_SETTINGS", &AppController::hub_set_overlay_settings},
    {"SET_BACKEND_SETTINGS", &AppController::hub_set_backend_settings},
    {"SET_PRIVACY_SETTINGS", &AppController::hub_set_privacy_settings},
    {"GET_RECORDING_HISTORY", &AppController::hub_get_recording_history},
    {"GET_SAVED_NOTES", &AppController::hub_get_saved_notes},
    {"SAVE_NOTE", &AppController::hub_save_note},
    {"DELETE_NOTE", &AppController::hub_delete_note},
    {"PLAY_NOTE", &AppController::hub_play_note},
    {"EXPORT_NOTE", &AppController::hub_export_note},
    {"OPEN_RECORDINGS_FOLDER", &AppController::hub_open_recordings_folder},
    {"TEST_TTS", &AppController::hub_test_tts},
    {"TEST_HOTKEY", &AppController::hub_test_hotkey},
    {"TEST_MICROPHONE", &AppController::hub_test_microphone},
    {"TEST_CONNECTIVITY", &AppController::hub_test_connectivity},
    {"RUN_ONBOARDING_CHECKS", &AppController::hub_run_onboarding_checks},
    {"TEST_SMART_COMMAND", &AppController::hub_test_smart_command},
    {"GET_TIMINGS", &AppController::hub_get_timings},
    {"GET_DEBUG_BUNDLE", &AppController::hub_get_debug_bundle},
    {"OPEN_EXTERNAL_URL", &AppController::hub_open_external_url},
    {"SUBMIT_FEEDBACK", &AppController::hub_submit_feedback},
    {"REQUEST_MAGIC_LINK", &AppController::hub_request_magic_link},
    {"VERIFY_MAGIC_LINK", &AppController::hub_verify_magic_link},
    {"LOGOUT_DEVICE", &AppController::hub_logout_device},
    {"OVERLAY_READY", &AppController::hub_overlay_ready},
    {"OVERLAY_TOGGLE_EXPAND", &AppController::hub_overlay_toggle_expand},
    {"OVERLAY_RESIZE", &AppController::hub_overlay_resize},
    {"OVERLAY_HIT_REGION", &AppController::hub_overlay_hit_region},
    {"START_DRAG", &AppController::hub_start_drag},
    {"MINIMIZE_WINDOW", &AppController::hub_minimize_window},
    {"CLOSE_WINDOW", &AppController::hub_close_window},
    {"OVERLAY_REQUEST_POSITION", &AppController::hub_overlay_request_position},
    {"OVERLAY_COMMAND_SELECT", &AppController::hub_overlay_command_select},
}};

// A linear scan over the 65 entries; the first exact, case-sensitive match wins, and no match
// yields nullptr.
const Route* route_of(std::string_view type) {
  for (const auto& route : kRoutes) {
    if (route.type == type) return &route;
  }
  return nullptr;
}

}  // namespace

// The flag records which view sent the message; it selects the reply order and where sender
// replies go.
void AppController::on_message_from_settings(const json& message) { handle_message(message, false); }

void AppController::on_message_from_overlay(const json& message) { handle_message(message, true); }

void AppController::handle_message(const json& message, bool from_overlay) {
  // The bridge lets only objects with a text type through; the frame holds
  // to the same rule whoever calls it.
  if (!message.is_object()) return;
  HubMessage hub_message;
  hub_message.from_overlay = from_overlay;
  // A message without a type keeps an empty type, matches no route and is dropped; a non-string
  // type is dropped at once.
  if (const auto type = message.find("type"); type != message.end()) {
    if (!type->is_string()) return;
    hub_message.type = type->get<std::string>();
  }
  // The payload is kept as given, whatever its JSON type.
  if (const auto payload = message.find("payload"); payload != message.end()) hub_message.payload = *payload;

  // Unknown types end here with no reply and no slot opened.
  const Route* route = route_of(hub_message.type);
  if (route == nullptr || route->handler == nullptr) return;
  const Handler handler = route->handler;
  // Every route goes through run_hub_handler, so slot opening, error logging and slot closing
  // apply the same way to each.
  run_hub_handler(hub_message, [this, handler](HubMessage& m) { (this->*handler)(m); });
}

void AppController::run_hub_handler(HubMessage& message, const std::function<void(HubMessage&)>& handler) {
  // Each view has its own ReplyOrder, so replies are ordered per sender.
  ReplyOrder& order = replies_of(message.from_overlay);
  // The slot is opened before the handler runs, so every answer it sends, at once or later, is
  // added under this id.
  message.slot = ReplySlot{message.from_overlay, order.open()};
  try {
    // The handler may answer several times; each answer is added to this one slot.
    handler(message);
  } catch (const std::exception& error) {
    os::system_log("[AppController] ", message.type, " failed: ", os::escape_for_log(error.what()));
    // An exception cancels any deferral, so the slot is closed below even after defer_replies was
    // called.
    message.deferred = false;
  } catch (...) {
    os::system_log("[AppController] ", message.type, " failed");
    // Exceptions not derived from std::exception are logged without a reason text.
    message.deferred = false;
  }
  // A handler that failed after deferring may have left no worker to
  // answer: its slot closes now, and a late answer is dropped.
  if (!message.deferred) order.close(message.slot.id);
}

// None of these three sends directly: each adds the answer to the message's slot with its route,
// and deliver_reply turns the route into a destination.
void AppController::reply(const HubMessage& message, json answer) {
  send_reply(message.slot, ReplyRoute::sender, std::move(answer));
}

void AppController::reply_to_both(const HubMessage& message, json answer) {
  send_reply(message.slot, ReplyRoute::both_views, std::move(answer));
}

void AppController::reply_to_overlay(const HubMessage& message, json answer) {
  send_reply(message.slot, ReplyRoute::overlay, std::move(answer));
}

// Keeps run_hub_handler from closing the slot and returns it, so a worker can keep answering into
// it; the caller must close it with finish_replies after its last answer.
ReplySlot AppController::defer_replies(HubMessage& message) {
  message.deferred = true;
  return message.slot;
}

// from_overlay picks the order, so an answer sent after the handler has returned still lands in
// its sender's slot.
void AppController::send_reply(ReplySlot slot, ReplyRoute route, json answer) {
  replies_of(slot.from_overlay).add(slot.id, HubReply{route, std::move(answer)});
}

// Closes the slot that defer_replies kept open; answers added after this point are dropped.
void AppController::finish_replies(ReplySlot slot) { replies_of(slot.from_overlay).close(slot.id); }

// sender goes back to the view that sent the message, both_views goes to both through broadcast,
// and overlay goes to the overlay even for messages from settings.
void AppController::deliver_reply(const HubReply& reply, bool from_overlay) {
  switch (reply.route) {
    case ReplyRoute::sender:
      if (from_overlay) {
        send_to_overlay(reply.message);
      } else {
        send_to_settings(reply.message);
      }
      break;
    case ReplyRoute::both_views:
      broadcast(reply.message);
      break;
    case ReplyRoute::overlay:
      send_to_overlay(reply.message);
      break;
  }
}

}  // namespace zunt::mac
