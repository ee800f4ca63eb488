/*
 * Builds the folded matching form of a text in one pass over its code points. decode reads
 * well-formed UTF-8 or falls back to a single byte, and combining marks are dropped. ASCII word
 * characters are lower-cased, and a run of other ASCII becomes one blank. Accented Latin letters
 * fold to ASCII through a range table, and any other code point is copied byte for byte. The
 * optional offsets vector is filled alongside, so callers can map folded byte ranges back to
 * source ranges.
 */
#include "postprocess/snippet_normalization.h"

#include <cstdint>

namespace zunt::snippet_expansion {
namespace {

struct CodePoint {
  std::uint32_t value = 0;
  std::size_t length = 1;
};

bool in(unsigned char byte, unsigned char low, unsigned char high) { return byte >= low && byte <= high; }

// Well-formed UTF-8 only (no overlong forms, surrogates or values above
// U+10FFFF); anything else is one code point per byte.
CodePoint decode(std::string_view text, std::size_t pos) {
  // byte(i) reads relative to pos; each use past the lead byte comes after the left check that
  // guards it.
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[pos + i]); };
  const unsigned char lead = byte(0);
  const std::size_t left = text.size() - pos;
  if (lead < 0x80) return {lead, 1};
  if (in(lead, 0xC2, 0xDF) && left >= 2 && in(byte(1), 0x80, 0xBF)) {
    return {static_cast<std::uint32_t>(((lead & 0x1F) << 6) | (byte(1) & 0x3F)), 2};
  }
  if (in(lead, 0xE0, 0xEF) && left >= 3) {
    // The narrowed second-byte ranges reject overlong three-byte forms after 0xE0 and surrogates
    // after 0xED. The four-byte branch likewise rejects overlong forms after 0xF0 and values above
    // U+10FFFF after 0xF4.
    const unsigned char low = lead == 0xE0 ? 0xA0 : 0x80;
    const unsigned char high = lead == 0xED ? 0x9F : 0xBF;
    if (in(byte(1), low, high) && in(byte(2), 0x80, 0xBF)) {
      return {static_cast<std::uint32_t>(((lead & 0x0F) << 12) | ((byte(1) & 0x3F) << 6) | (byte(2) & 0x3F)), 3};
    }
  }
  if (in(lead, 0xF0, 0xF4) && left >= 4) {
    const unsigned char low = lead == 0xF0 ? 0x90 : 0x80;
    const unsigned char high = lead == 0xF4 ? 0x8F : 0xBF;
    if (in(byte(1), low, high) && in(byte(2), 0x80, 0xBF) && in(byte(3), 0x80, 0xBF)) {
      return {static_cast<std::uint32_t>(((lead & 0x07) << 18) | ((byte(1) & 0x3F) << 12) | ((byte(2) & 0x3F) << 6) |
                                         (byte(3) & 0x3F)),
              4};
    }
  }
  // A stray or truncated byte yields its own value, so a lone Latin-1 0xE9 folds to 'e' through
  // the table, just as the decoded code point would.
  return {lead, 1};
}

bool is_combining_mark(std::uint32_t cp) {
  return (cp >= 0x0300 && cp <= 0x036F) || (cp >= 0x1AB0 && cp <= 0x1AFF) || (cp >= 0x1DC0 && cp <= 0x1DFF) ||
         (cp >= 0x20D0 && cp <= 0x20FF) || (cp >= 0xFE20 && cp <= 0xFE2F);
}

