/*
 * Sends one transcription report. `send` first checks the backend URL and the account token, then
 * reads the recording with `read_recording` and posts the multipart report. It falls back to the
 * JSON report when the job is no-store, has no recording path, the recording is unusable, or the
 * multipart answer is permanent. Every post goes through `post_with_retry`, which exchanges the
 * token once on a 401. Every answer is judged by `classify_upload_response`. The stopping flag is
 * checked before the token is fetched and before each post or exchange.
 */
#include "features/voice_to_text/upload_sender.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <vector>

#include "features/voice_to_text/upload_report.h"
#include "features/shared/wav_file.h"
#include "os/system_log.h"
#include "support/entitlements_client.h"

namespace features::stt_uploader {
namespace {

constexpr const char* kMultipartLabel = "Multipart /v1/transcription/complete";
constexpr const char* kJsonLabel = "JSON /v1/transcription/complete/json";

struct AudioRead {
  std::optional<std::vector<uint8_t>> bytes;
  int64_t size = 0;  // as the file system reported it; 0 when unknown
};

// The whole recording: a regular file (never through a link) of 1 byte to
// kMaxUploadAudioBytes, read completely.
AudioRead read_recording(const std::string& path) {
  AudioRead read;
  // O_NOFOLLOW makes the open fail on a symbolic link, so a link is never read; a failed open
  // returns size 0 and no bytes.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return read;
  struct stat info {};
  // Size stays 0 when fstat fails or the path is not a regular file (a directory, say), so the
  // range check below rejects it.
  if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode)) read.size = info.st_size;
  // A 0-byte file, or one of 104857601 bytes, is never read, but its size is kept so that `send`
  // can tell "too large" from "unreadable".
  if (read.size >= 1 && read.size <= kMaxUploadAudioBytes) {
    std::vector<uint8_t> bytes(static_cast<std::size_t>(read.size));
    std::size_t got = 0;
    while (got < bytes.size()) {
      const ssize_t n = ::read(fd, bytes.data() + got, bytes.size() - got);
      // Only EINTR is retried; end of file before the reported size (the file shrank) or any other
      // error ends the loop.
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      got += static_cast<std::size_t>(n);
    }
    // A short read leaves `bytes` empty, which `send` treats as unreadable.
    if (got == bytes.size()) read.bytes = std::move(bytes);
  }
  ::close(fd);
  return read;
}

// Serves only as the boundary's nonce: a value that grows between calls.
uint64_t steady_nanoseconds() {
  return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                   std::chrono::steady_clock::now().time_since_epoch())
                                   .count());
}

}  // namespace

UploadOutcome UploadSender::send(const SttUploadJob& job) const {
  const std::optional<std::string> backend = entitlements_.get_backend_url();
  if (!backend || backend->empty()) {
    os::system_log("[STT Upload] Backend URL not configured, will retry");
    return UploadOutcome::retry;
  }
  // The token may need an exchange with the accounts service.
  if (stopping_.load()) return UploadOutcome::retry;
  const std::string jwt = entitlements_.get_entitlement_jwt();
  if (jwt.empty()) {
    os::system_log("[STT Upload] Entitlement token not available, will retry");
    return UploadOutcome::retry;
  }

  // A no-store recording is removed and never uploaded; only its JSON report goes.
  if (job.no_store) {
    zunt::mac::vtt_detail::remove_file_if_exists(job.audio_path);
    return send_json_report(*backend, job, jwt);
  }
  if (job.audio_path.empty()) return send_json_report(*backend, job, jwt);

  const AudioRead audio = read_recording(job.audio_path);
  if (!audio.bytes) {
    if (audio.size > kMaxUploadAudioBytes) {
      os::system_log("[STT Upload] Audio file too large (", audio.size, " bytes), using JSON fallback");
    } else {
      os::system_log("[STT Upload] Failed to read audio file, using JSON fallback");
    }
    zunt::mac::vtt_detail::remove_file_if_exists(job.audio_path);
    return send_json_report(*backend, job, jwt);
  }
  const UploadOutcome multipart = send_multipart_report(*backend, job, *audio.bytes, jwt);
  // Done and retry are returned as they are; only a permanent multipart answer falls back to JSON,
  // whose answer is then final.
  if (multipart != UploadOutcome::permanent) return multipart;
  return send_json_report(*backend, job, jwt);
}

UploadOutcome UploadSender::send_json_report(const std::string& backend, const SttUploadJob& job,
                                             const std::string& jwt) const {
  zunt::mac::HttpClient::Headers headers = {
      {"Content-Type", "application/json"}, {"Accept", "application/json"}, {"Authorization", "Bearer " + jwt}};
  if (job.no_store) headers["X-ZUNT-NO-STORE"] = "1";
  const auto response =
      post_with_retry(backend + "/v1/transcription/complete/json", json_report_body(job), std::move(headers));
  return classify_upload_response(response.status_code, response.body, kJsonLabel);
}

UploadOutcome UploadSender::send_multipart_report(const std::string& backend, const SttUploadJob& job,
                                                  const std::vector<uint8_t>& audio, const std::string& jwt) const {
  const std::string boundary = multipart_boundary(steady_nanoseconds());
  zunt::mac::HttpClient::Headers headers = {{"Content-Type", "multipart/form-data; boundary=" + boundary},
                                            {"Accept", "application/json"},
                                            {"Authorization", "Bearer " + jwt}};
  const auto response = post_with_retry(backend + "/v1/transcription/complete",
                                        multipart_report_body(job, audio, boundary), std::move(headers));
  return classify_upload_response(response.status_code, response.body, kMultipartLabel);
}

zunt::mac::HttpResponse UploadSender::post_with_retry(const std::string& url, const std::string& body,
                                                      zunt::mac::HttpClient::Headers headers) const {
  // Read once per call, so a retried post uses the same timeout: 5000 ms gives 5.0 s.
  const double timeout_seconds = static_cast<double>(request_timeout_ms_.load()) / 1000.0;
  if (stopping_.load()) return {};
  zunt::mac::HttpResponse response = http_.post(url, body, headers, timeout_seconds);
  // Only a 401 triggers the token exchange, and not once stopping is set.
  if (response.status_code != 401 || stopping_.load()) return response;
  const std::optional<std::string> fresh = entitlements_.fetch_entitlement_jwt();
  // A failed or empty exchange returns the original 401, which the classifier retries.
  if (!fresh || fresh->empty() || stopping_.load()) return response;
  // Stored so that later requests start with the new token.
  entitlements_.set_entitlement_jwt(*fresh);
  headers["Authorization"] = "Bearer " + *fresh;
  // This second answer is final, even another 401.
  return http_.post(url, body, headers, timeout_seconds);
}

}  // namespace features::stt_uploader
