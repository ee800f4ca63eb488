#include "support/logging.h"

#include <iostream>
#include <mutex>

#include "support/settings_manager.h"

namespace support::logging {
namespace {

std::mutex g_log_mutex;

constexpr const char* kLevelNames[] = {"DEBUG", "INFO", "WARN", "ERROR"};

}  // namespace

bool should_log(Level level) {
  switch (level) {
    case Level::WARN:
    case Level::ERROR:
      return true;
    case Level::INFO:
      return support::get_support_logging_enabled();
    default:
      return false;
  }
}

void write(Level level, const char* tag, const std::string& message) {
  if (message.empty()) return;
  const int value = static_cast<int>(level);
  std::lock_guard<std::mutex> guard(g_log_mutex);
  std::ostream& out = (level == Level::WARN || level == Level::ERROR) ? std::cerr : std::cout;
  out << '[' << ((value >= 0 && value <= 3) ? kLevelNames[value] : "INFO") << ']';
  if (tag != nullptr && *tag != '\0') out << '[' << tag << ']';
  out << ' ' << message << std::endl;
}

bool is_debug_build() { return false; }

}  // namespace support::logging
