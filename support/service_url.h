#pragma once
// Where a vendor's service is reached, when the environment names another
// address than the built-in one (a stand-in on this machine, a test
// deployment). Traffic in the clear is allowed to this machine only.

#include <string>
#include <string_view>

namespace support {

// True for http:// and ws:// URLs whose authority is exactly localhost or
// 127.0.0.1 with an optional numeric port (no user part), so that
// look-alikes such as localhost.example or localhost@example fail.
bool is_loopback_plain_url(std::string_view url);

// True for https:// URLs, and for http:// URLs that pass
// `is_loopback_plain_url`: the addresses the program sends anything to
// that a page or the user chose.
bool is_https_or_loopback_http_url(std::string_view url);

// A configured base URL as paths are joined to it: without the white space
// at either end and without trailing slashes, so "http://host:1/" and
// "http://host:1" reach the same "/v1/..." address. Empty when nothing but
// white space and slashes was configured: no service.
std::string service_base_url(std::string_view configured);

// The value of environment variable `variable` without trailing slashes,
// or `fallback` when it is unset or empty. A value in the clear (http, ws)
// to another host, or with another scheme than http, https, ws and wss, is
// refused with a log line and `fallback` is used.
std::string service_base_url_from_environment(const char* variable, const std::string& fallback);

// The chat-completions vendor's API base URL: ONDRIX_CHAT_COMPLETIONS_URL
// under the rules above, else the vendor's public host. Paths such as
// "/v1/chat/completions" are appended by the callers.
std::string chat_completions_base_url();

}  // namespace support
