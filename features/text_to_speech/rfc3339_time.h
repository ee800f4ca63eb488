#pragma once
// Time stamps of the text-to-speech service's replies (token expiries), in
// the internet date-time form: 2025-06-01T12:30:05.25Z,
// 2025-06-01T14:30:05+02:00.

#include <chrono>
#include <string_view>

namespace zunt::mac::tts_detail {

using TtsTimePoint = std::chrono::sys_time<std::chrono::microseconds>;

// The instant `text` names. Accepted: a full date, "T" (or "t" or one
// blank), a full time, an optional fraction of any length (kept to the
// microsecond, the rest truncated), and a zone: "Z" ("z"), "+hh:mm" or
// "-hh:mm", whose offset is taken off to reach UTC; a text without a zone is
// read as UTC. A second of 60 (a leap second) counts as the next second's
// start. Anything else, out-of-range fields and trailing text included,
// gives the clock's epoch.
TtsTimePoint parse_iso8601(std::string_view text);

}  // namespace zunt::mac::tts_detail
