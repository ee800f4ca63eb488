// Recording history and saved-note messages.

#include <filesystem>
#include <utility>

#include "app/app_controller.h"
#include "app/note_export.h"
#include "desktop/app_controller_support.h"
#include "os/files.h"
#include "os/save_panel.h"
#include "os/system_log.h"
#include "os/workspace.h"

namespace zunt::mac {
namespace {

namespace acs = app_controller_support;
using json = nlohmann::json;

constexpr size_t kMaxNotes = 100;
// What the page is told when the notes file could not be replaced; the
// reason is in the log.
constexpr char kNotesSaveFailed[] = "Failed to save notes";

// A member of a note read as text; entries of the file that are not
// objects read as having none.
std::string note_text(const json& note, const char* key, const std::string& fallback) {
  if (!note.is_object()) return fallback;
  const auto it = note.find(key);
  return it == note.end() ? fallback : acs::to_string_value(*it, fallback);
}

std::string note_id(const json& note) { return note_text(note, "id", ""); }

// The first note with `id`, newest first; null when there is none.
const json* find_note(const std::vector<json>& notes, const std::string& id) {
  for (const auto& note : notes) {
    if (note.is_object() && note_id(note) == id) return &note;
  }
  return nullptr;
}

// "note_<ms>" for the first millisecond from `ms` on that no note has taken:
// two notes saved in one millisecond must not share the id by which one of
// them is deleted.
std::string unique_note_id(int64_t ms, const std::vector<json>& notes) {
  for (;; ++ms) {
    std::string id = "note_" + std::to_string(ms);
    if (find_note(notes, id) == nullptr) return id;
  }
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
  note["id"] = unique_note_id(now_ms(), notes);
  note["title"] = message.text("title", "");
  note["content"] = message.text("content", "");
  // A present actionType that is not a text stores the empty text.
  note["actionType"] = message.has("actionType") ? message.text("actionType", "") : std::string("note");
  note["createdAt"] = now_ms();
  // The list is changed only together with the file: a note the page was
  // told had failed must not turn up with the next save.
  std::vector<json> before = notes;
  notes.insert(notes.begin(), note);
  if (notes.size() > kMaxNotes) notes.resize(kMaxNotes);
  if (!save_notes()) {
    notes = std::move(before);
    reply(message, {{"type", "SAVE_NOTE_ERROR"}, {"payload", {{"message", kNotesSaveFailed}}}});
    return;
  }
  reply(message, {{"type", "SAVE_NOTE_OK"}, {"payload", {{"note", note}}}});
}

void AppController::hub_delete_note(HubMessage& message) {
  const std::string id = message.text("id", "");
  std::vector<json> before = notes;
  std::erase_if(notes, [&id](const json& note) { return note_id(note) == id; });
  if (!save_notes()) {
    notes = std::move(before);
    reply(message, {{"type", "DELETE_NOTE_ERROR"}, {"payload", {{"message", kNotesSaveFailed}, {"id", id}}}});
    return;
  }
  reply(message, {{"type", "DELETE_NOTE_OK"}, {"payload", {{"id", id}}}});
}

void AppController::hub_play_note(HubMessage& message) {
  const std::string id = message.text("id", "");
  const json* note = find_note(notes, id);
  const std::string text = note == nullptr ? std::string() : note_text(*note, "content", "");
  if (text.empty()) {
    reply(message, {{"type", "ERROR"}, {"payload", {{"message", "PLAY_NOTE: note not found or empty"}}}});
    return;
  }
  std::string reason;
  if (!acs::speak_note_locally(text, reason)) {
    reply(message, {{"type", "ERROR"}, {"payload", {{"message", "PLAY_NOTE: " + reason}}}});
    return;
  }
  reply(message, {{"type", "PLAY_NOTE_OK"}, {"payload", {{"id", id}}}});
}

void AppController::hub_export_note(HubMessage& message) {
  const std::string id = message.text("id", "");
  const json* note = find_note(notes, id);
  if (note == nullptr) {
    reply(message, {{"type", "EXPORT_NOTE_ERROR"}, {"payload", {{"message", "Note not found"}, {"id", id}}}});
    return;
  }
  // Copied before the panel runs: the list may not outlive a modal wait.
  const std::string content = note_text(*note, "content", "");
  const auto chosen = os::save_panel::run_modal(
      {.proposed_name = note_export_file_name(note_text(*note, "title", "note")),
       .allowed_content_types = {"public.plain-text"}});
  if (!chosen) return;  // the user cancelled: not an error

  const auto written = os::replace_file_atomically(*chosen, content);
  if (!written) {
    os::system_log("[AppController] EXPORT_NOTE: ", os::escape_for_log(written.error));
    reply(message, {{"type", "EXPORT_NOTE_ERROR"},
                    {"payload", {{"message", written.error.empty() ? "Write failed" : written.error}, {"id", id}}}});
    return;
  }
  reply(message, {{"type", "EXPORT_NOTE_OK"}, {"payload", {{"id", id}, {"path", chosen->string()}}}});
}

void AppController::hub_open_recordings_folder(HubMessage& message) {
  const std::string path = voice_to_text_feature.get_recordings_directory();
  if (path.empty() || !os::workspace::open_folder(path)) {
    reply(message, {{"type", "OPEN_RECORDINGS_FOLDER_ERROR"}, {"payload", {{"message", "Failed to open recordings folder"}}}});
    return;
  }
  reply(message, {{"type", "OPEN_RECORDINGS_FOLDER_OK"}, {"payload", {{"path", path}}}});
}

}  // namespace zunt::mac
