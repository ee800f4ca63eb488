/*
 * Each of the 12 characters is drawn on its own from 0-15 and mapped through the digit table,
 * giving 16^12 possible ids.
 */
#include "support/request_id.h"

#include <random>

namespace support {

std::string generate_request_id() {
  thread_local std::mt19937 engine{std::random_device{}()};
  static constexpr char kDigits[] = "0123456789abcdef";
  std::uniform_int_distribution<int> digit(0, 15);
  std::string id(12, '0');
  for (char& c : id) c = kDigits[digit(engine)];
  return id;
}

}  // namespace support
