#pragma once
// The support layer's line logger.
//
// Lines look like "[WARN][VoiceToText] message". WARN and ERROR always go to
// standard error; INFO goes to standard output only while support logging is
// switched on (environment or settings, asked afresh each time); DEBUG is
// never wanted. Callers ask `should_log` before building a message.

#include <string>

namespace support::logging {

enum class Level : int { DEBUG = 0, INFO = 1, WARN = 2, ERROR = 3 };

bool should_log(Level level);

// Writes one whole line, whatever the level; an empty message writes nothing.
// A null or empty tag leaves the tag brackets out.
void write(Level level, const char* tag, const std::string& message);

bool is_debug_build();

}  // namespace support::logging
