// Messages from the settings page and the overlay page.

#include <optional>

#include "app/app_controller.h"
#include "desktop/app_controller_support.h"
#include "os/mouse.h"
#include "os/window.h"

namespace zunt::mac {
namespace {

namespace acs = app_controller_support;
using json = nlohmann::json;

// SAVE_NOTE puts the new note first and trims past this count, so with 100 notes stored the 101st
// save drops the oldest, which is the last element.
constexpr size_t kMaxNotes = 100;

// A text member of the payload, or `fallback` when the payload is not an
// object or the member is missing or not a text.
std::string payload_text(const json& payload, const char* key, const std::string& fallback) {
  if (!payload.is_object()) return fallback;
  const auto it = payload.find(key);
  return it == payload.end() ? fallback : acs::to_string_value(*it, fallback);
}

// The stored note's "id", or empty when the note is not an object or has none.
std::string note_id(const json& note) {
  if (!note.is_object()) return {};
  const auto it = note.find("id");
  return it == note.end() ? std::string() : acs::to_string_value(*it, "");
}

// The payload's integer field, or nothing when it is missing or not a JSON
// integer (a float such as 300.5 does not count).
std::optional<int> integer_field(const json& payload, const char* key) {
  auto it = payload.find(key);
  if (it == payload.end() || !it->is_number_integer()) return std::nullopt;
  return static_cast<int>(it->get<int64_t>());
}

// One dictation as the settings page lists it.
json history_record(const RecordingHistoryEntry& entry) {
  // The duration goes out twice: as display text and as raw milliseconds in "durationMs".
  return {{"id", entry.id},
          {"preview", entry.preview},
          {"duration", acs::format_duration_ms(entry.duration_ms)},
          {"durationMs", entry.duration_ms},
          {"timestamp", entry.timestamp},
          {"fullText", entry.full_text}};
}

}  // namespace

void AppController::on_message_from_settings(const json& message) { handle_message(message, false); }

void AppController::on_message_from_overlay(const json& message) { handle_message(message, true); }

// A message without a string "type" matches no branch and is ignored. A missing payload becomes an
// empty object, and `reply` answers whichever view sent the message.
void AppController::handle_message(const json& message, bool from_overlay) {
  std::string type;
  if (message.is_object() && message.contains("type") && message["type"].is_string()) type = message["type"];
  json payload = json::object();
  if (message.is_object() && message.contains("payload")) payload = message["payload"];
  auto reply = [this, from_overlay](const json& answer) {
    if (from_overlay) {
      send_to_overlay(answer);
    } else {
      send_to_settings(answer);
    }
  };

  // Each heartbeat stamps the time and clears the settings-page recovery state: attempts go back
  // to zero and recovery is re-enabled.
  if (type == "WEBVIEW_HEARTBEAT") {
    settings_heartbeat_ms = now_ms();
    settings_recovery_attempts = 0;
    settings_recovery_disabled = false;
  } else if (type == "ACK_NOTIFICATION") {
    // An empty or missing id makes ack_notification return without a request.
    ack_notification(payload_text(payload, "id", ""));
  } else if (type == "GET_RECORDING_HISTORY") {
    json recordings = json::array();
    for (const auto& entry : voice_to_text_feature.get_history()) recordings.push_back(history_record(entry));
    // History entries go out in the order get_history returns them.
    reply({{"type", "RECORDING_HISTORY"}, {"payload", {{"recordings", recordings}}}});
  } else if (type == "GET_SAVED_NOTES") {
    reply({{"type", "SAVED_NOTES_LIST"}, {"payload", {{"notes", notes}}}});
  } else if (type == "SAVE_NOTE") {
    std::string action_type = "note";
    // A present but non-text "actionType" gives an empty type, not "note".
    if (payload.is_object() && payload.contains("actionType")) action_type = payload_text(payload, "actionType", "");
    json note = json::object();
    // The id and "createdAt" both come from the clock in milliseconds.
    note["id"] = "note_" + std::to_string(now_ms());
    note["title"] = payload_text(payload, "title", "");
    note["content"] = payload_text(payload, "content", "");
    note["actionType"] = action_type;
    note["createdAt"] = now_ms();
    notes.insert(notes.begin(), note);
    if (notes.size() > kMaxNotes) notes.resize(kMaxNotes);
    // The reply does not depend on whether the file was written.
    save_notes();
    reply({{"type", "SAVE_NOTE_OK"}, {"payload", {{"note", note}}}});
  } else if (type == "DELETE_NOTE") {
    const std::string id = payload_text(payload, "id", "");
    // Removes every note with that id; an empty id also matches notes that carry no id.
    std::erase_if(notes, [&id](const json& note) { return note_id(note) == id; });
    save_notes();
    reply({{"type", "DELETE_NOTE_OK"}, {"payload", {{"id", id}}}});
  } else if (type == "RESET_LOCAL_APP_DATA") {
    std::string error;
    // On failure only the error goes back: history is not reloaded and settings, usage and status
    // are not resent.
    if (!clear_local_app_data_state(&error)) {
      reply({{"type", "RESET_LOCAL_APP_DATA_ERROR"},
             {"payload", {{"message", error.empty() ? "Failed to reset local app data" : error}}}});
      return;
    }
    // The reply carries emptied license and auth fields.
    reply({{"type", "RESET_LOCAL_APP_DATA_OK"},
           {"payload",
            {{"message", "Local app data reset"},
             {"license", {{"accountId", ""}, {"accountName", ""}, {"userId", ""}, {"deviceId", ""}}},
             {"auth", {{"sessionId", ""}, {"sessionExpiresAt", 0}, {"version", 1}}}}}});
    voice_to_text_feature.reload_history();
    send_all_settings();
    json usage = json::object();
    // The same eleven counters as the USAGE_UPDATED message built from a usage summary go to both
    // views, all set to zero.
    for (const char* counter : {"period_start", "period_end", "stt_ms", "tts_chars", "tts_ms", "smart_cmd_tokens",
                                "words", "stt_words", "tts_words", "smart_cmd_words", "time_saved_minutes"}) {
      usage[counter] = 0;
    }
    broadcast({{"type", "USAGE_UPDATED"}, {"payload", usage}});
    send_all_settings();
    send_status();
  } else if (type == "OVERLAY_READY") {
    // The host has already released what it held back; the page now learns
    // the state it missed while loading.
    send_to_overlay({{"type", "OVERLAY_STATE"}, {"payload", current_overlay_state_payload()}});
    send_to_overlay({{"type", "OVERLAY_EXPANDED"}, {"payload", {{"expanded", overlay_expanded}}}});
    send_to_overlay({{"type", "OVERLAY_ENABLED_ACTIONS"}, {"payload", {{"actions", get_merged_overlay_actions()}}}});
  } else if (type == "OVERLAY_HIT_REGION") {
    // Each field must be a JSON integer. If any of the four is missing or not an integer, the
    // region is cleared instead of set.
    const auto x = integer_field(payload, "x");
    const auto y = integer_field(payload, "y");
    const auto width = integer_field(payload, "width");
    const auto height = integer_field(payload, "height");
    if (x && y && width && height) {
      overlay_webview.set_hit_region(*x, *y, *width, *height);
      // The page's region is the only thing that sizes the overlay window.
      overlay_webview.snap_to_anchor(*width, *height);
    } else {
      overlay_webview.clear_hit_region();
    }
  } else if (type == "START_DRAG") {
    // From the overlay, the drag start records the mouse and window positions and sets
    // `overlay_dragging`; the window does not move here.
    if (from_overlay) {
      overlay_webview.cancel_resize_animation();
      const os::Point mouse = os::mouse::location();
      int window_x = 0;
      int window_y = 0;
      overlay_webview.get_position(window_x, window_y);
      drag_start_mouse_x = mouse.x;
      drag_start_mouse_y = mouse.y;
      drag_start_window_x = window_x;
      drag_start_window_y = window_y;
      overlay_dragging = true;
    } else if (settings_webview.window() != 0) {
      // From settings, the system performs the drag, and only when the page has a window whose
      // handle is not zero.
      os::window::perform_drag(settings_webview.window());
    }
  }
}

}  // namespace zunt::mac
