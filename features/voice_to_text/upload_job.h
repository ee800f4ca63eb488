#pragma once
// One transcription report and its place in the upload queue.
//
// A report is the final text of a dictation with what the backend wants to
// know about it, and (unless the user has switched storage off) the WAV
// recording it came from. It is sent to the account it was recorded under
// and to no other.

#include <cstdint>
#include <string>

namespace features::stt_uploader {

struct SttUploadJob {
  std::string audio_path;  // the recording's WAV file; empty when there is none
  std::string transcript;  // never empty in the queue
  int32_t audio_ms = 0;    // how long the recording was held
  std::string provider;    // speech provider
  std::string model_id;    // speech model
  std::string language;    // dictation language; empty when none is configured
  int32_t latency_ms = 0;  // time the final transcript took
  bool no_store = false;   // the user's "privacy.noStorage" at the time of the report
  std::string account_id;  // "license.accountId" when it was recorded; empty: no account
};

struct QueuedUploadJob {
  std::string id;  // also the manifest's file name
  SttUploadJob job;
  int32_t attempts = 0;         // failed attempts so far, never negative
  int64_t next_attempt_ms = 0;  // Unix milliseconds from which the job is due
  // The manifest on disk holds this state. Jobs that are never stored (no
  // storage) count as written: there is nothing to write.
  bool manifest_written = false;
};

// How one attempt at a report ended.
enum class UploadOutcome {
  done,       // the backend has accepted it
  retry,      // try again after the backoff
  permanent,  // the backend will never accept it
};

// "job_<unix ms>_<counter in lowercase hex>": the counter is process-wide and
// counts every identifier made, so two made in one millisecond differ.
std::string make_upload_job_id(int64_t unix_ms);

// The wait after the `attempts`-th failure: `unit_ms` doubled `attempts`
// times, with `attempts` held to 1..8 (2, 4, ... 256 units, then 256 for
// ever).
int64_t upload_retry_delay_ms(int32_t attempts, int64_t unit_ms);

}  // namespace features::stt_uploader
