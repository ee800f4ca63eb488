#pragma once
// Keeps the network paths of a dictation warm: a few small requests to the
// hosts a dictation is about to reach, so that their connections (name
// lookup, TLS) are ready when the user speaks. One warm-up at a time in the
// process.

#include <optional>
#include <string>
#include <vector>

namespace zunt::mac {
class HttpClient;
}

namespace zunt::mac::vtt_detail {

// What a warm-up requests, in order: the root of the speech vendor's API
// (ONDRIX_SPEECH_VENDOR_API_URL), the chat-completions vendor's
// (ONDRIX_CHAT_COMPLETIONS_URL, only with CEREBRAS_API_KEY set), and the
// health paths of the backend and the commands service.
std::vector<std::string> warmup_urls(const std::optional<std::string>& backend_url,
                                     const std::optional<std::string>& commands_url);

// Claims the process's one warm-up; false while another runs. The claimer
// ends it with `end_warmup`.
bool begin_warmup();
void end_warmup();

// GETs each URL with 3 s and ignores the answers. Blocking.
void run_warmup(const HttpClient& client, const std::vector<std::string>& urls);

std::string speech_vendor_api_url();

}  // namespace zunt::mac::vtt_detail
