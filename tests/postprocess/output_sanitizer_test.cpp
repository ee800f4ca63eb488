#include "postprocess/output_sanitizer.h"

#include <gtest/gtest.h>

#include <string>

namespace {

struct Case {
  const char* category;
  std::string input;
  std::string expected;
};

template <std::size_t N>
void expect_sanitized(const Case (&cases)[N]) {
  for (const auto& c : cases) {
    EXPECT_EQ(zunt::sanitize_transcript_for_output(c.input, "en", c.category), c.expected)
        << "[" << c.category << "] " << c.input;
  }
}

TEST(OutputSanitizer, RemovesSoundTagsWhereverTheyStand) {
  const Case cases[] = {
      {"default", "Hello [typing] world", "Hello world"},
      {"default", "[Music]", ""},
      {"default", "Done (keyboard   clicking] now [ risas )", "Done now"},
      // The line the tag stood on stays, as a blank line.
      {"email", "Hi,\n[music]\nBest", "Hi,\n\nBest"},
      // Not a sound: kept.
      {"default", "[Note] see (typing test)", "[Note] see (typing test)"},
  };
  expect_sanitized(cases);
}

TEST(OutputSanitizer, RemovesNoiseWordsOnlyFromLinesOfNothingElse) {
  const Case cases[] = {
      {"default", "typing typing", ""},
      {"default", "Music.", "."},
      {"default", "Keyboard clacking, typing", ""},
      {"email", "music\nSee you", "See you"},
      // A noise word among other words is a word.
      {"default", "I like music.", "I like music."},
      {"default", "I am typing this", "I am typing this"},
      {"email", "Static noise\nThe static noise is gone", "The static noise is gone"},
  };
  expect_sanitized(cases);
}

TEST(OutputSanitizer, RemovesALanguageLabelInFront) {
  const Case cases[] = {
      {"default", "English: hello there", "hello there"},
      {"default", "(es) - hola amigo", "hola amigo"},
      {"default", "[EN] : hello", "hello"},
      {"default", "Language: de - guten Tag", "guten Tag"},
      // A label with nothing after it stays; the edge step takes its colon.
      {"default", "English:", "English"},
      // A bare two-letter code is a word, not a label.
      {"default", "No: maybe later", "No: maybe later"},
      {"default", "It - is done", "It - is done"},
      {"default", "(No: maybe later)", "(No: maybe later)"},
  };
  expect_sanitized(cases);
}

TEST(OutputSanitizer, SpacesPunctuation) {
  const Case cases[] = {
      {"default", "Hello ( world ) , friend !", "Hello (world), friend!"},
      {"default", "It costs 3.50 at 10:30,ok?yes", "It costs 3.50 at 10:30, ok? yes"},
      {"default", "first.second", "first. second"},
      {"code", "first.second", "first.second"},
      {"default", "ok.\xC3\xB1", "ok. \xC3\xB1"},
      {"default", "- first item, and more -", "first item, and more"},
      // Numbers stay whole across ",", as across "." and ":".
      {"default", "We sold 1,000 units,and 2,5 more", "We sold 1,000 units, and 2,5 more"},
      // Addresses, hosts, URLs and file names stay whole; the sentence's own
      // punctuation around them is still spaced.
      {"default", "Write to jane@example.com,thanks", "Write to jane@example.com, thanks"},
      {"default", "See example.com/a.b now", "See example.com/a.b now"},
      {"default", "Open notes.txt.Then close it", "Open notes.txt. Then close it"},
      {"default", "Go to https://example.com/a?b=1,c=2!", "Go to https://example.com/a?b=1,c=2!"},
      {"default", "Link:https://example.com/x", "Link: https://example.com/x"},
      {"default", "Try www.example.museum today", "Try www.example.museum today"},
      {"default", "Serve on localhost.com:8080,ok", "Serve on localhost.com:8080, ok"},
      {"default", "Edit src/main.cpp and docs.example.co.uk", "Edit src/main.cpp and docs.example.co.uk"},
  };
  expect_sanitized(cases);
}

TEST(OutputSanitizer, KeepsOrJoinsLinesByCategory) {
  const Case cases[] = {
      {"email", "Dear Bob,\n\n\n  Thanks   a lot .\nBest", "Dear Bob,\n\nThanks a lot.\nBest"},
      {"chat", "first line\nsecond line", "first line second line"},
      {"code", "x  =  1;\n\n\n  y=2 ,z", "x = 1;\n\ny=2 ,z"},
      {"document", "\r\n\r\nTitle\r\n\r\n\r\nBody ,text\r\n\r\n", "Title\n\nBody, text"},
      // The category is read trimmed and in any letter case; empty is "default".
      {" Code\t", "a ,b", "a ,b"},
      {"", "a\nb", "a b"},
  };
  expect_sanitized(cases);
}

TEST(OutputSanitizer, KeepsABulletedListThatSanitisingWouldFlatten) {
  const Case cases[] = {
      // Still a list after the edge step took the first dash.
      {"document", "- one\n- two\n- three", "one\n- two\n- three"},
      // One line in the default category: the input comes back as it was.
      {"default", "- one\n- two\n- three", "- one\n- two\n- three"},
      {"default", "Items:\n\xE2\x80\xA2 one [music]", "Items:\n\xE2\x80\xA2 one [music]"},
      // A bullet on the first line only is no list.
      {"default", "- one two", "one two"},
  };
  expect_sanitized(cases);
}

TEST(OutputSanitizer, RewritesGreetingCorrectionsInNotesOnly) {
  const Case cases[] = {
      {"notes", "Hi John, no wait, Jane. Thanks for the notes", "Hi Jane, Thanks for the notes"},
      {"notes", "Hey Tom, who am I talking to? Sam. See you", "Hey Sam, See you"},
      {"notes", "Hello Ann, sorry, the meeting moved", "Hello Ann, the meeting moved"},
      {"notes", "hi john, I mean Jane", "hi Jane,"},
      // Only a capitalised word is a name.
      {"notes", "Hi John, no problem with the notes", "Hi John, no problem with the notes"},
      // Only the filler goes.
      {"notes", "Hi John, actually the notes are ready", "Hi John, the notes are ready"},
      {"notes", "Hey Tom, who am I talking to? maybe later", "Hey Tom, who am I talking to? maybe later"},
      // "I" is capitalised but no name.
      {"notes", "Hi John, no I'm fine", "Hi John, no I'm fine"},
      // Other categories leave greetings alone; notes keep edge punctuation.
      {"default", "Hi John, no wait, Jane. Thanks", "Hi John, no wait, Jane. Thanks"},
      {"notes", "- a note -", "- a note -"},
  };
  expect_sanitized(cases);
}

TEST(OutputSanitizer, EmptyInAndOut) {
  EXPECT_EQ(zunt::sanitize_transcript_for_output("", "en", "default"), "");
  EXPECT_EQ(zunt::sanitize_for_output("", "notes"), "");
  EXPECT_EQ(zunt::sanitize_for_output(" \t\n ", "email"), "");
  EXPECT_EQ(zunt::sanitize_for_output("[noise] , ;", "default"), "");
}

TEST(OutputSanitizer, TrimCopyTakesAsciiWhiteSpaceOnly) {
  EXPECT_EQ(zunt::trim_copy(" \t\v\f\r\n a b \n"), "a b");
  EXPECT_EQ(zunt::trim_copy("   "), "");
  EXPECT_EQ(zunt::trim_copy("\xC2\xA0x\xC2\xA0"), "\xC2\xA0x\xC2\xA0");
}

// The transcript comes from a remote service: no length or shape of it may
// take the process down. A recursive matcher overflows its stack long before
// these sizes.
TEST(OutputSanitizer, SurvivesLongRuns) {
  const std::string blanks(50'000, ' ');
  const std::string megabyte_blanks(1 << 20, ' ');
  EXPECT_EQ(zunt::sanitize_transcript_for_output("[" + blanks + "music]", "en", "default"), "");
  EXPECT_EQ(zunt::sanitize_transcript_for_output("[" + megabyte_blanks + "music]", "en", "default"), "");
  EXPECT_EQ(zunt::sanitize_transcript_for_output("(" + megabyte_blanks + "es" + megabyte_blanks + ")", "en", "code"),
            "( es )");

  constexpr std::size_t kRun = 1 << 18;
  const auto repeated = [](const std::string& piece, std::size_t times) {
    std::string s;
    for (std::size_t i = 0; i < times; ++i) s += piece;
    return s;
  };
  const std::string shapes[] = {
      "[" + std::string(kRun, ' ') + "musik]",
      "Hi John, " + std::string(kRun, ','),
      "Hi John, " + repeated("no wait ", kRun / 8) + "x",
      "English" + std::string(kRun, ' ') + "x",
      std::string(kRun, '.') + "a",
      std::string(kRun, '@'),
      repeated("a.", kRun / 2),
      std::string(kRun, '\n') + "- a",
      repeated("typing\n", kRun / 7),
  };
  // One category that joins lines and one that keeps them and also runs the
  // greeting patterns: between them every pass is taken.
  for (const char* category : {"default", "notes"}) {
    for (const auto& input : shapes) {
      const std::string out = zunt::sanitize_transcript_for_output(input, "en", category);
      EXPECT_LE(out.size(), input.size() * 2) << category << " " << input.substr(0, 16);
    }
  }
}

}  // namespace
