/*
 * Builds history entries from a dictation's final text, bounds their texts by byte count at
 * character boundaries, keeps a newest-first list capped at the limit, and derives from an account
 * identifier the scope that names its file. The entry is sanitized before its preview is taken,
 * and then it gets the same bounds that are applied when entries are read back from a file.
 */
#include "features/voice_to_text/recording_history.h"

#include <utility>

#include "support/text_utils.h"

namespace zunt::mac {
namespace {

// Only these ASCII bytes keep their place. Any other byte, including each byte of a multi-byte
// UTF-8 character, becomes '_'.
bool keeps_its_place_in_a_scope(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
}

}  // namespace

RecordingHistoryEntry make_recording_history_entry(std::string_view text, int duration_ms, int64_t now_ms) {
  RecordingHistoryEntry entry;
  entry.full_text = support::sanitize_utf8(text);
  entry.id = "rec_" + std::to_string(now_ms);
  // A 60-byte text gives its first 50 bytes, cut back to a character boundary, and "...", so 53
  // bytes at most. A 50-byte text is its own preview.
  entry.preview = entry.full_text.size() <= kRecordingHistoryPreviewBytes
                      ? entry.full_text
                      : std::string(support::utf8_prefix(entry.full_text, kRecordingHistoryPreviewBytes)) + "...";
  entry.duration_ms = duration_ms;
  entry.timestamp = now_ms;
  bound_recording_history_entry(entry);
  return entry;
}

void bound_recording_history_entry(RecordingHistoryEntry& entry) {
  const auto cut = [](std::string& text, std::size_t bytes) {
    if (text.size() > bytes) text.resize(support::utf8_prefix(text, bytes).size());
  };
  cut(entry.full_text, kRecordingHistoryTextBytes);
  cut(entry.id, kRecordingHistoryLabelBytes);
  cut(entry.preview, kRecordingHistoryLabelBytes);
}

void add_recording_history_entry(std::vector<RecordingHistoryEntry>& history, RecordingHistoryEntry entry) {
  history.insert(history.begin(), std::move(entry));
  // With 20 entries already held, the insert makes 21, and the resize drops the last one, which is
  // the oldest.
  if (history.size() > kRecordingHistoryLimit) history.resize(kRecordingHistoryLimit);
}

std::string recording_history_scope(std::string_view account_id) {
  if (account_id.empty()) return kAnonymousRecordingHistoryScope;
  std::string scope = "acct_";
  for (const char c : account_id) scope.push_back(keeps_its_place_in_a_scope(c) ? c : '_');
  return scope;
}

}  // namespace zunt::mac
