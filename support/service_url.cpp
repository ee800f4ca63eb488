/*
 * Classifies URLs by scheme and host and builds base URLs from configuration or the environment;
 * the environment path accepts secure schemes outright and plain ones only through the loopback
 * check.
 */
#include "support/service_url.h"

#include <algorithm>
#include <cctype>

#include "os/environment.h"
#include "os/system_log.h"
#include "support/text_utils.h"

namespace support {

namespace {

bool starts_with(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && text.compare(0, prefix.size(), prefix) == 0;
}

}  // namespace

bool is_loopback_plain_url(std::string_view url) {
  std::string_view rest;
  if (starts_with(url, "http://")) {
    rest = url.substr(7);
  } else if (starts_with(url, "ws://")) {
    rest = url.substr(5);
  } else {
    return false;
  }
  const std::string_view authority = rest.substr(0, std::min(rest.find_first_of("/?#"), rest.size()));
  const size_t colon = authority.find(':');
  const std::string_view host = authority.substr(0, colon);
  // An exact comparison, so "localhost.example" or "user@localhost" matches neither name and fails
  // here.
  if (host != "localhost" && host != "127.0.0.1") return false;
  if (colon == std::string_view::npos) return true;
  const std::string_view port = authority.substr(colon + 1);
  // A colon must be followed by digits only; "localhost:" with no port fails.
  return !port.empty() && std::all_of(port.begin(), port.end(), [](unsigned char c) { return std::isdigit(c); });
}

bool is_https_or_loopback_http_url(std::string_view url) {
  return starts_with(url, "https://") || (starts_with(url, "http://") && is_loopback_plain_url(url));
}

std::string service_base_url(std::string_view configured) {
  std::string_view base = trim_ascii_space(configured);
  while (!base.empty() && base.back() == '/') base.remove_suffix(1);
  return std::string(base);
}

std::string service_base_url_from_environment(const char* variable, const std::string& fallback) {
  std::string value = os::environment_variable(variable);
  while (!value.empty() && value.back() == '/') value.pop_back();
  // Slashes are dropped before this check, so a value of only slashes falls back too.
  if (value.empty()) return fallback;
  const bool secure = starts_with(value, "https://") || starts_with(value, "wss://");
  if (!secure && !is_loopback_plain_url(value)) {
    os::system_log("[Config] ", variable, " ignored: only https or wss, or http or ws to this machine, are allowed");
    return fallback;
  }
  return value;
}

std::string chat_completions_base_url() {
  return service_base_url_from_environment("ONDRIX_CHAT_COMPLETIONS_URL", "https://api.cerebras.ai");
}

}  // namespace support
