#pragma once
// Standard base64 (RFC 4648 section 4, with padding), for keeping bytes in
// text formats.

#include <optional>
#include <string>
#include <string_view>

namespace os {

std::string base64_encode(std::string_view bytes);

// The value (0 to 63) of one character of the standard alphabet, -1 for any
// other character.
int base64_value(char c);

// nullopt unless `text` is exactly what base64_encode gives for some bytes:
// the standard alphabet, length a multiple of four, padding only at the end,
// no stray bits in the last group.
std::optional<std::string> base64_decode(std::string_view text);

}  // namespace os