// The ASCII letter an accented Latin letter reads as, or 0.
char fold_latin_letter(std::uint32_t cp) {
  struct Range {
    std::uint32_t low, high;
    char letter;
  };
  static constexpr Range kFolds[] = {
      {0x00C0, 0x00C6, 'a'}, {0x00E0, 0x00E6, 'a'}, {0x0100, 0x0105, 'a'},
      {0x00C7, 0x00C7, 'c'}, {0x00E7, 0x00E7, 'c'}, {0x0106, 0x010D, 'c'},
      {0x00D0, 0x00D0, 'd'}, {0x00F0, 0x00F0, 'd'},
      {0x00C8, 0x00CB, 'e'}, {0x00E8, 0x00EB, 'e'}, {0x0112, 0x011B, 'e'},
      {0x00CC, 0x00CF, 'i'}, {0x00EC, 0x00EF, 'i'}, {0x0128, 0x0131, 'i'},
      {0x0132, 0x0133, 'j'},
      {0x0139, 0x0142, 'l'},
      {0x00D1, 0x00D1, 'n'}, {0x00F1, 0x00F1, 'n'}, {0x0143, 0x0148, 'n'},
      {0x00D2, 0x00D6, 'o'}, {0x00D8, 0x00D8, 'o'}, {0x00F2, 0x00F6, 'o'}, {0x00F8, 0x00F8, 'o'}, {0x014C, 0x0153, 'o'},
      {0x00DF, 0x00DF, 's'},
      {0x00DE, 0x00DE, 't'}, {0x00FE, 0x00FE, 't'},
      {0x00D9, 0x00DC, 'u'}, {0x00F9, 0x00FC, 'u'}, {0x0168, 0x0173, 'u'},
      {0x00DD, 0x00DD, 'y'}, {0x00FD, 0x00FD, 'y'}, {0x00FF, 0x00FF, 'y'}, {0x0176, 0x0178, 'y'},
      {0x0179, 0x017E, 'z'},
  };
  // Code points outside the table's overall span are rejected before the linear scan.
  if (cp < 0x00C0 || cp > 0x017E) return 0;
  for (const Range& range : kFolds) {
    if (cp >= range.low && cp <= range.high) return range.letter;
  }
  return 0;
}

bool is_ascii_word_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

}  // namespace

std::string normalize_text_for_matching(std::string_view text, std::vector<std::size_t>* offsets) {
  std::string out;
  out.reserve(text.size());
  if (offsets) {
    offsets->clear();
    offsets->reserve(text.size() + 1);
  }
  const auto emit = [&](char c, std::size_t source) {
    out.push_back(c);
    if (offsets) offsets->push_back(source);
  };

  bool after_word = false;              // a word character was the last thing kept
  std::size_t tail_begin = text.size(); // where what follows the last word character begins
  std::size_t pos = 0;
  while (pos < text.size()) {
    const CodePoint cp = decode(text, pos);
    const std::size_t start = pos;
    pos += cp.length;
    // Marks are dropped without touching after_word, so an "e" followed by a combining acute folds
    // to "e" and stays in its word.
    if (is_combining_mark(cp.value)) continue;
    if (cp.value < 0x80) {
      const char c = static_cast<char>(cp.value);
      if (is_ascii_word_char(c)) {
        emit(c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c, start);
        after_word = true;
      } else if (after_word) {
        // Only the first non-word character after a word emits a blank, mapped to that character;
        // the rest emit nothing, so "a,  b" gives "a b" with the blank mapped to the comma.
        // Leading punctuation emits nothing at all.
        emit(' ', start);
        after_word = false;
      }
      continue;
    }
    if (const char letter = fold_latin_letter(cp.value)) {
      emit(letter, start);
    } else {
      // Each byte of an unfolded character gets its own source offset, which keeps one offsets
      // entry per result byte.
      for (std::size_t i = 0; i < cp.length; ++i) emit(text[start + i], start + i);
    }
    after_word = true;
  }
  // A trailing blank is removed, and its offset becomes the end entry: for "my address," the end
  // entry is 10, the comma, rather than the text size of 11.
  if (!out.empty() && out.back() == ' ') {
    out.pop_back();
    if (offsets) {
      tail_begin = offsets->back();
      offsets->pop_back();
    }
  }
  // This extra entry lets offsets[match.end] work for a match that ends at the last word.
  if (offsets) offsets->push_back(tail_begin);
  return out;
}

}  // namespace zunt::snippet_expansion
