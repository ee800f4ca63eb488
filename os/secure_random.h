#pragma once
// Bytes from the system's cryptographically secure random source, for
// secrets such as session tokens.

#include <cstddef>

namespace os {

// Fills `size` bytes at `out`. False (and `out` unspecified) only when the
// system's source cannot be read at all.
bool secure_random_bytes(void* out, std::size_t size);

}  // namespace os
