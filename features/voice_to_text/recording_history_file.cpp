/*
 * Stores one account scope's history as a JSON array in the application-support folder and reads
 * it back tolerantly. Reading goes from read_recording_history_file to parse_recording_history to
 * read_entry, which takes each member under its current or older spelling and range-checks
 * numbers. Text that is not an array of entries is kept aside rather than overwritten. Writing
 * serializes through entry_json and replaces the file atomically inside a private folder.
 * archive_shared_recording_history moves the one shared file out of the way; load_history calls it
 * before reading a scope's file.
 */
#include "features/voice_to_text/recording_history_file.h"

#include <cstdint>
#include <limits>
#include <optional>
#include <system_error>
#include <utility>

#include <nlohmann/json.hpp>

#include "desktop/app_controller_support.h"
#include "os/files.h"
#include "os/json_intake.h"
#include "os/system_log.h"
#include "support/json_file.h"

namespace zunt::mac {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;

constexpr const char* kSharedFileName = "recording_history.json";
constexpr const char* kArchivedSharedFileName = "recording_history_legacy_shared.json";

// A JSON integer within [low, high]; nothing for any other value.
template <typename Integer>
std::optional<Integer> integer_in_range(const json& value) {
  constexpr auto low = std::numeric_limits<Integer>::min();
  constexpr auto high = std::numeric_limits<Integer>::max();
  // Unsigned numbers are checked only against the top. For int, a stored 3000000000 exceeds
  // 2147483647 and gives nothing instead of wrapping.
  if (value.is_number_unsigned()) {
    const auto number = value.get<uint64_t>();
    if (number > static_cast<uint64_t>(high)) return std::nullopt;
    return static_cast<Integer>(number);
  }
  // Floats such as 1.5, strings and other non-integers fail here, so their entry is skipped rather
  // than truncated.
  if (!value.is_number_integer()) return std::nullopt;
  const auto number = value.get<int64_t>();
  if (number < low || number > high) return std::nullopt;
  return static_cast<Integer>(number);
}

// The member `key`, else `older_key` (an earlier spelling), else null.
const json* member(const json& element, const char* key, const char* older_key = nullptr) {
  auto it = element.find(key);
  if (it == element.end() && older_key != nullptr) it = element.find(older_key);
  return it == element.end() ? nullptr : &*it;
}

bool read_text(const json& element, std::string& out, const char* key, const char* older_key = nullptr) {
  const json* value = member(element, key, older_key);
  // A missing member is not an error: the field keeps the value it already had, which is "" or 0
  // for a fresh entry.
  if (value == nullptr) return true;
  if (!value->is_string()) return false;
  out = value->get<std::string>();
  return true;
}

template <typename Integer>
bool read_integer(const json& element, Integer& out, const char* key, const char* older_key = nullptr) {
  const json* value = member(element, key, older_key);
  if (value == nullptr) return true;
  const auto number = integer_in_range<Integer>(*value);
  if (!number) return false;
  out = *number;
  return true;
}

// The element as an entry; false when it is not one (the entry is then
// incomplete and must not be used).
bool read_entry(const json& element, RecordingHistoryEntry& entry) {
  // The && chain stops at the first member of the wrong type, leaving the entry partly filled. The
  // caller then discards it.
  return element.is_object() && read_text(element, entry.id, "id") && read_text(element, entry.preview, "preview") &&
         read_integer(element, entry.duration_ms, "duration_ms", "durationMs") &&
         read_integer(element, entry.timestamp, "timestamp") &&
         read_text(element, entry.full_text, "full_text", "fullText");
}

json entry_json(const RecordingHistoryEntry& entry) {
  return {{"id", entry.id},
          {"preview", entry.preview},
          {"duration_ms", entry.duration_ms},
          {"timestamp", entry.timestamp},
          {"full_text", entry.full_text}};
}

}  // namespace

fs::path recording_history_folder() { return app_controller_support::resolve_zunt_app_support_dir(); }

fs::path recording_history_path(const std::string& scope) {
  const fs::path folder = recording_history_folder();
  if (folder.empty()) return {};
  // The scope "anonymous" gives "recording_history_anonymous.json" in the folder.
  return folder / ("recording_history_" + scope + ".json");
}

std::string recording_history_file_text(const std::vector<RecordingHistoryEntry>& entries) {
  json list = json::array();
  for (const auto& entry : entries) list.push_back(entry_json(entry));
  return support::dump_json_file_text(list, "VoiceToText", "History entries");
}

