// Recording history and saved-note messages.

#include "app/app_controller.h"
#include "desktop/app_controller_support.h"

namespace zunt::mac {
namespace {

namespace acs = app_controller_support;
using json = nlohmann::json;

constexpr size_t kMaxNotes = 100;

std::string note_id(const json& note) {
  if (!note.is_object()) return {};
  const auto it = note.find("id");
  return it == note.end() ? std::string() : acs::to_string_value(*it, "");
}

// One dictation as the settings page lists it.
json history_record(const RecordingHistoryEntry& entry) {
  return {{"id", entry.id},
          {"preview", entry.preview},
          {"duration", acs::format_duration_ms(entry.duration_ms)},
          {"durationMs", entry.duration_ms},
          {"timestamp", entry.timestamp},
          {"fullText", entry.full_text}};
}

}  // namespace

void AppController::hub_get_recording_history(HubMessage& message) {
  json recordings = json::array();
  for (const auto& entry : voice_to_text_feature.get_history()) recordings.push_back(history_record(entry));
  reply(message, {{"type", "RECORDING_HISTORY"}, {"payload", {{"recordings", recordings}}}});
}

void AppController::hub_get_saved_notes(HubMessage& message) {
  reply(message, {{"type", "SAVED_NOTES_LIST"}, {"payload", {{"notes", notes}}}});
}

void AppController::hub_save_note(HubMessage& message) {
  json note = json::object();
  note["id"] = "note_" + std::to_string(now_ms());
  note["title"] = message.text("title", "");
  note["content"] = message.text("content", "");
  // A present actionType that is not a text stores the empty text.
  note["actionType"] = message.has("actionType") ? message.text("actionType", "") : std::string("note");
  note["createdAt"] = now_ms();
  notes.insert(notes.begin(), note);
  if (notes.size() > kMaxNotes) notes.resize(kMaxNotes);
  save_notes();
  reply(message, {{"type", "SAVE_NOTE_OK"}, {"payload", {{"note", note}}}});
}

void AppController::hub_delete_note(HubMessage& message) {
  const std::string id = message.text("id", "");
  std::erase_if(notes, [&id](const json& note) { return note_id(note) == id; });
  save_notes();
  reply(message, {{"type", "DELETE_NOTE_OK"}, {"payload", {{"id", id}}}});
}

}  // namespace zunt::mac
