#pragma once
// Where the dictation history is stored and how: one file per account
// scope, "recording_history_<scope>.json" in the application-support folder
// ("Application Support/Zunt"), a JSON array of the entries, newest first.
//
// The file is only ever replaced whole (written beside it and renamed over
// it), so a crash or a failed write leaves the previous list on disk. It
// holds what the user said: the file is 0600 in a 0700 folder. It may have
// been edited or damaged by hand, so it is read as untrusted input, and a
// bad entry costs only itself.
//
// Nothing here throws; failures are logged once with the "[VoiceToText] "
// prefix and come back as values.

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "features/voice_to_text/recording_history.h"

namespace os {
class DeferredFileSyncs;
}  // namespace os

namespace zunt::mac {

// A history file larger than this is not read.
inline constexpr std::size_t kMaxRecordingHistoryFileBytes = 16 * 1024 * 1024;
// The most one entry can take in the file: every byte of its texts escaped
// as \u00XX, and room for its numbers, member names and indentation.
inline constexpr std::size_t kMaxRecordingHistoryEntryFileBytes =
    6 * (kRecordingHistoryTextBytes + 2 * kRecordingHistoryLabelBytes) + 256;
// What is written is always read back: a full history of the longest
// entries stays well within the limit.
static_assert(kRecordingHistoryLimit * kMaxRecordingHistoryEntryFileBytes + 16 <= kMaxRecordingHistoryFileBytes / 2);

// The folder the history files lie in; empty when there is no home folder,
// and then the history is kept in memory only. Not created here.
std::filesystem::path recording_history_folder();

// The file of `scope` in the history folder; empty when there is no folder.
std::filesystem::path recording_history_path(const std::string& scope);

// The file's text: an array of objects with exactly "duration_ms",
// "full_text", "id", "preview" and "timestamp" (in that order), indented by
// two spaces, non-ASCII as UTF-8, no newline at the end; "[]" when empty.
std::string recording_history_file_text(const std::vector<RecordingHistoryEntry>& entries);

struct RecordingHistoryRead {
  // The first entries of the text (at most the history's limit), in order,
  // each cut to what the history keeps (bound_recording_history_entry).
  std::vector<RecordingHistoryEntry> entries;
  // Empty when every element could be read. Otherwise why not: the JSON
  // intake's reason for text that is not JSON, that it holds no array, or
  // how many elements were skipped for not being entries (not an object, or
  // a member of the wrong type).
  std::string error;
  // The text is not a list of entries at all (not JSON, or no array).
  bool damaged = false;
};

// Reads the file's text. Comments are allowed; "durationMs" and "fullText"
// stand in for missing "duration_ms" and "full_text"; other missing members
// read as "" or 0. Elements without an "id" (or with an empty one) are
// left out.
RecordingHistoryRead parse_recording_history(std::string_view text);

// The entries of the file at `path`. No file or an empty path: no entries,
// silently. A file that is not a regular one is left where it is, with a
// line. A file that cannot be loaded (larger than the limit, unreadable,
// not JSON, no array) is kept aside as damaged,
// "<name>.corrupt-<Unix ms>", with a line, so that the next write starts a
// new one instead of replacing it. Skipped elements are logged and
// whatever could be read is kept. Lines start "[VoiceToText] load_history:
// ". Removes the leftovers of writes of the file that were killed midway.
std::vector<RecordingHistoryEntry> read_recording_history_file(const std::filesystem::path& path);

// Replaces the file at `path` with `entries`, creating its folder. False,
// logged ("[VoiceToText] save_history: ..."), when it cannot; the previous
// file then stays as it was. Text that is not valid UTF-8 is written with
// U+FFFD in its place rather than failing every later write. With `later`,
// the file is renamed into place unsynced and noted there, for a caller
// that must not wait for the disk (see os::DeferredFileSyncs).
bool write_recording_history_file(const std::vector<RecordingHistoryEntry>& entries,
                                  const std::filesystem::path& path, os::DeferredFileSyncs* later = nullptr);

// An older version kept one history, "recording_history.json", for every
// account. It is renamed "recording_history_legacy_shared.json" once (copied
// and removed when it cannot be renamed) and never read again, so that no
// account inherits another's dictations. Nothing happens when the archive
// already exists or `folder` is empty.
void archive_shared_recording_history(const std::filesystem::path& folder);

}  // namespace zunt::mac