RecordingHistoryRead parse_recording_history(std::string_view text) {
  RecordingHistoryRead read;
  // Comments are accepted because the file may have been edited by hand.
  auto intake = os::parse_untrusted_json(text, {.allow_comments = true});
  if (!intake.ok()) {
    read.error = std::move(intake.error);
    read.damaged = true;
    return read;
  }
  if (!intake.value.is_array()) {
    read.error = "the file holds no list of entries";
    read.damaged = true;
    return read;
  }
  std::size_t skipped = 0;
  for (const auto& element : intake.value) {
    // The loop stops once 20 entries are accepted. Later elements are neither read nor counted as
    // skipped.
    if (read.entries.size() == kRecordingHistoryLimit) break;
    RecordingHistoryEntry entry;
    if (!read_entry(element, entry)) {
      ++skipped;
    } else if (!entry.id.empty()) {
      bound_recording_history_entry(entry);
      read.entries.push_back(std::move(entry));
    }
  }
  if (skipped > 0) read.error = "skipped " + std::to_string(skipped) + " elements that are not history entries";
  return read;
}

std::vector<RecordingHistoryEntry> read_recording_history_file(const fs::path& path) {
  if (path.empty()) return {};
  // Leftovers of interrupted writes are cleared before the file itself is looked at.
  os::remove_abandoned_temporaries(path);
  std::error_code ec;
  const auto status = fs::status(path, ec);
  if (!fs::exists(status)) return {};
  if (!fs::is_regular_file(status)) {
    os::system_log("[VoiceToText] load_history: not a regular file: ", os::escape_for_log(path.string()));
    return {};
  }
  // What cannot be loaded is the user's all the same: the next write must
  // not replace it.
  const auto keep_aside = [&path](const auto&... why) {
    os::system_log("[VoiceToText] load_history: ", why..., ": ", os::escape_for_log(path.string()));
    support::keep_unreadable_file_aside(path, "VoiceToText", "history file");
    return std::vector<RecordingHistoryEntry>{};
  };
  const auto size = fs::file_size(path, ec);
  // When the size cannot be queried, ec is set and this check is passed over, so read_file alone
  // decides.
  if (!ec && size > kMaxRecordingHistoryFileBytes) {
    return keep_aside("the file is larger than ", kMaxRecordingHistoryFileBytes, " bytes");
  }
  const auto text = os::read_file(path);
  if (!text) return keep_aside("the file cannot be read");
  auto read = parse_recording_history(*text);
  // Only a text that is not a list is kept aside. Skipped elements are merely logged, and the
  // readable entries survive.
  if (read.damaged) return keep_aside(os::escape_for_log(read.error));
  if (!read.error.empty()) os::system_log("[VoiceToText] load_history: ", os::escape_for_log(read.error));
  return std::move(read.entries);
}

bool write_recording_history_file(const std::vector<RecordingHistoryEntry>& entries, const fs::path& path,
                                  os::DeferredFileSyncs* later) {
  // With no folder, nothing is stored, and false tells the caller the list lives in memory only.
  if (path.empty()) return false;
  // Any exception from the folder, serialization or replace steps becomes a logged false, keeping
  // the no-throw contract.
  try {
    std::string folder_error;
    if (!os::ensure_private_folder(path.parent_path(), &folder_error)) {
      os::system_log("[VoiceToText] save_history: ", os::escape_for_log(folder_error));
      return false;
    }
    const auto written =
        os::replace_file_atomically(path, recording_history_file_text(entries), os::kPrivateFileMode, later);
    if (written) return true;
    if (written.failed_step == os::FileWriteStep::open) {
      os::system_log("[VoiceToText] save_history: failed to open file");
    } else {
      os::system_log("[VoiceToText] save_history: ", os::escape_for_log(written.error));
    }
    return false;
  } catch (const std::exception& e) {
    os::system_log("[VoiceToText] save_history: ", os::escape_for_log(e.what()));
    return false;
  }
}

void archive_shared_recording_history(const fs::path& folder) {
  if (folder.empty()) return;
  const fs::path shared = folder / kSharedFileName;
  const fs::path archived = folder / kArchivedSharedFileName;
  std::error_code ec;
  if (!fs::exists(shared, ec)) return;
  // Unsure whether the archive exists: leave both as they are.
  if (fs::exists(archived, ec) || ec) return;
  // Rename is tried first; copying and removing is only the fallback.
  fs::rename(shared, archived, ec);
  if (!ec) return;
  // The shared file is removed only after a full copy. If that removal fails, the archive now
  // exists, so later calls return early and leave the shared file alone.
  if (fs::copy_file(shared, archived, fs::copy_options::overwrite_existing, ec) && !ec) {
    fs::remove(shared, ec);
    return;
  }
  // Both rename and copy failed, so the shared file stays where it is and the next load tries
  // again.
  os::system_log("[VoiceToText] Failed to archive legacy shared history file: ", os::escape_for_log(shared.string()));
}

}  // namespace zunt::mac
