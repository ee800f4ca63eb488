/*
 * Wraps PCRE2's 8-bit API in an object that owns one compiled pattern and one match context
 * carrying the limits. Both are set only in the constructor and freed in the destructor, and each
 * search makes its own match data, so searches through the const methods share nothing they write.
 */
#include "support/regex_pattern.h"

// Selects the 8-bit code-unit functions that the byte-wise matching relies on; it must come before
// the include.
#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include "support/logging.h"

namespace support {
namespace {

// Enough for any honest transcript pattern many times over; a search that
// needs more is backtracking without end.
constexpr uint32_t kMatchLimit = 2'000'000;
constexpr uint32_t kDepthLimit = 20'000;

constexpr const char* kTag = "Regex";

pcre2_code* code_of(void* code) { return static_cast<pcre2_code*>(code); }
pcre2_match_context* context_of(void* context) { return static_cast<pcre2_match_context*>(context); }

// PCRE2 wants a non-null subject even when it is empty.
PCRE2_SPTR subject_of(std::string_view text) {
  static const char kEmpty[] = "";
  return reinterpret_cast<PCRE2_SPTR>(text.empty() ? kEmpty : text.data());
}

std::string error_text(int code) {
  PCRE2_UCHAR buffer[256];
  const int length = pcre2_get_error_message(code, buffer, sizeof buffer);
  if (length < 0) return "error " + std::to_string(code);
  return std::string(reinterpret_cast<const char*>(buffer), static_cast<std::size_t>(length));
}

void log_search_failure(int code) {
  logging::write(logging::Level::WARN, kTag, "search stopped (" + error_text(code) + "); text left unchanged");
}

std::string joined(std::initializer_list<std::string_view> pieces) {
  std::string whole;
  for (auto piece : pieces) whole += piece;
  return whole;
}

}  // namespace

RegexPattern::RegexPattern(std::string_view pattern, Case letter_case) {
  // Without DOLLAR_ENDONLY, "$" would also match just before a final newline.
  uint32_t options = PCRE2_DOLLAR_ENDONLY;
  if (letter_case == Case::insensitive) options |= PCRE2_CASELESS;
  int error = 0;
  PCRE2_SIZE offset = 0;
  pcre2_code* code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(), options, &error,
                                   &offset, nullptr);
  if (code == nullptr) {
    logging::write(logging::Level::ERROR, kTag,
                   "pattern does not compile at offset " + std::to_string(offset) + ": " + error_text(error));
    // code_ stays null, so valid() is false and every operation returns no value.
    return;
  }
  pcre2_match_context* context = pcre2_match_context_create(nullptr);
  if (context == nullptr) {
    // Freed here because code_ is not yet set, so the destructor would never see it.
    pcre2_code_free(code);
    logging::write(logging::Level::ERROR, kTag, "no memory for a match context");
    return;
  }
  pcre2_set_match_limit(context, kMatchLimit);
  pcre2_set_depth_limit(context, kDepthLimit);
  code_ = code;
  context_ = context;
}

RegexPattern::RegexPattern(std::initializer_list<std::string_view> pieces, Case letter_case)
    : RegexPattern(std::string_view(joined(pieces)), letter_case) {}

RegexPattern::~RegexPattern() {
  // The PCRE2 free functions accept null, so an object whose constructor gave up is destroyed
  // without checks.
  pcre2_match_context_free(context_of(context_));
  pcre2_code_free(code_of(code_));
}

std::optional<RegexPattern::Span> RegexPattern::find(std::string_view text) const {
  if (!valid()) return std::nullopt;
  // Sized from the pattern's capture count and made per call, so concurrent searches share no
  // buffer.
  pcre2_match_data* data = pcre2_match_data_create_from_pattern(code_of(code_), nullptr);
  if (data == nullptr) return std::nullopt;
  const int rc = pcre2_match(code_of(code_), subject_of(text), text.size(), 0, 0, data, context_of(context_));
  std::optional<Span> found;
  if (rc >= 0) {
    const PCRE2_SIZE* ovector = pcre2_get_ovector_pointer(data);
    found = Span{ovector[0], ovector[1]};
  } else if (rc != PCRE2_ERROR_NOMATCH) {
    // Only real failures such as a hit limit are logged; a plain miss is not.
    log_search_failure(rc);
  }
  pcre2_match_data_free(data);
  return found;
}

std::optional<std::string> RegexPattern::replace_all(std::string_view text, std::string_view replacement) const {
  return substitute(text, replacement, true);
}

std::optional<std::string> RegexPattern::replace_first(std::string_view text, std::string_view replacement) const {
  return substitute(text, replacement, false);
}

std::optional<std::string> RegexPattern::substitute(std::string_view text, std::string_view replacement,
                                                    bool global) const {
  if (!valid()) return std::nullopt;
  // OVERFLOW_LENGTH makes a short buffer report the size it needs; UNSET_EMPTY turns $n of a group
  // that took no part into empty text.
  uint32_t options = PCRE2_SUBSTITUTE_OVERFLOW_LENGTH | PCRE2_SUBSTITUTE_UNSET_EMPTY;
  if (global) options |= PCRE2_SUBSTITUTE_GLOBAL;
  // Most replacements shrink the text; one retry with the exact size covers
  // the others.
  std::string out(text.size() + replacement.size() + 16, '\0');
  // Example: 10 bytes of text with 5 one-byte matches and a 100-byte replacement need 505 bytes;
  // the first buffer holds 126, length comes back 506, and the second attempt fits.
  for (int attempt = 0; attempt < 2; ++attempt) {
    PCRE2_SIZE length = out.size();
    const int rc = pcre2_substitute(code_of(code_), subject_of(text), text.size(), 0, options, nullptr,
                                    context_of(context_), subject_of(replacement), replacement.size(),
                                    reinterpret_cast<PCRE2_UCHAR*>(out.data()), &length);
    if (rc >= 0) {
      // length now holds the result's size without the terminating zero.
      out.resize(length);
      return out;
    }
    // A second shortfall or any other error ends the call, so at most two substitutions run.
    if (rc != PCRE2_ERROR_NOMEMORY || attempt > 0) {
      log_search_failure(rc);
      return std::nullopt;
    }
    out.assign(length, '\0');  // the size needed, its terminating zero included
  }
  // Every path through the second attempt returns before this line.
  return std::nullopt;
}

}  // namespace support
