#pragma once
// The manifest of a queued report: one JSON file per job in the queue
// folder, named "<job id>.json", holding the job as one compact object with
// its keys in sorted order:
//   {"attempts", "id", "job": {"account_id", "audio_ms", "audio_path",
//    "language", "latency_ms", "model_id", "no_store", "provider",
//    "transcript"}, "next_attempt_ms"}
// Every key is always written. Text that is not valid UTF-8 is written with
// the invalid bytes replaced by U+FFFD.
//
// A manifest read back from disk may have been edited or damaged, so every
// value is checked before it is used: a path to audio is kept only when it
// names one of this program's recordings, and the job's identifier is the
// manifest's own file name, whatever the file says.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "features/voice_to_text/upload_job.h"

namespace features::stt_uploader {

std::string upload_manifest_text(const QueuedUploadJob& entry);

struct ManifestRead {
  // The job; none when the manifest is damaged or holds no report.
  std::optional<QueuedUploadJob> entry;
  // Why the manifest is damaged (bad JSON, not an object, a value of the
  // wrong type); empty when it is not. No entry and no error: the manifest
  // holds no job object or an empty transcript.
  std::string error;
  // The job named audio that is not one of this program's recordings; the
  // entry goes without it.
  bool audio_refused = false;
};

// Reads the manifest text of the file named "<file_stem>.json". Numbers of
// any kind are read as integers; a negative attempt count reads as 0 and a
// due time below 1 as `now_ms`. Never throws.
ManifestRead read_upload_manifest(std::string_view text, const std::string& file_stem, int64_t now_ms);

}  // namespace features::stt_uploader
