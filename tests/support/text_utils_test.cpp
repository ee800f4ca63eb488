/*
 * Table-driven checks for the support text helpers: base64url decoding, splitting on one
 * character, word counting, UTF-8 validation and repair, and the UTF-8/UTF-16 conversions. Each
 * table pairs an input with its expected result, and failures print the input.
 */
#include "support/text_utils.h"

#include <gtest/gtest.h>

namespace {

TEST(Base64Url, DecodesWithAndWithoutPaddingAndRefusesForeignCharacters) {
  // Padding is optional, so "YWI" and "YWI=" both give "ab". A space, '.' or '*' anywhere gives an
  // empty string, the same answer as empty input.
  const std::pair<std::string, std::string> cases[] = {
      {"YWJj", "abc"}, {"YWI", "ab"}, {"YWI=", "ab"}, {"YQ", "a"}, {"", ""},
      {"-_-_", std::string("\xfb\xff\xbf", 3)},  // url alphabet
      {"YW Jj", ""}, {"YW.j", ""}, {"YW*j", ""},
  };
  for (const auto& [input, expected] : cases) EXPECT_EQ(support::base64url_decode(input), expected) << input;
}

TEST(SplitString, KeepsEmptyPiecesAndAlwaysEmitsTheLastOne) {
  using V = std::vector<std::string>;
  // Empty input still yields one empty piece, so n separators always give n+1 pieces.
  EXPECT_EQ(support::split_string("", ','), (V{""}));
  EXPECT_EQ(support::split_string("a,", ','), (V{"a", ""}));
  EXPECT_EQ(support::split_string("a,,b", ','), (V{"a", "", "b"}));
  EXPECT_EQ(support::split_string("x.y.z", '.'), (V{"x", "y", "z"}));
  EXPECT_EQ(support::split_string("plain", ','), (V{"plain"}));
}

TEST(CountWords, CountsRunsOfNonBlankBytesAsWords) {
  const struct {
    const char* text;
    int words;
  } cases[] = {{"", 0}, {"   \t\n", 0}, {"  two \t  words  ", 2}, {"one", 1}, {"caf\xC3\xA9 cr\xC3\xA8me", 2}};
  for (const auto& c : cases) EXPECT_EQ(support::count_words(c.text), c.words) << c.text;
}

TEST(Utf8, ValidationFollowsTheWellFormedTable) {
  // Overlong forms, surrogates, code points above U+10FFFF and cut-off sequences are rejected. An
  // embedded NUL is valid because the string is built with an explicit length of 3.
  const std::pair<std::string, bool> cases[] = {
      {"", true},
      {"plain ascii", true},
      {"caf\xC3\xA9", true},
      {"\xE2\x82\xAC", true},           // euro sign
      {"\xF0\x9F\x98\x80", true},       // emoji
      {"\xF4\x8F\xBF\xBF", true},       // U+10FFFF
      {"\xC0\x80", false},              // overlong NUL
      {"\xE0\x80\xAF", false},          // overlong
      {"\xED\xA0\x80", false},          // surrogate
      {"\xF4\x90\x80\x80", false},      // above U+10FFFF
      {"\xE2\x82", false},              // cut off
      {"\x80", false},                  // lone continuation
      {"\xFF", false},
      {std::string("a\0b", 3), true},
  };
  for (const auto& [input, valid] : cases) EXPECT_EQ(support::is_valid_utf8(input), valid) << testing::PrintToString(input);
}

TEST(Utf8, RepairReplacesEachByteThatCannotStartASequence) {
  // Each bad byte becomes its own EF BF BD. The cut-off E2 82 gives two replacements rather than
  // one, and the surrogate bytes ED A0 80 give three.
  const std::pair<std::string, std::string> cases[] = {
      {"a\xFF" "b", "a\xEF\xBF\xBD" "b"},
      {"\xE2\x82", "\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"caf\xC3\xA9", "caf\xC3\xA9"},
      {"", ""},
      {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
  };
  for (const auto& [input, expected] : cases) {
    const auto repaired = support::sanitize_utf8(input);
    EXPECT_EQ(repaired, expected) << testing::PrintToString(input);
    // Whatever the input, the repaired text must pass validation.
    EXPECT_TRUE(support::is_valid_utf8(repaired));
  }
}

// Here any non-empty input fails with an empty result and ok false, while empty input succeeds
// with ok true.
TEST(WideText, ConversionsExistOnlyElsewhereAndReportOkForEmptyInput) {
  bool ok = false;
  EXPECT_TRUE(support::utf8_to_utf16("", &ok).empty());
  EXPECT_TRUE(ok);
  EXPECT_TRUE(support::utf8_to_utf16("x", &ok).empty());
  EXPECT_FALSE(ok);
  EXPECT_TRUE(support::utf16_to_utf8(L"", &ok).empty());
  EXPECT_TRUE(ok);
  EXPECT_TRUE(support::utf16_to_utf8(L"x", &ok).empty());
  EXPECT_FALSE(ok);
}

}  // namespace
