// The dictation feature's history: the list in memory follows the account
// signed in, and every change is stored in that account's file.

#include <filesystem>
#include <utility>

#include "features/voice_to_text/recording_history_file.h"
#include "features/voice_to_text/voice_to_text_feature.h"
#include "support/settings_store.h"

namespace zunt::mac {
namespace {

// Brings `history` to the file of the account the settings name now, when
// that is another scope than `scope` or when `reread`. The caller holds the
// lock guarding both.
void follow_account_scope(const SettingsStore& settings, std::string& scope,
                          std::vector<RecordingHistoryEntry>& history, bool reread) {
  std::string current = recording_history_scope(settings.get_string("license.accountId", ""));
  if (!reread && current == scope) return;
  scope = std::move(current);
  history = read_recording_history_file(recording_history_path(scope));
}

}  // namespace

std::vector<RecordingHistoryEntry> VoiceToTextFeature::get_history() const {
  std::lock_guard<std::mutex> guard(history_mutex_);
  follow_account_scope(settings_, history_scope_, history_, false);
  return history_;
}

void VoiceToTextFeature::push_history(const std::string& text, int duration_ms, os::DeferredFileSyncs* later) {
  RecordingHistoryEntry entry = make_recording_history_entry(text, duration_ms, now_ms());
  std::lock_guard<std::mutex> file_guard(history_file_mutex_);
  std::vector<RecordingHistoryEntry> snapshot;
  std::filesystem::path path;
  {
    std::lock_guard<std::mutex> guard(history_mutex_);
    follow_account_scope(settings_, history_scope_, history_, false);
    add_recording_history_entry(history_, std::move(entry));
    snapshot = history_;
    path = recording_history_path(history_scope_);
  }
  // A failed write keeps the entry in memory; the next push stores it.
  write_recording_history_file(snapshot, path, later);
}

void VoiceToTextFeature::load_history() {
  archive_shared_recording_history(recording_history_folder());
  std::lock_guard<std::mutex> file_guard(history_file_mutex_);
  std::lock_guard<std::mutex> guard(history_mutex_);
  follow_account_scope(settings_, history_scope_, history_, true);
}

void VoiceToTextFeature::reload_history() { load_history(); }

}  // namespace zunt::mac
