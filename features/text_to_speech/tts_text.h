#pragma once
// Small text functions of the text-to-speech service calls.

#include <string>
#include <string_view>

namespace zunt::mac::tts_detail {

// "batch" for any capitalisation of "batch"; "streaming" for everything else.
std::string normalize_tts_mode(std::string_view mode);

// A fresh random UUID as 32 lower-case hexadecimal digits, without dashes.
std::string generate_idempotency_key();

}  // namespace zunt::mac::tts_detail
