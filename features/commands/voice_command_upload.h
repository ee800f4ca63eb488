#pragma once
// The spoken command's audio to text: one upload of the recording as a WAV
// file to the speech-to-text service (POST <backend>/v1/stt/transcribe,
// multipart/form-data with the single part "file", "command.wav",
// audio/wav), and the transcript read from its answer.
//
// The request carries the account session token as bearer, the HTTP
// client's session token as "X-ZUNT-TOKEN" and, while `privacy.noStorage`
// is on, "X-ZUNT-NO-STORE: 1", so that the service keeps nothing of the
// recording. A 401 refreshes the account session once and sends again.
//
// Blocks the calling thread for the exchange (up to two requests of 60 s).
// Every failure gives an empty transcript and is logged once, "[SelectCommand] ...".

#include <cstdint>
#include <string>
#include <vector>

namespace zunt::mac {
class SettingsStore;
class EntitlementsClient;
class HttpClient;
}  // namespace zunt::mac

namespace features::select_command {

// `pcm`: 16-bit signed little-endian mono samples at 16 kHz.
std::string transcribe_voice_command(const zunt::mac::SettingsStore& settings,
                                     zunt::mac::EntitlementsClient& entitlements, const zunt::mac::HttpClient& http,
                                     const std::vector<std::uint8_t>& pcm);

// The whole multipart body around `wav`, closing line included.
std::vector<std::uint8_t> voice_command_upload_body(const std::string& boundary, const std::vector<std::uint8_t>& wav);

// The transcript of a 2xx answer: "text" when it is a string, else
// "transcript" when that is, trimmed of C-locale white space; "" for
// anything else (logged when the body is not JSON).
std::string transcript_of_answer(const std::string& body);

}  // namespace features::select_command
