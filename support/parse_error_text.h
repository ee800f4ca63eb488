#pragma once
// The JSON parser's error messages end by quoting the text it read last.
// In the account client's replies and events that text may be a token, so
// log lines carry the description without the quote.

#include <string>
#include <string_view>

namespace support {

// "[json.exception.parse_error.101] parse error at line 1, column 9: syntax
// error while parsing object - unexpected end of input; expected '}'" for
// the same message followed by "; last read: '...'".
std::string parse_error_without_excerpt(std::string_view message);

}  // namespace support
