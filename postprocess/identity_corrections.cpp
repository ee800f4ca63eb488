/*
 * Splits text into white-space runs and words, and each word into a punctuation prefix, a core and
 * a suffix. Cores that closely match the user's stored address, or the stored first-and-last-name
 * pair, are rewritten, and the parts are then joined back in order. Because every prefix, suffix
 * and space run is copied through, the output differs from the input only at corrected cores.
 * Address correction runs before name correction, and name correction needs both names set.
 */
#include "postprocess/identity_corrections.h"

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "postprocess/ascii_case.h"
#include "postprocess/edit_distance.h"
#include "support/text_utils.h"

namespace zunt {
namespace {

// One run of the text: a white-space run (all of it in `prefix`) or a word.
struct TokenPart {
  // Holds the whole run for a space part; for a word, the leading bytes before the first core
  // byte.
  std::string prefix;
  std::string core;
  std::string suffix;
  bool is_space = false;
};

bool is_ascii_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_ascii_alnum(char c) { return is_ascii_alpha(c) || (c >= '0' && c <= '9'); }

// These are the bytes that can stay at a core's ends; any other byte at a word's edge counts as
// punctuation.
bool is_core_byte(char c) {
  switch (c) {
    case '%': case '\'': case '+': case '-': case '.': case '@': case '_': return true;
    default: return is_ascii_alnum(c);
  }
}

bool is_name_byte(char c) { return is_ascii_alpha(c) || c == '-' || c == '\''; }

TokenPart split_word(std::string_view word) {
  std::size_t begin = 0;
  while (begin < word.size() && !is_core_byte(word[begin])) ++begin;
  std::size_t end = word.size();
  while (end > begin && !is_core_byte(word[end - 1])) --end;
  // A full stop (or an ellipsis) that ends the core ends the sentence: it
  // belongs to no address or name and must outlive a replacement.
  while (end > begin && word[end - 1] == '.') --end;
  TokenPart part;
  part.prefix = word.substr(0, begin);
  part.core = word.substr(begin, end - begin);
  part.suffix = word.substr(end);
  return part;
}

// Each run ends where the byte class changes between white space and non-white space, so "hi
// there" gives three parts.
std::vector<TokenPart> tokenize(std::string_view text) {
  std::vector<TokenPart> parts;
  std::size_t pos = 0;
  while (pos < text.size()) {
    const bool space = support::is_ascii_space(text[pos]);
    std::size_t end = pos + 1;
    while (end < text.size() && support::is_ascii_space(text[end]) == space) ++end;
    const std::string_view run = text.substr(pos, end - pos);
    if (space) {
      TokenPart part;
      part.prefix = run;
      part.is_space = true;
      parts.push_back(std::move(part));
    } else {
      parts.push_back(split_word(run));
    }
    pos = end;
  }
  return parts;
}

bool is_address_like(std::string_view core) {
  const std::size_t at = core.find('@');
  if (at == std::string_view::npos || at < 1 || at + 1 >= core.size()) return false;
  const std::size_t dot = core.find('.', at + 1);
  return dot != std::string_view::npos && dot + 1 < core.size();
}

// Returns an exclusive bound. For a longer string of 20 bytes it is 3, so distances 0 to 2 are
// accepted.
std::uint32_t address_edit_limit(std::size_t longer) {
  if (longer <= 12) return 2;
  if (longer <= 24) return 3;
  return 4;
}

void correct_addresses(std::vector<TokenPart>& parts, const std::string& email) {
  const std::string folded_email = fold_ascii_case(email);
  for (TokenPart& part : parts) {
    if (part.is_space || !is_address_like(part.core)) continue;
    const std::uint32_t limit = address_edit_limit(std::max(part.core.size(), folded_email.size()));
    // Only a distance strictly below the limit counts. The replacement is the stored address in
    // its stored letter case, not the folded copy.
    if (levenshtein_distance(fold_ascii_case(part.core), folded_email, limit) < limit) part.core = email;
  }
}

// Single letters and cores containing digits, dots or "@" never count as names.
bool is_name_like(const TokenPart& part) {
  if (part.is_space || part.core.size() < 2) return false;
  for (char c : part.core) {
    if (!is_name_byte(c)) return false;
  }
  return true;
}

// A pair is tested each time a name-like word follows another with no cored word between them. A
// comma after "Jon" sits in its suffix, so "Jon, Smyth" is still tested. In "Jon 42 Smyth" the
// core "42" breaks the pair.
void correct_names(std::vector<TokenPart>& parts, const UserIdentity& identity) {
  std::optional<std::size_t> previous;  // the last name-like word seen
  bool word_since_previous = false;     // a cored word stands between it and the next
  for (std::size_t i = 0; i < parts.size(); ++i) {
    TokenPart& part = parts[i];
    if (!is_name_like(part)) {
      // A word of punctuation only, such as "!!", has an empty core and does not break a pair.
      if (!part.is_space && !part.core.empty()) word_since_previous = true;
      continue;
    }
    if (previous && !word_since_previous) {
      TokenPart& first = parts[*previous];
      if (is_similar_token(first.core, identity.first_name) && is_similar_token(part.core, identity.last_name)) {
        first.core = identity.first_name;
        part.core = identity.last_name;
      }
    }
    // Each name-like word becomes the new first candidate. In "Jon Jon Smyth" the pairs tested are
    // words one and two, then words two and three.
    previous = i;
    word_since_previous = false;
  }
}

}  // namespace

std::string apply_identity_corrections(const std::string& text, const UserIdentity& identity) {
  // With no profile data at all, the text is returned unchanged without tokenising.
  if (identity.email.empty() && identity.first_name.empty() && identity.last_name.empty()) return text;
  std::vector<TokenPart> parts = tokenize(text);
  if (!identity.email.empty()) correct_addresses(parts, identity.email);
  // A lone first or last name is never used for correction.
  if (!identity.first_name.empty() && !identity.last_name.empty()) correct_names(parts, identity);

  std::string out;
  out.reserve(text.size());
  for (const TokenPart& part : parts) {
    out += part.prefix;
    out += part.core;
    out += part.suffix;
  }
  return out;
}

std::string apply_identity_corrections_only(const std::string& text, const UserIdentity& identity) {
  return apply_identity_corrections(text, identity);
}

}  // namespace zunt
