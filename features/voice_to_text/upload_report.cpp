/*
 * Builds the report the backend receives, either as a multipart form carrying the WAV as a file
 * part or as a JSON object, and classifies the answer. Both bodies always carry transcript,
 * audio_ms and provider (a fixed default when empty). They add model_id and language only when
 * set, and latency_ms only when positive. A 2xx is done only when its body is a JSON object with
 * queued true. Any other 2xx, no status, 401 and transient statuses retry, and every other status
 * is permanent.
 */
#include "features/voice_to_text/upload_report.h"

#include <array>
#include <charconv>

#include <nlohmann/json.hpp>

#include "os/json_intake.h"
#include "os/system_log.h"
#include "support/http_status.h"

namespace features::stt_uploader {
namespace {

constexpr std::string_view kCrlf = "\r\n";
constexpr const char* kDefaultProvider = "elevenlabs";

std::string provider_of(const SttUploadJob& job) { return job.provider.empty() ? kDefaultProvider : job.provider; }

// Besides the transient statuses: no response at all, and an account token
// that expired while the report waited (the next attempt sends a fresh one).
bool is_retryable_status(int32_t status) {
  return status == 0 || status == 401 || support::is_transient_http_status(status);
}

UploadOutcome judge_accepted_body(const std::string& body, std::string_view label) {
  if (body.empty()) {
    os::system_log("[STT Upload] ", label, " returned empty body, retrying");
    return UploadOutcome::retry;
  }
  const os::JsonIntake answer = os::parse_untrusted_json(body);
  if (!answer.ok()) {
    os::system_log("[STT Upload] ", label, " response parse failed, retrying: ", os::escape_for_log(answer.error));
    return UploadOutcome::retry;
  }
  const nlohmann::json* queued = nullptr;
  if (answer.value.is_object()) {
    // queued must be a JSON boolean: the string "true" or the number 1 counts as missing and
    // retries.
    if (const auto found = answer.value.find("queued"); found != answer.value.end() && found->is_boolean()) {
      queued = &*found;
    }
  }
  if (queued == nullptr) {
    os::system_log("[STT Upload] ", label, " response missing queued flag, retrying");
    return UploadOutcome::retry;
  }
  if (!queued->get<bool>()) {
    os::system_log("[STT Upload] ", label, " accepted request but queue is full, retrying");
    return UploadOutcome::retry;
  }
  return UploadOutcome::done;
}

}  // namespace

// Each part is a boundary line, a Content-Disposition header, a blank line and the value, each
// ending in CRLF.
void append_form_field(std::string& body, std::string_view boundary, std::string_view name, std::string_view value) {
  body.append("--").append(boundary).append(kCrlf);
  body.append("Content-Disposition: form-data; name=\"").append(name).append("\"").append(kCrlf).append(kCrlf);
  body.append(value).append(kCrlf);
}

std::string upload_file_name(const std::string& audio_path) {
  // Keeps what follows the last / or \, e.g. "/rec/a.wav" gives "a.wav"; an empty path, or one
  // ending in a separator, gives "audio.wav".
  const auto separator = audio_path.find_last_of("/\\");
  std::string name = separator == std::string::npos ? audio_path : audio_path.substr(separator + 1);
  if (name.empty()) return "audio.wav";
  for (char& c : name) {
    // A quote or line break would end the quoted filename or the header line, so each becomes an
    // underscore.
    if (c == '"' || c == '\r' || c == '\n') c = '_';
  }
  return name;
}

std::string multipart_boundary(uint64_t nonce) {
  std::array<char, 16> hex{};
  // 16 characters hold any uint64_t in hex; e.g. nonce 255 gives "----zunt-stt-ff".
  const auto end = std::to_chars(hex.data(), hex.data() + hex.size(), nonce, 16).ptr;
  return "----zunt-stt-" + std::string(hex.data(), end);
}

std::string multipart_report_body(const SttUploadJob& job, const std::vector<uint8_t>& audio,
                                  std::string_view boundary) {
  std::string body;
  // Reserves room for the audio, the transcript and the part headers around them, so the appends
  // need not reallocate.
  body.reserve(audio.size() + job.transcript.size() + 1024);
  append_form_field(body, boundary, "transcript", job.transcript);
  append_form_field(body, boundary, "audio_ms", std::to_string(job.audio_ms));
  append_form_field(body, boundary, "provider", provider_of(job));
  if (!job.model_id.empty()) append_form_field(body, boundary, "model_id", job.model_id);
  if (!job.language.empty()) append_form_field(body, boundary, "language", job.language);
  if (job.latency_ms >= 1) append_form_field(body, boundary, "latency_ms", std::to_string(job.latency_ms));
  body.append("--").append(boundary).append(kCrlf);
  body.append("Content-Disposition: form-data; name=\"audio_file\"; filename=\"")
      .append(upload_file_name(job.audio_path))
      .append("\"")
      .append(kCrlf);
  body.append("Content-Type: audio/wav").append(kCrlf).append(kCrlf);
  // Raw bytes follow the blank line; empty audio gives an empty file part.
  body.append(reinterpret_cast<const char*>(audio.data()), audio.size()).append(kCrlf);
  body.append("--").append(boundary).append("--").append(kCrlf);
  return body;
}

std::string json_report_body(const SttUploadJob& job) {
  nlohmann::json report = {{"transcript", job.transcript}, {"audio_ms", job.audio_ms}, {"provider", provider_of(job)}};
  if (!job.model_id.empty()) report["model_id"] = job.model_id;
  if (!job.language.empty()) report["language"] = job.language;
  if (job.latency_ms >= 1) report["latency_ms"] = job.latency_ms;
  // Compact output; invalid UTF-8 is replaced rather than making dump throw.
  return report.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

UploadOutcome classify_upload_response(int32_t status, const std::string& body, std::string_view label) {
  // A 2xx alone is not success: the body must confirm that the report was queued.
  if (status >= 200 && status <= 299) return judge_accepted_body(body, label);
  if (is_retryable_status(status)) {
    os::system_log("[STT Upload] ", label, " retryable failure (HTTP ", status, ")");
    return UploadOutcome::retry;
  }
  os::system_log("[STT Upload] ", label, " permanent failure (HTTP ", status, ")");
  return UploadOutcome::permanent;
}

}  // namespace features::stt_uploader
