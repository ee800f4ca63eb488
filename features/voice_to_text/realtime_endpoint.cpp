/*
 * Checks the configured realtime host and builds the stream URL on it. resolve_realtime_base
 * parses the override with os::url and refuses anything beyond scheme, host and port, or plain ws
 * off this machine. It then returns the text with its scheme lowercased. realtime_stream_url
 * appends the fixed path and query.
 */
#include "features/voice_to_text/realtime_endpoint.h"

#include <cctype>

#include "os/url.h"

namespace zunt::mac::vtt_detail {

namespace {

std::string lower(std::string_view text) {
  std::string out(text);
  // The unsigned char cast keeps std::tolower defined for bytes above 127.
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

bool is_loopback_host(const std::string& host) {
  const std::string name = lower(host);
  if (name == "localhost" || name == "[::1]") return true;
  // 127.0.0.0/8, written as four decimal numbers.
  if (!name.starts_with("127.")) return false;
  int dots = 0;
  for (char c : name) {
    if (c == '.') {
      ++dots;
    } else if (std::isdigit(static_cast<unsigned char>(c)) == 0) {
      return false;
    }
  }
  return dots == 3 && name.back() != '.';
}

}  // namespace

std::optional<std::string> resolve_realtime_base(std::string_view configured, std::string* why) {
  auto refuse = [why](const char* reason) -> std::optional<std::string> {
    if (why != nullptr) *why = reason;
    return std::nullopt;
  };
  // An empty value is not parsed at all.
  if (configured.empty()) return std::string(kDefaultRealtimeBase);
  std::string_view text = configured;
  // Only one trailing "/" is dropped.
  if (text.ends_with('/')) text.remove_suffix(1);
  const auto parts = os::url::parse(text);
  if (!parts || !parts->host || parts->host->empty()) return refuse("not_a_url_with_host");
  const std::string scheme = lower(parts->scheme);
  if (scheme != "ws" && scheme != "wss") return refuse("scheme_not_ws_or_wss");
  // Checked on the whole text, so an '@' anywhere is refused, not only in a parsed user-info part.
  if (text.find('@') != std::string_view::npos) return refuse("user_info_not_allowed");
  if (!parts->path.empty() || parts->query || text.find('#') != std::string_view::npos) {
    return refuse("only_scheme_host_and_port_allowed");
  }
  if (scheme == "ws" && !is_loopback_host(*parts->host)) return refuse("ws_only_for_loopback_host");
  return scheme + std::string(text.substr(parts->scheme.size()));
}

std::string realtime_stream_url(const std::string& base, const std::string& token, const std::string& language) {
  using os::url::percent_encode_path_segment;
  std::string url = base + kRealtimeStreamPath +
                    "?model_id=scribe_v2_realtime&audio_format=pcm_16000&commit_strategy=manual&token=" +
                    percent_encode_path_segment(token);
  // With an empty language, language_code is left off.
  if (!language.empty()) url += "&language_code=" + percent_encode_path_segment(language);
  return url;
}

}  // namespace zunt::mac::vtt_detail
