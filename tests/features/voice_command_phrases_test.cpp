// Which smart command a spoken transcript names, and into which language
// a spoken translate goes.

#include "features/commands/voice_command_phrases.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace {

using features::smart_commands::match_spoken_command;
using features::smart_commands::spoken_target_language;

struct Spoken {
  const char* transcript;
  const char* command;  // "" for none
};

TEST(VoiceCommandPhrases, TranscriptsNameTheirCommand) {
  const Spoken cases[] = {
      {"Summarize this.", "summarize"},
      {"  CLEAN UP  ", "clean"},
      {"fix the grammar please", "clean"},
      {"re-write it", "rewrite"},
      {"make it more professional", "rewrite"},
      {"bullet points", "organize"},
      {"tl;dr", "summarize"},
      {"say it in German", "translate"},
      {"Translate to German", "translate"},
      {"make it shorter", "shorten"},
      {"flesh out", "expand"},
      {"", ""},
      {" \t\n", ""},
      {"hello there", ""},
      // Phrases inside longer words say nothing.
      {"summarize this information", "summarize"},
      {"listen", ""},
      {"reformat", ""},
      {"briefly", ""},
      {"unorganized notes", ""},
      {"café list", "organize"},
      {"listé", ""},
      // The phrase spoken first wins.
      {"expand the list", "expand"},
      {"summarize this in Spanish", "summarize"},
      {"translate the summary", "translate"},
      {"clean this and make it shorter", "clean"},
      // At one place the longer phrase stands first in the table; either
      // way it is the same command.
      {"more details", "expand"},
  };
  for (const Spoken& c : cases) {
    EXPECT_EQ(match_spoken_command(c.transcript), c.command) << '"' << c.transcript << '"';
  }
}

struct Language {
  const char* transcript;
  std::optional<std::string> code;
};

TEST(VoiceCommandPhrases, TheSpokenLanguageOfATranslation) {
  const Language cases[] = {
      {"translate to German", "de"},
      {"Translate this into FRENCH.", "fr"},
      {"in Japanese", "ja"},
      {"translate from English to Italian", "it"},
      {"translate English", "en"},
      {"translate it", std::nullopt},
      {"translate to Klingon", std::nullopt},
      {"translate to germany", std::nullopt},
      {"", std::nullopt},
  };
  for (const Language& c : cases) {
    EXPECT_EQ(spoken_target_language(c.transcript), c.code) << '"' << c.transcript << '"';
  }
}

}  // namespace
