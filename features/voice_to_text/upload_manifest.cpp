/*
 * Converts a queued job to its compact JSON manifest and back. Reading parses with
 * os::parse_untrusted_json. Then two MemberReader passes fill a default QueuedUploadJob, one over
 * the top level and one over the "job" object. Both record only the first wrong-typed member into
 * the same ManifestRead::error. A type error, a missing or non-object "job", or an empty
 * transcript returns no entry; otherwise the values are normalised and the entry comes back marked
 * as written.
 */
#include "features/voice_to_text/upload_manifest.h"

#include <algorithm>
#include <limits>

#include <nlohmann/json.hpp>

#include "features/shared/wav_file.h"
#include "os/json_intake.h"
#include "support/json_integer.h"

namespace features::stt_uploader {
namespace {

using json = nlohmann::json;

// Saturates instead of wrapping: 5000000000 becomes 2147483647.
int32_t to_int32(int64_t value) {
  return static_cast<int32_t>(
      std::clamp<int64_t>(value, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()));
}

// Reads members of one object, remembering the first that has the wrong
// type; absent members keep their defaults.
class MemberReader {
 public:
  MemberReader(const json& object, std::string& error) : object_(object), error_(error) {}

  void text(const char* key, std::string& out) {
    const auto found = object_.find(key);
    if (found == object_.end()) return;
    if (!found->is_string()) return fail(key, "a string");
    out = found->get<std::string>();
  }
  void integer(const char* key, int64_t& out) {
    const auto value = support::json_member_int64(object_, key, out);
    if (!value) return fail(key, "a number");
    out = *value;
  }
  void integer(const char* key, int32_t& out) {
    // Goes through the 64-bit read starting from the current value, so a read that sets nothing
    // keeps it, then narrows with saturation.
    int64_t wide = out;
    integer(key, wide);
    out = to_int32(wide);
  }
  void boolean(const char* key, bool& out) {
    const auto found = object_.find(key);
    if (found == object_.end()) return;
    if (!found->is_boolean()) return fail(key, "a boolean");
    out = found->get<bool>();
  }

 private:
  void fail(const char* key, const char* expected) {
    // Only the first failure is kept, e.g. "audio_ms" is not a number; later ones leave the
    // message alone.
    if (error_.empty()) error_ = std::string("\"") + key + "\" is not " + expected;
  }

  const json& object_;
  std::string& error_;
};

}  // namespace

std::string upload_manifest_text(const QueuedUploadJob& entry) {
  const SttUploadJob& job = entry.job;
  const json manifest = {
      {"attempts", entry.attempts},
      {"id", entry.id},
      {"job",
       {{"account_id", job.account_id},
        {"audio_ms", job.audio_ms},
        {"audio_path", job.audio_path},
        {"language", job.language},
        {"latency_ms", job.latency_ms},
        {"model_id", job.model_id},
        {"no_store", job.no_store},
        {"provider", job.provider},
        {"transcript", job.transcript}}},
      {"next_attempt_ms", entry.next_attempt_ms},
  };
  return manifest.dump(-1, ' ', false, json::error_handler_t::replace);
}

ManifestRead read_upload_manifest(std::string_view text, const std::string& file_stem, int64_t now_ms) {
  ManifestRead read;
  const os::JsonIntake intake = os::parse_untrusted_json(text);
  if (!intake.ok()) {
    read.error = intake.error;
    return read;
  }
  const json& document = intake.value;
  if (!document.is_object()) {
    read.error = "the manifest is not a JSON object";
    return read;
  }

  QueuedUploadJob entry;
  MemberReader top(document, read.error);
  std::string written_id;
  top.text("id", written_id);
  top.integer("attempts", entry.attempts);
  top.integer("next_attempt_ms", entry.next_attempt_ms);
  const auto job_member = document.find("job");
  // An absent or non-object job returns no entry and, unless a type error came first, no error
  // either.
  if (!read.error.empty() || job_member == document.end() || !job_member->is_object()) return read;

  SttUploadJob& job = entry.job;
  MemberReader fields(*job_member, read.error);
  fields.text("audio_path", job.audio_path);
  fields.text("transcript", job.transcript);
  fields.text("provider", job.provider);
  fields.text("model_id", job.model_id);
  fields.text("language", job.language);
  fields.text("account_id", job.account_id);
  fields.integer("audio_ms", job.audio_ms);
  fields.integer("latency_ms", job.latency_ms);
  fields.boolean("no_store", job.no_store);
  // An empty transcript also leaves error empty, which marks a job-less manifest rather than a
  // damaged one.
  if (!read.error.empty() || job.transcript.empty()) return read;

  // The file is where the job lives: an identifier naming another file
  // would write the job there next time and leave this one to come back.
  entry.id = file_stem;
  // A negative count such as -3 becomes 0, so the next failure counts as the first.
  entry.attempts = std::max(entry.attempts, 0);
  // A due time of 0 or below means due at once, at the read's now_ms.
  if (entry.next_attempt_ms < 1) entry.next_attempt_ms = now_ms;
  // A path the recording check rejects is cleared and flagged, so the caller can rewrite the
  // manifest; the rest of the job is kept.
  if (!job.audio_path.empty() && !zunt::mac::vtt_detail::is_recording_path(job.audio_path)) {
    job.audio_path.clear();
    read.audio_refused = true;
  }
  entry.manifest_written = true;
  read.entry = std::move(entry);
  return read;
}

}  // namespace features::stt_uploader
