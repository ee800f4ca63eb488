/*
 * Cuts the message at the first "; last read" and keeps it whole when that marker is absent.
 */
#include "support/parse_error_text.h"

namespace support {

std::string parse_error_without_excerpt(std::string_view message) {
  const auto excerpt = message.find("; last read");
  return std::string(excerpt == std::string_view::npos ? message : message.substr(0, excerpt));
}

}  // namespace support
