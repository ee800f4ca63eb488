/*
 * Tests parse_untrusted_json, which refuses documents nested deeper than kMaxJsonDepth (256
 * levels, per the error text) and, on refusal, leaves the value null. The depth counter
 * json_nesting_depth is tested directly: brackets inside strings, and inside comments when
 * comments are allowed, do not count.
 */
#include "os/json_intake.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Returns levels openers followed by as many closers; nested(2) is "[[]]", depth 2.
std::string nested(std::size_t levels, char open = '[', char close = ']') {
  return std::string(levels, open) + std::string(levels, close);
}

TEST(JsonIntake, AcceptsOrdinaryDocumentsUpToTheBound) {
  const auto intake = os::parse_untrusted_json(R"({"type":"USAGE_CHANGED","payload":{"a":[1,2,{"b":null}]}})");
  ASSERT_TRUE(intake.ok()) << intake.error;
  EXPECT_EQ(intake.value["payload"]["a"][2]["b"], nullptr);

  // Exactly kMaxJsonDepth levels still passes; one level more, with braces, is refused below.
  const auto at_bound = os::parse_untrusted_json(nested(os::kMaxJsonDepth));
  EXPECT_TRUE(at_bound.ok()) << at_bound.error;
}

TEST(JsonIntake, RefusesDeepDocumentsWithoutTouchingTheStack) {
  // 200,000 levels parse, and then crash whatever copies the value.
  const std::string frame = R"({"type":"USAGE_CHANGED","payload":)" + nested(200000) + "}";
  const auto intake = os::parse_untrusted_json(frame);
  EXPECT_FALSE(intake.ok());
  EXPECT_EQ(intake.error, "nested deeper than 256 levels");
  // On refusal the value stays null, so no partly built tree reaches the caller.
  EXPECT_TRUE(intake.value.is_null());

  EXPECT_FALSE(os::parse_untrusted_json(nested(os::kMaxJsonDepth + 1, '{', '}')).ok());
}

TEST(JsonIntake, BracketsInsideStringsAndCommentsDoNotCount) {
  struct Case {
    std::string text;
    bool comments;
    std::size_t depth;
  };
  // The first case's escaped quote keeps its string open. Comments hide brackets only with the
  // flag on. Stray closers in the last case do not push the count below zero, so the following
  // "[[" yields 2.
  const Case cases[] = {
      {R"(["[[[[", "\"[[", "\\"])", false, 1},
      {"{\"a\": 1} // [[[[[[\n", true, 1},
      {"/* {{{{ */ [1] /* ]]]] */", true, 1},
      {"[[1],[2],[[3]]]", false, 3},
      {"]]]][[", false, 2},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(os::json_nesting_depth(c.text, c.comments, 1000), c.depth) << c.text;
  }
}

TEST(JsonIntake, ParseErrorsLeaveTheQuotedTextOut) {
  // The text of the unterminated string must stay out of the error, which still says "parse
  // error".
  const auto intake = os::parse_untrusted_json(R"({"token":"secret-value)");
  ASSERT_FALSE(intake.ok());
  EXPECT_EQ(intake.error.find("secret-value"), std::string::npos) << intake.error;
  EXPECT_NE(intake.error.find("parse error"), std::string::npos) << intake.error;
}

TEST(JsonIntake, CommentsOnlyWhenAsked) {
  const std::string text = "{\"a\": 1 /* one */}";
  EXPECT_FALSE(os::parse_untrusted_json(text).ok());
  EXPECT_TRUE(os::parse_untrusted_json(text, {.allow_comments = true}).ok());
}

}  // namespace
