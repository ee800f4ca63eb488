/*
 * Opens network paths ahead of a dictation. It sends a GET to each warm-up URL, with a 3 s
 * time-out, and ignores the answers. The URLs are the speech vendor's root, the chat completions
 * root when CEREBRAS_API_KEY is set, and the health paths of the backend and commands URLs when
 * they are given. begin_warmup admits one run at a time, until end_warmup is called.
 */
#include "features/voice_to_text/network_warmup.h"

#include <atomic>

#include "os/environment.h"
#include "support/http_client.h"
#include "support/service_url.h"

namespace zunt::mac::vtt_detail {

namespace {

constexpr double kWarmupTimeoutSeconds = 3.0;

std::atomic<bool> g_keepalive_in_progress{false};

}  // namespace

std::string speech_vendor_api_url() {
  return support::service_base_url_from_environment("ONDRIX_SPEECH_VENDOR_API_URL", "https://api.elevenlabs.io");
}

std::vector<std::string> warmup_urls(const std::optional<std::string>& backend_url,
                                     const std::optional<std::string>& commands_url) {
  std::vector<std::string> urls = {speech_vendor_api_url() + "/"};
  if (!os::environment_variable("CEREBRAS_API_KEY").empty()) urls.push_back(support::chat_completions_base_url() + "/");
  if (backend_url && !backend_url->empty()) urls.push_back(*backend_url + "/health");
  if (commands_url && !commands_url->empty()) urls.push_back(*commands_url + "/health");
  return urls;
}

// exchange returns the old flag, so only the caller that found it clear gets true.
bool begin_warmup() { return !g_keepalive_in_progress.exchange(true); }

void end_warmup() { g_keepalive_in_progress = false; }

void run_warmup(const HttpClient& client, const std::vector<std::string>& urls) {
  const HttpClient::Headers headers = {{"Accept", "application/json"}};
  for (const auto& url : urls) client.get(url, headers, kWarmupTimeoutSeconds);
}

}  // namespace zunt::mac::vtt_detail
