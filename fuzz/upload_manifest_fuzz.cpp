// Any text as a manifest left in the upload queue's folder: read as a start
// reads it; a job it yields is written back as the queue writes it, and that
// text must read back to the same job.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "features/voice_to_text/upload_manifest.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace up = features::stt_uploader;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const up::ManifestRead read = up::read_upload_manifest(text, "job_1_0", 1733702400000);
  if (read.entry && !read.error.empty()) __builtin_trap();
  if (!read.entry) return 0;
  if (read.entry->job.transcript.empty() || read.entry->attempts < 0 || read.entry->next_attempt_ms < 1) {
    __builtin_trap();
  }
  const std::string written = up::upload_manifest_text(*read.entry);
  const up::ManifestRead again = up::read_upload_manifest(written, "job_1_0", 1);
  if (!again.entry || up::upload_manifest_text(*again.entry) != written) __builtin_trap();
  return 0;
}
