#pragma once
// The dictation history: the last final texts of one account, newest first,
// each with a short preview for the settings page's list.
//
// One history is kept per account scope, so that whoever signs in sees only
// their own dictations. What is kept in memory and how it is stored are
// separate: the file lives in recording_history_file.h.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace zunt::mac {

// One dictation of the history.
struct RecordingHistoryEntry {
  std::string id;         // "rec_" followed by the Unix milliseconds it was made at
  std::string preview;    // the text, or its first 50 bytes and "..."
  int duration_ms = 0;    // as the caller measured the recording
  int64_t timestamp = 0;  // Unix milliseconds, wall clock
  std::string full_text;

  bool operator==(const RecordingHistoryEntry&) const = default;
};

// Entries kept per account scope.
inline constexpr std::size_t kRecordingHistoryLimit = 20;
// Bytes of a text shown in full as its preview.
inline constexpr std::size_t kRecordingHistoryPreviewBytes = 50;
// Bytes of a dictation's text the history keeps (64 KiB, some ten thousand
// words); the text pasted is never cut, only what is remembered of it. A
// bound per entry keeps a full history's file within what is read back.
inline constexpr std::size_t kRecordingHistoryTextBytes = 64 * 1024;
// Bytes kept of an entry's identifier and preview, far more than any made
// here; only a file edited by hand holds longer ones.
inline constexpr std::size_t kRecordingHistoryLabelBytes = 64;

// The entry for a final text made at `now_ms`. Bytes of `text` that are not
// valid UTF-8 become U+FFFD, so the stored text, the preview and what the
// page receives all agree; the text kept is its first
// kRecordingHistoryTextBytes, cut at a character.
RecordingHistoryEntry make_recording_history_entry(std::string_view text, int duration_ms, int64_t now_ms);

// Cuts the entry's texts to what the history keeps (see above), each at a
// character.
void bound_recording_history_entry(RecordingHistoryEntry& entry);

// Puts `entry` first and lets the oldest fall off beyond the limit.
void add_recording_history_entry(std::vector<RecordingHistoryEntry>& history, RecordingHistoryEntry entry);

// The scope of the account `account_id` (the settings' "license.accountId"):
// "acct_" and the identifier with every byte other than an ASCII letter,
// digit or hyphen replaced by '_' (7f3e.91 gives acct_7f3e_91); for no
// account, the anonymous scope, which no account's scope can equal.
std::string recording_history_scope(std::string_view account_id);
inline constexpr const char* kAnonymousRecordingHistoryScope = "anonymous";

}  // namespace zunt::mac
