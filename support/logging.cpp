/*
 * Decides per level whether a line is wanted, then formats and routes it; the INFO decision reads
 * the support-logging setting on every call.
 */
#include "support/logging.h"

#include "os/system_log.h"
#include "support/settings_manager.h"

namespace support::logging {
namespace {

constexpr const char* kLevelNames[] = {"DEBUG", "INFO", "WARN", "ERROR"};

}  // namespace

bool should_log(Level level) {
  switch (level) {
    case Level::WARN:
    case Level::ERROR:
      return true;
    case Level::INFO:
      // Read anew on each call, so switching the setting takes effect with the next INFO line.
      return support::get_support_logging_enabled();
    default:
      return false;
  }
}

void write(Level level, const char* tag, const std::string& message) {
  if (message.empty()) return;
  const int value = static_cast<int>(level);
  std::string line = "[";
  // A level value outside 0-3, reachable only through a cast, is labelled INFO.
  line += (value >= 0 && value <= 3) ? kLevelNames[value] : "INFO";
  line += ']';
  if (tag != nullptr && *tag != '\0') line.append("[").append(tag).append("]");
  line += ' ';
  line += message;
  const auto stream =
      (level == Level::WARN || level == Level::ERROR) ? os::LogStream::standard_error : os::LogStream::standard_output;
  os::write_log_line(stream, line);
}

bool is_debug_build() { return false; }

}  // namespace support::logging
