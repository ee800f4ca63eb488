/*
 * Checks the regular-expression wrapper from its callers' side. It covers replacing the first
 * match or every match with a template that can name groups, and finding the leftmost match as
 * byte offsets. Every operation fails when the pattern does not compile or when matching runs
 * away. Matching works on bytes, `$` means the very end of the text, and a pattern can be built
 * from pieces joined in order.
 */
#include "support/regex_pattern.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using support::RegexPattern;

TEST(RegexPattern, ReplacesWithGroupReferences) {
  const RegexPattern tags(R"((\(|\[)\s*(music|noise)\s*(\)|\]))", RegexPattern::Case::insensitive);
  // Open and close brackets are separate alternatives, so the mismatched "(noise]" matches too. $2
  // copies the word as it appears in the input, so "Music" keeps its capital.
  EXPECT_EQ(tags.replace_all("a [Music] b (noise] c", "<$2>"), "a <Music> b <noise> c");
  EXPECT_EQ(tags.replace_first("a [Music] b (noise] c", "<$2>"), "a <Music> b (noise] c");
  EXPECT_EQ(tags.replace_all("nothing here", "x"), "nothing here");
  EXPECT_EQ(tags.replace_all("", "x"), "");
  // $$ yields one literal dollar, so the 1 after it is plain text and the result is "$1" rather
  // than group 1.
  EXPECT_EQ(tags.replace_all("[music]", "$$1"), "$1");
}

TEST(RegexPattern, GroupThatTookNoPartIsEmpty) {
  const RegexPattern greeting(R"(^(hi\s+)(\w+)(?:,\s*(\w+))?)");
  // Group 3 takes "Sam", so the match "hi Tom, Sam" becomes "hi Sam;". In the next case the
  // optional group takes no part, so $3 gives empty text.
  EXPECT_EQ(greeting.replace_first("hi Tom, Sam and more", "$1$3;"), "hi Sam; and more");
  EXPECT_EQ(greeting.replace_first("hi Tom and more", "$1$3;"), "hi ; and more");
}

TEST(RegexPattern, FindsTheLeftmostMatch) {
  const RegexPattern label(R"(^\s*english\s*:\s*)", RegexPattern::Case::insensitive);
  const auto found = label.find("  ENGLISH : hello");
  ASSERT_TRUE(found);
  EXPECT_EQ(found->begin, 0u);
  // end is one past the match: two spaces, seven letters, a space, a colon and a space make 12.
  EXPECT_EQ(found->end, 12u);
  EXPECT_FALSE(label.find("hello english: x"));
}

TEST(RegexPattern, DollarIsTheEndOfTheWholeText) {
  const RegexPattern last(R"(word$)");
  EXPECT_FALSE(last.find("word\n"));
  EXPECT_TRUE(last.find("a word"));
}

TEST(RegexPattern, MatchesBytesNotCharacters) {
  // No UTF mode: "." takes one byte of the two that make up "ñ", and case
  // folding leaves bytes above ASCII alone.
  const RegexPattern one_byte(R"(^a.b$)");
  EXPECT_FALSE(one_byte.find("a\xC3\xB1" "b"));
  const RegexPattern two_bytes(R"(^a..b$)");
  EXPECT_TRUE(two_bytes.find("a\xC3\xB1" "b"));
  const RegexPattern folded("\xC3\xB1", RegexPattern::Case::insensitive);
  EXPECT_FALSE(folded.find("\xC3\x91"));  // "Ñ"
  const RegexPattern space(R"(\s)");
  EXPECT_FALSE(space.find("\xC2\xA0\x85"));  // no-break space, next line: not white space here
  EXPECT_TRUE(space.find("\v"));
}

TEST(RegexPattern, RunawayBacktrackingIsAFailureNotACrash) {
  const RegexPattern nested(R"((a+)+$)");
  const std::string text = std::string(40, 'a') + "b";
  // Forty a's followed by b make the nested repetition try exponentially many splits. Each
  // operation reports failure instead of hanging.
  EXPECT_FALSE(nested.replace_all(text, "x"));
  EXPECT_FALSE(nested.replace_first(text, "x"));
  EXPECT_FALSE(nested.find(text));
}

TEST(RegexPattern, LongRunsDoNotExhaustTheStack) {
  const RegexPattern tag(R"((\(|\[)\s*(?:music|noise)\s*(\)|\]))", RegexPattern::Case::insensitive);
  // A run of 1,048,576 spaces makes \s* consume over a million bytes in one match.
  const std::string blanks(1 << 20, ' ');
  EXPECT_EQ(tag.replace_all("[" + blanks + "music]", " "), " ");
  EXPECT_EQ(tag.replace_all("[" + blanks + "musik]", " "), "[" + blanks + "musik]");
}

TEST(RegexPattern, PatternThatDoesNotCompileFailsEveryOperation) {
  const RegexPattern broken("(unclosed");
  EXPECT_FALSE(broken.valid());
  EXPECT_FALSE(broken.find("unclosed"));
  EXPECT_FALSE(broken.replace_all("unclosed", "x"));
}

TEST(RegexPattern, PiecesMakeOnePattern) {
  const RegexPattern pieces({"(?:", "cat|dog", ")s?"});
  EXPECT_EQ(pieces.replace_all("cats and dogs", "pet"), "pet and pet");
}

}  // namespace
