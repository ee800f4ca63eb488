/*
 * Tests the snippet expander, which reads trigger phrases and outputs from a behaviour JSON, fills
 * profile placeholders in the outputs, and replaces whole-word matches of the phrases in dictated
 * text. Most cases build a JSON list with the snippet helper, wrap it in the voice_to_text section
 * and check expand on one text. The lock tests cover the two-step path: matches become numbered
 * placeholder tokens before formatting, and restore swaps the outputs back afterwards. The
 * placeholder-token test pins the token pattern itself.
 */
#include "postprocess/snippet_expander.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "postprocess/placeholder_tokens.h"

namespace {

using nlohmann::json;
using zunt::snippet_expansion::contains_placeholder_token;
using zunt::snippet_expansion::LockedSnippetText;
using zunt::snippet_expansion::SnippetExpander;
using zunt::snippet_expansion::SnippetUserProfile;
using zunt::snippet_expansion::strip_placeholder_tokens;

// Values carry stray blanks and a trailing newline so the placeholder cases can show they are
// trimmed when filled. Fields are first name, last name, email, phone and website, as the "all
// six" case reads them.
const SnippetUserProfile kProfile{"  Ada ", "Lovelace", " ada@example.org", "+44 20 7946 0000", "https://ada.example\n"};

// Wraps a snippet list as {"voice_to_text":{"snippets":[...]}}, the shape from_behavior_json
// reads.
std::string behavior_with(const json& snippets) {
  return json{{"voice_to_text", {{"snippets", snippets}}}}.dump();
}

// Always builds with expansion switched on; passing false instead gives an expander with no
// snippets, as the "switched off" case shows.
SnippetExpander expander_for(const json& snippets, const SnippetUserProfile& profile = kProfile) {
  return SnippetExpander::from_behavior_json(behavior_with(snippets), profile, true);
}

// A minimal definition; priority defaults to 0, so ties fall to length and definition order.
json snippet(const std::string& trigger, const std::string& output, int priority = 0) {
  return json{{"trigger", trigger}, {"output", output}, {"priority", priority}};
}

struct ExpandCase {
  const char* name;
  json snippets;
  std::string text;
  std::string expected;
};

void expect_expansions(const std::vector<ExpandCase>& cases) {
  for (const ExpandCase& c : cases) {
    EXPECT_EQ(expander_for(c.snippets).expand(c.text), c.expected) << c.name;
  }
}

// Matching folds letter case and accents, whether precomposed, combining or single Latin-1 bytes.
// Runs of blanks and a comma between phrase words count as one gap that the replacement swallows.
// Matches need word boundaries on both ends: a curly apostrophe is part of a word, an ASCII one is
// not.
TEST(SnippetExpansion, MatchesWholeWordsWhateverTheCaseAccentsAndPunctuationBetweenThem) {
  const json address = json::array({snippet("my address", "[ADDR]")});
  const json resume = json::array({snippet("resume", "[CV]")});
  const json email = json::array({snippet("email", "[MAIL]")});
  expect_expansions({
      {"letter case", address, "Ship to My Address today", "Ship to [ADDR] today"},
      {"two blanks", address, "Ship to my  address today", "Ship to [ADDR] today"},
      {"comma between the words goes with the match", address, "Ship to my, address today", "Ship to [ADDR] today"},
      {"comma after the phrase stays", address, "my address, please", "[ADDR], please"},
      {"precomposed accents", resume, "Attach my R\xC3\xA9sum\xC3\xA9 here", "Attach my [CV] here"},
      {"capitals", resume, "RESUME attached", "[CV] attached"},
      {"combining accents", resume, "my re\xCC\x81sume\xCC\x81 is", "my [CV] is"},
      {"Latin-1 bytes fold too", resume, "my r\xE9sum\xE9 is", "my [CV] is"},
      {"not inside a longer word", email, "two emails", "two emails"},
      {"curly apostrophe is a word character", email, "the email\xE2\x80\x99s subject", "the email\xE2\x80\x99s subject"},
      {"ASCII apostrophe separates", email, "the email's subject", "the [MAIL]'s subject"},
      {"no match", address, "nothing to see", "nothing to see"},
  });
}

// U+0161 is outside the fold, so it matches only its own bytes: neither a plain s nor its capital
// U+0160 counts.
TEST(SnippetExpansion, LettersOutsideTheFoldTableMatchOnlyThemselves) {
  const json snippets = json::array({snippet("\xC5\xA1pek", "[X]")});  // U+0161
  expect_expansions({
      {"same letter", snippets, "\xC5\xA1pek!", "[X]!"},
      {"plain s", snippets, "spek", "spek"},
      {"capital U+0160", snippets, "\xC5\xA0pek", "\xC5\xA0pek"},
  });
}

// Sentence punctuation after a phrase is the sentence's, not the phrase's:
// a phrase that ends the dictation keeps its full stop, as one inside does.
TEST(SnippetExpansion, KeepsSentencePunctuationAfterAPhraseThatEndsTheText) {
  const json address = json::array({snippet("my address", "1 Main St")});
  // Trailing sentence punctuation and blanks stay after the output. A combining accent on the last
  // word makes it a different, longer word, so no match.
  expect_expansions({
      {"full stop", address, "Send it to my address.", "Send it to 1 Main St."},
      {"question mark and blanks", address, "Is it my address?  ", "Is it 1 Main St?  "},
      {"ellipsis", address, "my address...", "1 Main St..."},
      {"a longer last word is no match", address, "my addresse\xCC\x81.", "my addresse\xCC\x81."},
      {"bare phrase", address, "my address", "1 Main St"},
  });
  // Here the combining acute after "cafe" belongs to the word and folds away, so the match takes
  // it and the "!" stays.
  const json accented = json::array({snippet("cafe", "[C]")});
  expect_expansions({{"trailing mark is the word's", accented, "at the cafe\xCC\x81!", "at the [C]!"}});
}

// Overlaps are settled by rank: longer phrase text first, then higher priority, then earlier
// definition. A match is taken only if none of its words is already taken. In "a b c d", "c d"
// takes c and d, "b c" then loses c, and "a b" is still free.
TEST(SnippetExpansion, LongerPhrasesWinThenPriorityThenDefinitionOrder) {
  expect_expansions({
      {"longer beats higher priority",
       json::array({snippet("email", "[E]", 5), snippet("my email", "[ME]", 0)}),
       "my email and email", "[ME] and [E]"},
      {"a longer phrase takes its words even when a shorter one starts earlier",
       json::array({snippet("my address", "[MA]"), snippet("address book", "[AB]")}),
       "my address book", "my [AB]"},
      {"priority orders phrases of one length",
       json::array({snippet("a b", "[AB]", 1), snippet("b c", "[BC]", 2)}),
       "a b c", "a [BC]"},
      {"what a stronger phrase takes frees a weaker one's rival",
       json::array({snippet("a b", "[AB]", 1), snippet("b c", "[BC]", 2), snippet("c d", "[CD]", 3)}),
       "a b c d", "[AB] [CD]"},
      {"the first definition wins a tie", json::array({snippet("x y", "[1]"), snippet("y z", "[2]")}), "x y z",
       "[1] z"},
      {"a phrase that overlaps itself", json::array({snippet("na na", "[N]")}), "na na na", "[N] na"},
      {"repeated matches", json::array({snippet("ok", "[K]")}), "ok ok, ok", "[K] [K], [K]"},
  });
}

// "Sign, Off!" normalises to the phrase of "sign off" and is dropped despite priority 99. "?!" has
// no words, so only the alias "best wishes" survives; the blank alias, the number and null are
// skipped, leaving two rules.
TEST(SnippetExpansion, FirstSnippetToOfferAPhraseKeepsItAndEmptyPhrasesAreIgnored) {
  const json snippets = json::array({
      snippet("sign off", "[FIRST]", 0),
      snippet("Sign, Off!", "[SECOND]", 99),
      json{{"trigger", "?!"}, {"aliases", {"  ", "best wishes", 7, nullptr}}, {"output", "[ALIAS]"}},
  });
  const auto expander = expander_for(snippets);
  ASSERT_EQ(expander.rules().size(), 2u);
  EXPECT_EQ(expander.expand("sign off, best wishes"), "[FIRST], [ALIAS]");
}

// Each placeholder is filled with the trimmed profile value, and fullName joins first and last
// names with one blank, dropping it when a part is empty. Names must match exactly, though blanks
// inside the braces are allowed, and filled values are not scanned again.
TEST(SnippetExpansion, FillsEveryProfilePlaceholder) {
  const struct {
    const char* name;
    std::string output;
    SnippetUserProfile profile;
    std::string expected;  // empty: the snippet is dropped
  } cases[] = {
      {"all six, trimmed",
       "{{firstName}}|{{lastName}}|{{fullName}}|{{email}}|{{phone}}|{{websiteUrl}}", kProfile,
       "Ada|Lovelace|Ada Lovelace|ada@example.org|+44 20 7946 0000|https://ada.example"},
      {"blanks inside the braces", "Hi {{ firstName }}!", kProfile, "Hi Ada!"},
      {"unknown names and case stay", "{{company}} {{FirstName}} {{firstName}", kProfile,
       "{{company}} {{FirstName}} {{firstName}"},
      {"full name without a first name", "{{fullName}}", {"", " Lovelace", "", "", ""}, "Lovelace"},
      {"values are not searched again", "{{firstName}}", {"{{lastName}}", "X", "", "", ""}, "{{lastName}}"},
      {"an output that fills to nothing", "{{phone}}", {"Ada", "", "", "", ""}, ""},
  };
  for (const auto& c : cases) {
    const auto expander = expander_for(json::array({snippet("sig", c.output)}), c.profile);
    // An output that fills to nothing is expected to drop its snippet entirely.
    if (c.expected.empty()) {
      EXPECT_FALSE(expander.has_snippets()) << c.name;
    } else {
      EXPECT_EQ(expander.expand("sig"), c.expected) << c.name;
    }
  }
}

// A non-boolean or false enabled, a non-string or empty output, or a non-object entry drops the
// snippet; a non-list aliases is just ignored. Priorities come from numbers or leading-integer
// text, truncated toward zero and clamped to int, else 0.
TEST(SnippetExpansion, MalformedDefinitionsCostOnlyThemselves) {
  const json snippets = json::array({
      json{{"trigger", "wrong enabled"}, {"output", "x"}, {"enabled", "yes"}},
      json{{"trigger", "disabled"}, {"output", "x"}, {"enabled", false}},
      json{{"trigger", "number output"}, {"output", 5}},
      json{{"trigger", "empty output"}, {"output", ""}},
      json{{"trigger", 7}, {"aliases", {"alias only"}}, {"output", "x"}},
      json{{"trigger", "aliases not a list"}, {"aliases", "nope"}, {"output", "x"}},
      json{{"trigger", "word priority"}, {"output", "x"}, {"priority", "high"}},
      json{{"trigger", "text priority"}, {"output", "x"}, {"priority", "  -3abc"}},
      json{{"trigger", "huge priority"}, {"output", "x"}, {"priority", 1e12}},
      json{{"trigger", "huge text priorit"}, {"output", "x"}, {"priority", "99999999999999999999"}},
      json{{"trigger", "fractional prior"}, {"output", "x"}, {"priority", -2.9}},
      json{{"trigger", "object priority"}, {"output", "x"}, {"priority", json::object()}},
      "not an object",
      json{{"trigger", "kept"}, {"output", "x"}, {"enabled", true}},
  });
  const auto expander = expander_for(snippets);
  std::vector<std::pair<std::string, int>> rules;
  for (const auto& rule : expander.rules()) rules.emplace_back(rule.phrase, rule.priority);
  // The order is the rule ranking. The 18-byte phrase leads, then 17, 16 and 15 bytes, then the
  // three 13-byte phrases by priority (2147483647, 0, -3), then "alias only" and "kept".
  const std::vector<std::pair<std::string, int>> expected = {
      {"aliases not a list", 0},
      {"huge text priorit", 2147483647},
      {"fractional prior", -2},
      {"object priority", 0},
      {"huge priority", 2147483647},
      {"word priority", 0},
      {"text priority", -3},
      {"alias only", 0},
      {"kept", 0},
  };
  EXPECT_EQ(rules, expected);
}

// Switched off, empty, unparsable or misshapen JSON, and an empty list all give no snippets, and
// lock and expand return the text unchanged. Only the switch decides enabled(), so empty text
// still reports enabled.
TEST(SnippetExpansion, NoRulesWhenSwitchedOffEmptyOrMisshapen) {
  const json snippets = json::array({snippet("hello", "[H]")});
  const struct {
    const char* name;
    SnippetExpander expander;
  } cases[] = {
      {"switched off", SnippetExpander::from_behavior_json(behavior_with(snippets), kProfile, false)},
      {"empty text", SnippetExpander::from_behavior_json("", kProfile, true)},
      {"not JSON", SnippetExpander::from_behavior_json("{\"voice_to_text\":", kProfile, true)},
      {"snippets not a list",
       SnippetExpander::from_behavior_json(R"({"voice_to_text":{"snippets":{}}})", kProfile, true)},
      {"section not an object", SnippetExpander::from_behavior_json(R"({"voice_to_text":[]})", kProfile, true)},
      {"no snippets", expander_for(json::array())},
  };
  for (const auto& c : cases) {
    EXPECT_FALSE(c.expander.has_snippets()) << c.name;
    const LockedSnippetText locked = c.expander.lock("hello there");
    EXPECT_EQ(locked.text, "hello there") << c.name;
    EXPECT_TRUE(locked.replacements.empty()) << c.name;
    EXPECT_EQ(c.expander.expand("hello there"), "hello there") << c.name;
  }
  EXPECT_FALSE(cases[0].expander.enabled());
  EXPECT_TRUE(cases[1].expander.enabled());
}

// The formatter sees tokens only; whatever it does around them, restoring
// puts the outputs back.
TEST(SnippetLock, HidesPhrasesAndOutputsFromTheFormatterAndRestoresThem) {
  const auto expander = expander_for(json::array(
      {snippet("my address", "1 Main St, Springfield"), snippet("sign off", "Best,\n{{fullName}}")}));
  const LockedSnippetText locked = expander.lock("send it to my address and sign off");
  // Each match becomes ZNT_SNIP_, six digits and _TOKEN, numbered from 000001 in the order matches
  // are taken.
  EXPECT_EQ(locked.text, "send it to ZNT_SNIP_000001_TOKEN and ZNT_SNIP_000002_TOKEN");
  ASSERT_EQ(locked.replacements.size(), 2u);
  // Each replacement pairs its token with the already filled output.
  EXPECT_EQ(locked.replacements[0], std::make_pair(std::string("ZNT_SNIP_000001_TOKEN"), std::string("1 Main St, Springfield")));
  EXPECT_EQ(locked.replacements[1].second, "Best,\nAda Lovelace");

  const std::string formatted = "Send it to ZNT_SNIP_000001_TOKEN.\n\nZNT_SNIP_000002_TOKEN";
  EXPECT_EQ(expander.restore(formatted, locked), "Send it to 1 Main St, Springfield.\n\nBest,\nAda Lovelace");
  // Restore swaps only the tokens it issued: the unknown 000009 stays, and the absent 000001 is
  // simply not needed.
  EXPECT_EQ(expander.restore("dropped one: ZNT_SNIP_000002_TOKEN ZNT_SNIP_000009_TOKEN", locked),
            "dropped one: Best,\nAda Lovelace ZNT_SNIP_000009_TOKEN");
}

// "my email" outranks "email", so it is taken first. It gets 000002 because 000001 already occurs
// in the text; "email" then skips the present 000003 and gets 000004.
TEST(SnippetLock, TokensAreNumberedInTakingOrderAndSkipNumbersTheTextHolds) {
  const auto expander = expander_for(json::array({snippet("email", "[E]", 5), snippet("my email", "[ME]")}));
  const LockedSnippetText locked = expander.lock("ZNT_SNIP_000001_TOKEN email then my email ZNT_SNIP_000003_TOKEN");
  EXPECT_EQ(locked.text,
            "ZNT_SNIP_000001_TOKEN ZNT_SNIP_000004_TOKEN then ZNT_SNIP_000002_TOKEN ZNT_SNIP_000003_TOKEN");
  ASSERT_EQ(locked.replacements.size(), 2u);
  EXPECT_EQ(locked.replacements[0].second, "[ME]");
  EXPECT_EQ(locked.replacements[1].second, "[E]");
  // The tokens that were there before are no snippet's and stay.
  EXPECT_EQ(expander.restore(locked.text, locked), "ZNT_SNIP_000001_TOKEN [E] then [ME] ZNT_SNIP_000003_TOKEN");
}

// "first one" is taken first and gets 000001, so "second" gets 000002. The same token text inside
// the first output is still kept verbatim rather than replaced.
TEST(SnippetLock, OutputsAreInsertedVerbatimEvenWhenTheyLookLikeTokens) {
  const auto expander = expander_for(
      json::array({snippet("first one", "see ZNT_SNIP_000002_TOKEN"), snippet("second", "[2]")}));
  EXPECT_EQ(expander.expand("first one, second"), "see ZNT_SNIP_000002_TOKEN, [2]");
}

// A token needs exactly six digits and upper case, and may touch other text or another token.
// After a failed prefix the scan carries on, so the doubled prefix still holds one token.
TEST(PlaceholderTokens, AreFoundAndStrippedExactlyAsTheirPatternReads) {
  const struct {
    std::string text;
    bool contains;
    std::string stripped;
  } cases[] = {
      {"a ZNT_SNIP_000001_TOKEN b", true, "a  b"},
      {"xZNT_SNIP_123456_TOKENy", true, "xy"},
      {"ZNT_SNIP_000001_TOKENZNT_SNIP_000002_TOKEN", true, ""},
      {"ZNT_SNIP_ZNT_SNIP_000001_TOKEN", true, "ZNT_SNIP_"},
      {"ZNT_SNIP_12345_TOKEN", false, "ZNT_SNIP_12345_TOKEN"},
      {"ZNT_SNIP_1234567_TOKEN", false, "ZNT_SNIP_1234567_TOKEN"},
      {"znt_snip_000001_token", false, "znt_snip_000001_token"},
      {"ZNT_SNIP_000001_TOKE", false, "ZNT_SNIP_000001_TOKE"},
      {"", false, ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(contains_placeholder_token(c.text), c.contains) << c.text;
    EXPECT_EQ(strip_placeholder_tokens(c.text), c.stripped) << c.text;
  }
}

// Many definitions, phrases nested in one another and a long dictation: the
// outcome is still that of taking the phrases one by one, longest first.
TEST(SnippetExpansion, HostileDefinitionsAndTextsGiveTheRankedOutcome) {
  // Twelve nested phrases of one to twelve a's, plus 3000 two-word rivals that never match here,
  // and a trigger whose aliases have no words. The ranking has to be kept over all of them.
  json snippets = json::array();
  std::string nested;
  for (int words = 1; words <= 12; ++words) {
    nested += words == 1 ? "a" : " a";
    snippets.push_back(snippet(nested, "<" + std::to_string(words) + ">"));
  }
  for (int i = 0; i < 3000; ++i) snippets.push_back(snippet("w" + std::to_string(i) + " a", "[unused]"));
  snippets.push_back(json{{"trigger", ""}, {"aliases", {"", "...", " "}}, {"output", "[empty]"}});
  const auto expander = expander_for(snippets);

  std::string text;
  for (int i = 0; i < 100000; ++i) text += "a ";
  // The last blank becomes a full stop. In 100,000 a's the twelve-word phrase is taken 8333 times,
  // leaving four a's for <4> before the stop.
  text.back() = '.';
  std::string expected;
  for (int i = 0; i < 100000 / 12; ++i) expected += "<12> ";
  expected += "<4>.";
  EXPECT_EQ(expander.expand(text), expected);

  const std::string blanks(1 << 20, ' ');
  // A megabyte of blanks holds no words and must come back unchanged.
  EXPECT_EQ(expander.expand(blanks), blanks);
}

}  // namespace
