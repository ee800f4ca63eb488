#pragma once
// The two forms of a transcription report and how the backend's answer is
// judged. No I/O: the sender puts these on the wire.
//
// The multipart report (POST <backend>/v1/transcription/complete) carries the
// text fields "transcript", "audio_ms", "provider", then "model_id",
// "language" and "latency_ms" when they have a value, then the recording as
// the part "audio_file" (Content-Type audio/wav), each part framed by the
// boundary with CRLF line ends. The JSON report (POST
// <backend>/v1/transcription/complete/json) carries the same fields as one
// compact object.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "features/voice_to_text/upload_job.h"

namespace features::stt_uploader {

// "--<boundary>\r\nContent-Disposition: form-data; name=\"<name>\"\r\n\r\n<value>\r\n"
void append_form_field(std::string& body, std::string_view boundary, std::string_view name, std::string_view value);

// The name the recording is sent under: what follows the last '/' or '\\'
// of `audio_path` (the whole path without either), "audio.wav" when nothing
// follows it. Quotes and line breaks, which would end the header it stands
// in, become '_'.
std::string upload_file_name(const std::string& audio_path);

// "----zunt-stt-<hex>" from a number that differs between requests.
std::string multipart_boundary(uint64_t nonce);

// The whole multipart body, closing line included.
std::string multipart_report_body(const SttUploadJob& job, const std::vector<uint8_t>& audio,
                                  std::string_view boundary);

// The JSON report's body.
std::string json_report_body(const SttUploadJob& job);

// What an answer means. `status` 0 is no answer at all. Any 2xx answer is
// judged by its body: an object whose "queued" is true is done; an empty
// body, a body that is not JSON, "queued" false, missing or not a boolean
// are retried. 401, 408, 425, 429, 500, 502, 503 and 504 are retried too;
// every other status is permanent. Each outcome but done is logged once,
// "[STT Upload] <label> ...".
UploadOutcome classify_upload_response(int32_t status, const std::string& body, std::string_view label);

}  // namespace features::stt_uploader
