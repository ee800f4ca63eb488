#pragma once
// Small text functions of the text-to-speech service calls.

#include <string>
#include <string_view>

namespace zunt::mac::tts_detail {

// Runs of bytes that are not C-locale white space; bytes of multi-byte
// UTF-8 characters count as word bytes. 0 for empty or blank text.
int count_words(std::string_view text);

// "batch" for any capitalisation of "batch"; "streaming" for everything else.
std::string normalize_tts_mode(std::string_view mode);

// A fresh random UUID as 32 lower-case hexadecimal digits, without dashes.
std::string generate_idempotency_key();

}  // namespace zunt::mac::tts_detail
