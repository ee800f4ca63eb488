/*
 * Decides whether a transcript for a browser page without a known host is an e-mail.
 * looks_like_email_text tries the title-independent signs first: a header prefix at a line start,
 * or an address-shaped token. Only after that does it require a compose-style title, under which a
 * greeting with a sign-off, or enough words, also counts. The header, greeting and sign-off checks
 * take lower-cased text; the address and word scans read the raw text.
 */
#include "postprocess/email_text_signals.h"

#include <array>
#include <string_view>

#include "desktop/exe_name_normalization.h"
#include "support/text_utils.h"

namespace zunt::category_detail {
namespace {

using zunt::mac::vtt_detail::to_lower_ascii_copy;

// Each prefix, colon included, must sit at the very start of a line, so "to:" in the middle of a
// sentence does not count.
constexpr std::array<std::string_view, 4> kHeaderPrefixes = {"subject:", "to:", "cc:", "bcc:"};

constexpr std::array<std::string_view, 3> kNewMessageTitles = {"new message", "mensaje nuevo", "nuevo mensaje"};

constexpr std::array<std::string_view, 18> kGreetings = {
    "hola", "buenos dias", "buenas tardes", "buenas noches", "hi", "hello", "hey", "dear", "estimado", "estimada",
    "querido", "querida", "bonjour", "salut", "ola", "bom dia", "boa tarde", "boa noite",
};

constexpr std::array<std::string_view, 16> kSignOffs = {
    "saludos", "gracias", "atentamente", "cordialmente", "regards", "best regards", "kind regards", "sincerely",
    "thanks", "thank you", "cordialement", "merci", "abracos", "adios", "bye", "bye bye",
};

// Only the last stretch of a text is searched for its sign-off.
constexpr std::size_t kSignOffWindow = 260;

template <std::size_t N>
bool contains_any(std::string_view text, const std::array<std::string_view, N>& needles) {
  for (auto needle : needles) {
    if (text.find(needle) != std::string_view::npos) return true;
  }
  return false;
}

// At the start of the text or of any of its lines.
bool has_line_prefix(const std::string& text, std::string_view prefix) {
  if (text.starts_with(prefix)) return true;
  // Only "\n" marks a line start, and text broken with "\r\n" still has the prefix right after its
  // "\n".
  const std::string after_break = "\n" + std::string(prefix);
  return text.find(after_break) != std::string::npos;
}

bool is_token_separator(char c) { return support::is_ascii_space(c) || c == ',' || c == ';'; }

// A token of the form "x@y.z": something before its first "@", and a "." after
// that "@" which is not the token's last byte. Each token is read once,
// however many "@" it holds.
bool has_address_token(const std::string& text) {
  std::size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && is_token_separator(text[i])) ++i;
    const std::size_t begin = i;
    while (i < text.size() && !is_token_separator(text[i])) ++i;
    const std::string_view token(text.data() + begin, i - begin);
    const std::size_t at = token.find('@');
    if (at == std::string_view::npos || at == 0 || at + 1 >= token.size()) continue;
    const std::size_t dot = token.find('.', at + 1);
    if (dot != std::string_view::npos && dot + 1 < token.size()) return true;
  }
  return false;
}

// A title of a mail composer.
bool has_strong_email_compose_title(const std::string& folded_title) {
  static constexpr std::array<std::string_view, 6> kComposeWords = {"compose", "redactar", "escribir",
                                                                     "correo",  "email",    "mail"};
  return contains_any(folded_title, kComposeWords);
}

bool has_new_message_title(const std::string& folded_title) { return contains_any(folded_title, kNewMessageTitles); }

bool opens_with_greeting(const std::string& folded_text) {
  const std::string_view trimmed = support::trim_ascii_space(folded_text);
  for (auto greeting : kGreetings) {
    if (!trimmed.starts_with(greeting)) continue;
    // A greeting must be a whole word: "hi" alone or before a space, comma or colon counts, and
    // "high" does not.
    if (trimmed.size() == greeting.size()) return true;
    const char next = trimmed[greeting.size()];
    if (support::is_ascii_space(next) || next == ',' || next == ':') return true;
  }
  return false;
}

bool closes_with_sign_off(const std::string& folded_text) {
  // Example: a 1000-byte text is searched from byte 740 on, and a shorter one from its start.
  const std::size_t from = folded_text.size() > kSignOffWindow ? folded_text.size() - kSignOffWindow : 0;
  return contains_any(std::string_view(folded_text).substr(from), kSignOffs);
}

bool is_word_byte(unsigned char c) {
  // Bytes from 0x80 up count as word bytes, so a UTF-8 letter joins the ASCII letters beside it in
  // one word; the apostrophe keeps "don't" one word.
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '\'' || c >= 0x80;
}

std::size_t count_words(const std::string& text) {
  std::size_t words = 0;
  bool in_word = false;
  for (unsigned char c : text) {
    const bool word_byte = is_word_byte(c);
    if (word_byte && !in_word) ++words;
    in_word = word_byte;
  }
  return words;
}

}  // namespace

bool looks_like_email_text(const std::string& text, const std::string& folded_title) {
  const std::string folded = to_lower_ascii_copy(text);
  for (auto prefix : kHeaderPrefixes) {
    if (has_line_prefix(folded, prefix)) return true;
  }
  if (has_address_token(text)) return true;

  const bool strong_title = has_strong_email_compose_title(folded_title);
  const bool new_message_title = has_new_message_title(folded_title);
  // Without a compose-style title, a greeting, a sign-off or length are not evidence enough.
  if (!strong_title && !new_message_title) return false;

  if (opens_with_greeting(folded) && closes_with_sign_off(folded)) return true;
  const std::size_t words = count_words(text);
  if (words >= 8 && strong_title) return true;
  // A new-message title alone is weaker and needs 18 words; a title that also matches the compose
  // words needs only 8.
  return words >= 18 && new_message_title;
}

}  // namespace zunt::category_detail
