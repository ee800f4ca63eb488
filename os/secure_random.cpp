/*
 * Fills a buffer from getrandom, looping because one call may return fewer bytes than asked and
 * retrying when a signal interrupts it.
 */
#include "os/secure_random.h"

#include <sys/random.h>

#include <cerrno>
#include <cstdint>

namespace os {

bool secure_random_bytes(void* out, std::size_t size) {
  auto* p = static_cast<std::uint8_t*>(out);
  while (size > 0) {
    ssize_t n = ::getrandom(p, size, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    p += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace os
