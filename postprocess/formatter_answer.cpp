#include "postprocess/formatter_answer.h"

#include <cstdint>
#include <optional>

#include "os/json_intake.h"
#include "os/utf8_encode.h"
#include "support/text_utils.h"

namespace zunt {
namespace {

// Reads exactly four hex digits of either case; fewer bytes left, or any other character, means no
// escape.
std::optional<std::uint32_t> hex4(std::string_view text, std::size_t at) {
  if (at + 4 > text.size()) return std::nullopt;
  std::uint32_t value = 0;
  for (std::size_t i = at; i < at + 4; ++i) {
    const char c = text[i];
    value <<= 4;
    if (c >= '0' && c <= '9') {
      value |= static_cast<std::uint32_t>(c - '0');
    } else if (c >= 'a' && c <= 'f') {
      value |= static_cast<std::uint32_t>(c - 'a' + 10);
    } else if (c >= 'A' && c <= 'F') {
      value |= static_cast<std::uint32_t>(c - 'A' + 10);
    } else {
      return std::nullopt;
    }
  }
  return value;
}

using os::append_utf8;

constexpr std::uint32_t kReplacement = 0xFFFD;

// A \u escape at `at` (the backslash), a surrogate pair taken whole; the
// number of bytes it covers, 0 when it is no escape.
std::size_t decode_unicode_escape(std::string_view text, std::size_t at, std::string& out) {
  const auto high = hex4(text, at + 2);
  if (!high) return 0;
  if (*high >= 0xD800 && *high <= 0xDBFF) {
    if (at + 7 < text.size() && text[at + 6] == '\\' && text[at + 7] == 'u') {
      const auto low = hex4(text, at + 8);
      if (low && *low >= 0xDC00 && *low <= 0xDFFF) {
        append_utf8(out, 0x10000 + ((*high - 0xD800) << 10) + (*low - 0xDC00));
        return 12;
      }
    }
    // A high surrogate without a valid low partner becomes U+FFFD over its own six bytes only, so
    // what follows it is decoded on its own.
    append_utf8(out, kReplacement);
    return 6;
  }
  append_utf8(out, (*high >= 0xDC00 && *high <= 0xDFFF) ? kReplacement : *high);
  return 6;
}

// Cuts the value after the quoted key out of an answer that is not JSON.
std::optional<std::string_view> salvage_value(std::string_view content) {
  const std::size_t key = content.find("\"cleaned\"");
  if (key == std::string_view::npos) return std::nullopt;
  const std::size_t colon = content.find(':', key);
  if (colon == std::string_view::npos) return std::nullopt;
  const std::size_t open = content.find('"', colon);
  // The value ends at the answer's last quote, so quotes the model left unescaped stay inside it.
  // Example: {"cleaned":"He said "hi"."} gives He said "hi".; when no quote, or only one, follows
  // the colon, there is nothing to cut.
  const std::size_t close = content.rfind('"');
  if (open == std::string_view::npos || close == std::string_view::npos || close <= open) return std::nullopt;
  return content.substr(open + 1, close - open - 1);
}

}  // namespace

std::string decode_json_string_leniently(std::string_view inside) {
  std::string out;
  out.reserve(inside.size());
  std::size_t i = 0;
  while (i < inside.size()) {
    const char c = inside[i];
    // A backslash as the last byte has nothing to escape and is kept as it is.
    if (c != '\\' || i + 1 >= inside.size()) {
      out.push_back(c);
      ++i;
      continue;
    }
    const char e = inside[i + 1];
    char plain = 0;
    switch (e) {
      case '"': plain = '"'; break;
      case '\\': plain = '\\'; break;
      case '/': plain = '/'; break;
      case 'b': plain = '\b'; break;
      case 'f': plain = '\f'; break;
      case 'n': plain = '\n'; break;
      case 'r': plain = '\r'; break;
      case 't': plain = '\t'; break;
      case 'u': {
        const std::size_t used = decode_unicode_escape(inside, i, out);
        if (used > 0) {
          i += used;
          continue;
        }
        break;
      }
      default: break;
    }
    if (plain != 0) {
      out.push_back(plain);
      i += 2;
    } else {
      out.push_back(c);
      ++i;
    }
  }
  return support::sanitize_utf8(out);
}

FormatterAnswer read_formatter_answer(std::string_view content, std::string_view request_id) {
  FormatterAnswer answer;
  const os::JsonIntake parsed = os::parse_untrusted_json(content);
  if (parsed.ok()) {
    const nlohmann::json& value = parsed.value;
    const auto cleaned = value.is_object() ? value.find("cleaned") : value.end();
    if (!value.is_object() || cleaned == value.end() || !cleaned->is_string()) {
      answer.outcome = FormatterAnswer::Outcome::wrong_shape;
      return answer;
    }
    const auto echoed = value.find("request_id");
    // An answer without a string request_id is accepted; only a string that differs counts as a
    // mismatch.
    if (echoed != value.end() && echoed->is_string() && echoed->get_ref<const std::string&>() != request_id) {
      answer.outcome = FormatterAnswer::Outcome::request_id_mismatch;
      answer.received_id = echoed->get<std::string>();
      return answer;
    }
    answer.outcome = FormatterAnswer::Outcome::cleaned;
    answer.text = cleaned->get<std::string>();
    return answer;
  }
  answer.parse_error = parsed.error;
  const std::optional<std::string_view> cut = salvage_value(content);
  // With nothing to cut out, the outcome stays at its default, unreadable, and the parse error is
  // kept.
  if (!cut) return answer;
  answer.outcome = FormatterAnswer::Outcome::salvaged;
  answer.text = decode_json_string_leniently(*cut);
  return answer;
}

}  // namespace zunt
