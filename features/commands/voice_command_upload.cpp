/*
 * Turns recorded PCM into a transcript with one multipart upload. transcribe_voice_command wraps
 * the PCM in a WAV header and gathers the backend URL, the account token and a fresh boundary. It
 * builds the body with voice_command_upload_body and posts it, retrying once with a refetched
 * token on 401. A 2xx body goes to transcript_of_answer. Each early exit logs a line and returns
 * "".
 */
#include "features/commands/voice_command_upload.h"

#include <string_view>

#include "features/shared/wav_file.h"
#include "os/json_intake.h"
#include "os/system_log.h"
#include "os/uuid.h"
#include "postprocess/output_sanitizer.h"
#include "support/entitlements_client.h"
#include "support/http_client.h"
#include "support/settings_store.h"

namespace features::select_command {
namespace {

// The sample rate written into the WAV header; it must equal the capture's 16 kHz, or the service
// would hear the audio at the wrong speed.
constexpr int kSampleRate = 16000;

void append(std::vector<std::uint8_t>& body, std::string_view text) { body.insert(body.end(), text.begin(), text.end()); }

}  // namespace

std::vector<std::uint8_t> voice_command_upload_body(const std::string& boundary, const std::vector<std::uint8_t>& wav) {
  std::vector<std::uint8_t> body;
  // The fixed text around the WAV, not counting the two boundaries, is 108 bytes, so 160 bytes
  // leave room and the vector is filled without regrowing.
  body.reserve(wav.size() + 2 * boundary.size() + 160);
  append(body, "--" + boundary + "\r\n");
  append(body, "Content-Disposition: form-data; name=\"file\"; filename=\"command.wav\"\r\n");
  append(body, "Content-Type: audio/wav\r\n\r\n");
  body.insert(body.end(), wav.begin(), wav.end());
  // The CRLF ends the file part; the boundary with two trailing dashes closes the whole body.
  append(body, "\r\n--" + boundary + "--\r\n");
  return body;
}

std::string transcript_of_answer(const std::string& body) {
  // The body comes from the network and is parsed as untrusted; the parse error is escaped before
  // it is logged.
  const os::JsonIntake parsed = os::parse_untrusted_json(body);
  if (!parsed.ok()) {
    os::system_log("[SelectCommand] STT response parse error: ", os::escape_for_log(parsed.error));
    return {};
  }
  // A JSON array or scalar body gives "" without a log line.
  if (!parsed.value.is_object()) return {};
  // "text" is tried first; a "text" that is not a string falls through to "transcript".
  for (const char* key : {"text", "transcript"}) {
    const auto found = parsed.value.find(key);
    if (found != parsed.value.end() && found->is_string()) return zunt::trim_copy(found->get<std::string>());
  }
  return {};
}

std::string transcribe_voice_command(const zunt::mac::SettingsStore& settings,
                                     zunt::mac::EntitlementsClient& entitlements, const zunt::mac::HttpClient& http,
                                     const std::vector<std::uint8_t>& pcm) {
  const std::vector<std::uint8_t> wav = zunt::mac::vtt_detail::pcm16_wav_bytes(pcm, kSampleRate, 1);
  const std::optional<std::string> base_url = entitlements.get_backend_url();
  if (!base_url) {
    os::system_log("[SelectCommand] no backend URL configured");
    return {};
  }
  const std::string token = entitlements.get_entitlement_jwt();
  if (token.empty()) {
    os::system_log("[SelectCommand] no JWT available");
    return {};
  }
  // A fresh boundary is made for each request; an empty one is refused, since the delimiters would
  // shrink to bare dashes.
  const std::string boundary = os::make_uuid_string();
  if (boundary.empty()) {
    os::system_log("[SelectCommand] no multipart boundary could be made");
    return {};
  }
  const std::vector<std::uint8_t> body = voice_command_upload_body(boundary, wav);
  zunt::mac::HttpClient::Headers headers = {
      {"Content-Type", "multipart/form-data; boundary=" + boundary},
      {"Accept", "application/json"},
      {"Authorization", "Bearer " + token},
      {"X-ZUNT-TOKEN", http.session_token()},
  };
  // The no-store header is sent only when the setting is true; a missing setting counts as false.
  if (settings.get_bool("privacy.noStorage", false)) headers["X-ZUNT-NO-STORE"] = "1";
  const std::string url = *base_url + "/v1/stt/transcribe";

  zunt::mac::HttpResponse response = http.post_bytes(url, body, headers);
  // There is at most one retry, and the second response is final whatever its status. The fresh
  // token is stored, so later requests use it. A failed or empty refetch leaves the 401 in place,
  // which is logged as a failure below.
  if (response.status_code == 401) {
    if (const std::optional<std::string> fresh = entitlements.fetch_entitlement_jwt(); fresh && !fresh->empty()) {
      entitlements.set_entitlement_jwt(*fresh);
      headers["Authorization"] = "Bearer " + *fresh;
      response = http.post_bytes(url, body, headers);
    }
  }
  // Any status outside 200-299, redirects included, is logged and gives "".
  if (response.status_code < 200 || response.status_code > 299) {
    os::system_log("[SelectCommand] STT request failed (HTTP ", response.status_code, ")");
    return {};
  }
  return transcript_of_answer(response.body);
}

}  // namespace features::select_command
