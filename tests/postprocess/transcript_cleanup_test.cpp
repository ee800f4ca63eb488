/*
 * Tests drive transcript cleanup through the fixture's clean(), which returns the result (status
 * and text) together with the captured log. The word count decides the route: under three words
 * takes two_word_bypass; three or more head for the formatter, find no session, log kUnavailable
 * and fall back to passthrough tagged cached_token_missing_raw. Passthrough corrects identity
 * names from profile settings, expands snippets, strips leftover snippet tokens and then
 * sanitises, and the sanitiser keeps or joins lines by the target's category. Each test writes
 * settings through settings_ before calling clean().
 */
#include "postprocess/transcript_cleanup.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "postprocess/transcript_words.h"
#include "tests/postprocess/cleanup_fixture.h"

namespace {

using nlohmann::json;
using zunt::TranscriptCleanupResult;
using Outcome = ondrix::test::CleanupTest::Outcome;
using zunt::mac::vtt_detail::ForegroundAppContext;

// Signed out: the refresh asked for on the way finds no session.
constexpr const char* kUnavailable =
    "[Entitlements] Missing auth session or device ID (interactive login required)\n"
    "[VoiceToText] LLM primary cleanup unavailable (category=default, reason=cached_token_missing), "
    "falling back to passthrough cleanup\n";

// A word is a whitespace-separated run holding at least one letter, digit or non-ASCII byte, so
// punctuation-only runs never count: "hello there !" gives 2, and "--x--" counts because it holds
// x.
TEST(TranscriptWords, CountsRunsThatHoldALetterDigitOrNonAsciiByte) {
  struct Case {
    const char* text;
    std::size_t words;
  };
  const Case cases[] = {
      {"", 0},
      {" \t\n\v\f\r", 0},
      {"hello there", 2},
      {"hello there !", 2},
      {"... - ? !!", 0},
      {"wait... what?", 2},
      {"3 2 1", 3},
      {"a\tb\nc\vd\fe\rf", 6},
      {"don't --x-- e-mail", 3},
      {"hello \xE2\x80\x94 there", 3},  // an em dash is a non-ASCII byte run
      {"\xFF", 1},
      {"  leading and trailing  ", 3},
  };
  // The quoted input goes into the failure message so a failing row can be told apart from the
  // rest.
  for (const Case& c : cases) EXPECT_EQ(zunt::count_transcript_words(c.text), c.words) << '"' << c.text << '"';
}

// No account and no service: the formatter is out of reach.
class TranscriptCleanup : public ondrix::test::CleanupTest {
 protected:
  // These values feed the name corrections and placeholders such as {{phone}} in snippet outputs;
  // "555 0100" is what shows up in the expanded sign-off.
  void set_profile() {
    settings_.set("profile.firstName", "John");
    settings_.set("profile.lastName", "Smith");
    settings_.set("profile.email", "john.smith@example.com");
    settings_.set("profile.phone", "555 0100");
  }
  // The whole array is written under one key, so each call replaces any snippets set before it.
  void set_snippets(const json& snippets) { settings_.set_json("behavior.voice_to_text.snippets", snippets); }
};

// The output has a line break and a {{phone}} placeholder; on the default category the sanitiser
// joins it into "Best, John (555 0100)".
const json kSignOff = json::array({{{"trigger", "sign off"}, {"output", "Best,\nJohn ({{phone}})"}}});

TEST_F(TranscriptCleanup, FewerThanThreeWordsNeverGoToTheFormatter) {
  struct Case {
    const char* transcript;
    std::string expected_log;
  };
  const Case cases[] = {
      {"hello there",
       "[VoiceToText] Bypassing Cerebras cleanup reason=two_word_bypass words=2\n"
       "[VoiceToText] two_word_bypass cleanup (category=default, path=default): hello there\n"},
      {"hello there !",
       "[VoiceToText] Bypassing Cerebras cleanup reason=two_word_bypass words=2\n"
       "[VoiceToText] two_word_bypass cleanup (category=default, path=default): hello there!\n"},
      {"one two three",
       std::string(kUnavailable) +
           "[VoiceToText] cached_token_missing_raw cleanup (category=default, path=default): one two three\n"},
  };
  // The whole log is compared, so any extra, missing or reordered line fails the row; the second
  // row also shows the space before "!" being dropped.
  for (const Case& c : cases) EXPECT_EQ(clean(c.transcript).log, c.expected_log) << c.transcript;

  // A run with a non-ASCII byte is a word, whatever it is.
  const Outcome dash = clean("hello \xE2\x80\x94 there");
  // This run counts as a third word, so the text skips the bypass and takes the formatter route
  // instead.
  EXPECT_EQ(dash.log.find("two_word_bypass"), std::string::npos);
  EXPECT_NE(dash.log.find("cached_token_missing_raw cleanup"), std::string::npos);
}

// Identity corrections, then snippets, then leftover tokens removed, then the
// sanitiser: each row shows one step seeing the output of the one before.
TEST_F(TranscriptCleanup, PassthroughCorrectsNamesExpandsSnippetsStripsTokensThenSanitises) {
  set_profile();
  // The third output holds a snippet token, which lets a row check that stripping also runs on
  // expanded text.
  set_snippets(json::array({kSignOff[0],
                            {{"trigger", "team line"}, {"output", "the john smyth team"}},
                            {{"trigger", "odd one"}, {"output", "see ZNT_SNIP_000009_TOKEN here"}}}));
  struct Case {
    const char* name;
    const char* transcript;
    const char* expected;
  };
  // The second row shows the order of steps: corrections run before snippets, so "smyth" in a
  // snippet output is left as written.
  const Case cases[] = {
      {"a misspelt name is corrected", "please ask john smyth today", "please ask John Smith today"},
      {"a snippet output is inserted as written, not corrected", "signed by team line", "signed by the john smyth team"},
      {"profile values fill the output, which the sanitiser puts on one line", "thanks all sign off",
       "thanks all Best, John (555 0100)"},
      {"a dictated token goes, and so do the blanks it leaves", "please ZNT_SNIP_000123_TOKEN send it",
       "please send it"},
      {"a token in a snippet output goes too", "we will odd one", "we will see here"},
  };
  for (const Case& c : cases) {
    const Outcome outcome = clean(c.transcript);
    EXPECT_EQ(outcome.result.status, TranscriptCleanupResult::kInsert) << c.name;
    EXPECT_EQ(outcome.result.text, c.expected) << c.name;
  }
  // Stripping a token is logged as its own line, naming the path it followed.
  EXPECT_NE(clean("please ZNT_SNIP_000123_TOKEN send it")
                .log.find("[VoiceToText] Unresolved snippet token detected after cached_token_missing_raw; "
                          "stripping token\n"),
            std::string::npos);
}

// The category of the target decides which lines survive, on the path the
// log names after "path=".
TEST_F(TranscriptCleanup, SanitisesForTheCategoryOfTheTarget) {
  struct Case {
    ForegroundAppContext target;
    const char* category_and_path;
    bool keeps_lines;
  };
  const Case cases[] = {
      {{}, "category=default, path=default", false},
      {{"outlook.exe", "", ""}, "category=email, path=exe_or_title_email", true},
      {{"slack.exe", "", ""}, "category=chat, path=exe_or_title_chat", false},
      {{"code.exe", "", ""}, "category=code, path=exe_or_title_code", true},
      {{"notepad.exe", "", ""}, "category=notes, path=exe_or_title_notes", true},
      {{"winword.exe", "", ""}, "category=document, path=exe_or_title_document", true},
      {{"chrome.exe", "Home / X", "x.com"}, "category=social, path=host_social", false},
  };
  for (const Case& c : cases) {
    // Every target gets the same two-line text: email, code, notes and document keep the break,
    // while default, chat and social join the lines with a space.
    const Outcome outcome = clean("Dear team,\nthe build is green", c.target);
    EXPECT_EQ(outcome.result.text,
              c.keeps_lines ? "Dear team,\nthe build is green" : "Dear team, the build is green")
        << c.category_and_path;
    EXPECT_NE(outcome.log.find(c.category_and_path), std::string::npos) << outcome.log;
  }
}

TEST_F(TranscriptCleanup, BlocksThePasteWhenNothingIsLeftToInsert) {
  struct Case {
    const char* transcript;
    const char* tag;
  };
  // "[Music]" is one word and takes the bypass, while the three bracketed tags make three words
  // and go through the fallback; in each case the sanitiser leaves nothing, so the paste is
  // blocked.
  const Case cases[] = {
      {"[Music]", "two_word_bypass"},
      {"[typing] [music] [typing]", "cached_token_missing_raw"},
      {"ZNT_SNIP_000001_TOKEN", "two_word_bypass"},
      {"", "two_word_bypass"},
  };
  for (const Case& c : cases) {
    const Outcome outcome = clean(c.transcript);
    EXPECT_EQ(outcome.result.status, TranscriptCleanupResult::kBlocked) << c.transcript;
    EXPECT_EQ(outcome.result.text, "") << c.transcript;
    EXPECT_NE(outcome.log.find(std::string("[VoiceToText] ") + c.tag +
                               " produced empty output after sanitize; blocking paste\n"),
              std::string::npos)
        << outcome.log;
  }
}

TEST_F(TranscriptCleanup, SnippetsStayAsDictatedWhileTheSessionSwitchIsOff) {
  set_profile();
  set_snippets(kSignOff);
  // With the session switch off, configured snippets are not expanded and their triggers stay in
  // the text as dictated.
  support::set_snippet_expansion_session_enabled(false);
  EXPECT_EQ(clean("thanks all sign off").result.text, "thanks all sign off");
}

// One bad value under "behavior" costs only what it spoils: the other
// snippets and the identity corrections still apply.
TEST_F(TranscriptCleanup, MalformedSnippetSettingsCostOnlyTheBadSnippets) {
  set_profile();
  // A numeric output and a string "enabled" make those two snippets unusable, so "numbered" and
  // "maybe" stay as dictated while the sign-off still expands.
  set_snippets(json::array({{{"trigger", "numbered"}, {"output", 5}},
                            {{"trigger", "maybe"}, {"enabled", "yes"}, {"output", "[MAYBE]"}},
                            kSignOff[0]}));
  settings_.set("behavior.voice_to_text.note", "caf\xE9");  // Latin-1, not UTF-8
  const Outcome outcome = clean("john smyth numbered maybe sign off");
  EXPECT_EQ(outcome.result.text, "John Smith numbered maybe Best, John (555 0100)");
  // The bad values must not make the whole setup fail; the name correction in the result confirms
  // that setup went on.
  EXPECT_EQ(outcome.log.find("Cleanup setup failed"), std::string::npos) << outcome.log;
}

TEST_F(TranscriptCleanup, NotesTheSoftDurationLimitOnlyPastTwelveMinutesOnTheWayToTheFormatter) {
  const std::string soft_limit =
      "[VoiceToText] Continuing Cerebras cleanup past soft duration limit reason=duration_soft_limit "
      "duration_ms=720001\n";
  // 720000 ms is exactly twelve minutes and is not past the limit; 720001 is.
  EXPECT_EQ(clean("one two three", {}, 720000).log.find("soft duration limit"), std::string::npos);
  // A match at position 0 means the soft-limit note is the first log line, ahead of the
  // unavailable lines.
  EXPECT_EQ(clean("one two three", {}, 720001).log.find(soft_limit + kUnavailable), 0u);
  // Two words take the bypass before any duration check, so no note is written even past the
  // limit.
  EXPECT_EQ(clean("one two", {}, 720001).log.find("soft duration limit"), std::string::npos);
}

// The dictated text is the user's and may hold line breaks or control bytes:
// in the log it is escaped, so that each outcome stays one line.
TEST_F(TranscriptCleanup, LogsTheInsertedTextEscapedIntoOneLine) {
  // An email target keeps the line break, so the inserted text comes back byte for byte, control
  // byte included.
  const Outcome outcome = clean("Dear team,\nthe \x1b[2Jbuild is green", {"outlook.exe", "", ""});
  EXPECT_EQ(outcome.result.text, "Dear team,\nthe \x1b[2Jbuild is green");
  // In the log the break becomes a backslash and n, and the escape byte is written as \x1B in
  // upper-case hex.
  EXPECT_NE(outcome.log.find("): Dear team,\\nthe \\x1B[2Jbuild is green\n"), std::string::npos) << outcome.log;
}

}  // namespace
