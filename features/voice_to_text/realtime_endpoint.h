#pragma once
// Where the realtime speech-to-text socket connects: the vendor's public
// host, or the one ONDRIX_STT_REALTIME_URL names (scheme, host and port),
// and the stream's address on it.

#include <optional>
#include <string>
#include <string_view>

namespace zunt::mac::vtt_detail {

inline constexpr const char* kRealtimeUrlVariable = "ONDRIX_STT_REALTIME_URL";
inline constexpr const char* kDefaultRealtimeBase = "wss://api.elevenlabs.io";
inline constexpr const char* kRealtimeStreamPath = "/v1/speech-to-text/realtime";

// `configured` as "scheme://host[:port]" (a trailing "/" dropped); an empty
// one gives the default host. nullopt, with `why` set, for anything else:
// another scheme, user info, a path, query or fragment, and plain ws to a
// host that is not this machine (the token and the user's speech would
// cross the network in the clear).
std::optional<std::string> resolve_realtime_base(std::string_view configured, std::string* why);

// The stream's URL on `base` for one single-use token; the language is
// asked for only when one is given.
std::string realtime_stream_url(const std::string& base, const std::string& token, const std::string& language);

}  // namespace zunt::mac::vtt_detail
