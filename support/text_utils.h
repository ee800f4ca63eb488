#pragma once
// Text helpers shared by the account client and the speech features.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace support {

// Decodes base64url (padding optional). Empty on any character outside the
// alphabet, which callers read as "no payload".
std::string base64url_decode(const std::string& text);

// Every piece between delimiters, empty ones included; the text after the
// last delimiter is always a piece, so "" gives one empty piece.
std::vector<std::string> split_string(const std::string& text, char delimiter);

// C-locale white space: space, tab, line feed, vertical tab, form feed and
// carriage return.
bool is_ascii_space(char c);
// `text` without the C-locale white space at either end.
std::string_view trim_ascii_space(std::string_view text);
// The number of maximal runs of bytes outside the C-locale white space: the
// words of a text as the usage reports count them.
int count_words(std::string_view text);

// Well-formed UTF-8 as the Unicode Standard defines it: no overlong forms,
// surrogates, values above U+10FFFF or truncated sequences.
bool is_valid_utf8(std::string_view text);

// Always valid UTF-8: every byte that cannot start a well-formed sequence
// becomes U+FFFD; valid input comes back unchanged.
std::string sanitize_utf8(std::string_view text);

// The longest prefix of `text` of at most `max_bytes` bytes that does not
// end inside a UTF-8 character; `text` itself when it is no longer. A cut
// at a fixed byte count would otherwise leave half a character behind, which
// the JSON serializer refuses.
std::string_view utf8_prefix(std::string_view text, std::size_t max_bytes);

// Wide-text conversions exist only for other platforms; here they give an
// empty result, and *ok is true exactly when the input was empty.
std::wstring utf8_to_utf16(std::string_view text, bool* ok = nullptr);
std::string utf16_to_utf8(std::wstring_view text, bool* ok = nullptr);

}  // namespace support
