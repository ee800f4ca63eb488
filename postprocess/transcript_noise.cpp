#include "postprocess/transcript_noise.h"

#include <algorithm>
#include <initializer_list>
#include <string_view>

#include "support/regex_pattern.h"
#include "support/text_utils.h"

namespace zunt::sanitize_detail {
namespace {

using support::RegexPattern;

// Sounds the service writes as words, in brackets or bare.
constexpr std::string_view kNoiseWords =
    R"re(keyboard\s+clacking|keyboard\s+click(?:ing|s)?|keys?\s+clacking|typing|mouse\s+click(?:ing|s)?)re"
    R"re(|background\s+noise|noise|music|silence|breathing|cough(?:ing)?|sigh(?:ing)?|laugh(?:ing|ter|s)?)re"
    R"re(|applause|clapping|static)re";

// Only ever written in brackets.
constexpr std::string_view kBracketOnlyNoise =
    R"re(key(?:board)?\s+click(?:ing|s)?|ruido(?:\s+de\s+fondo|\s+de\s+teclado)?|teclado|risas?)re"
    R"re(|bruit(?:\s+de\s+fond|\s+de\s+clavier)?|rires?|clavier)re";

// The brackets need not pair up: the service writes "(music]" as well.
const RegexPattern& bracketed_noise() {
  static const RegexPattern pattern(
      {R"re((\(|\[)\s*(?:)re", kNoiseWords, "|", kBracketOnlyNoise, R"re()\s*(\)|\]))re"},
      RegexPattern::Case::insensitive);
  return pattern;
}

// Delimited on both sides; the delimiters are not part of the match. Looking
// behind rather than matching the delimiter before lets the search skip to
// the letters a noise word can start with.
const RegexPattern& bare_noise_word() {
  static const RegexPattern pattern(
      {R"re((?<=^|[\s"'(\[{,;:\-])(?:)re", kNoiseWords, R"re()(?=$|[\s"')\]},;:\-.!?]))re"},
      RegexPattern::Case::insensitive);
  return pattern;
}

// Matched bytewise, so the two bytes of the "ñ" are literal.
constexpr std::string_view kLanguageNames =
    R"re((?:english|spanish|espanol|español|french|german|italian|portuguese|dutch|polish|swedish|danish)re"
    R"re(|norwegian|finnish|czech|slovak|hungarian|romanian|bulgarian|greek|hebrew|arabic|hindi|turkish)re"
    R"re(|chinese|japanese|korean))re";
constexpr std::string_view kLanguageCodes =
    R"re((?:en|es|pt|fr|de|it|nl|pl|sv|da|no|fi|cs|sk|hu|ro|bg|el|he|ar|hi|tr|zh|ja|ko))re";
constexpr std::string_view kLanguagePrefix = R"re((?:language|idioma)\s*[:\-]\s*)re";

// A label is a language name, a code closed in brackets ("(es)", "[EN]") or
// a name or code after "language:", then any closing bracket and at least
// one of ":", "-", ")". A bare code is too often a word ("No: ...").
const RegexPattern& language_label() {
  static const RegexPattern pattern(
      {R"re(^\s*(?:[(\[]\s*(?:)re", kLanguagePrefix, ")?", kLanguageCodes, R"re((?=\s*[)\]]))re",
              R"re(|[(\[]?\s*(?:)re", kLanguagePrefix, "(?:", kLanguageNames, "|", kLanguageCodes, ")|",
              kLanguageNames, "))", R"re(\s*(?:[)\]]\s*)?(?:[:\-]|\))+\s*)re"},
      RegexPattern::Case::insensitive);
  return pattern;
}

// What may stand between noise words on a line of nothing else.
bool is_noise_delimiter(char c) {
  return support::is_ascii_space(c) || std::string_view(R"("'([{)]},;:-.!?)").find(c) != std::string_view::npos;
}

bool only_delimiters(std::string_view text) {
  for (char c : text) {
    if (!is_noise_delimiter(c)) return false;
  }
  return true;
}

}  // namespace

std::string replace_bracketed_noise(const std::string& text) {
  return bracketed_noise().replace_all(text, " ").value_or(text);
}

std::string remove_noise_word_lines(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  std::size_t begin = 0;
  while (true) {
    const std::size_t end = std::min(text.find('\n', begin), text.size());
    const std::string_view line(text.data() + begin, end - begin);
    const auto stripped = bare_noise_word().replace_all(line, "");
    out += (stripped && stripped->size() < line.size() && only_delimiters(*stripped)) ? std::string_view(*stripped)
                                                                                        : line;
    if (end == text.size()) break;
    out += '\n';
    begin = end + 1;
  }
  return out;
}

std::string strip_language_label(const std::string& text) {
  if (text.empty()) return text;
  const auto label = language_label().find(text);
  if (!label) return text;
  const std::string_view rest = support::trim_ascii_space(std::string_view(text).substr(label->end));
  return rest.empty() ? text : std::string(rest);
}

}  // namespace zunt::sanitize_detail
