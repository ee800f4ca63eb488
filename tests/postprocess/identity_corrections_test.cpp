/*
 * Checks the pass that rewrites near misses of a user's stored first name, last name and email
 * address into the stored spelling. It also checks the similarity test and bounded edit distance
 * that pass relies on, and how the identity is read from settings. Correction cases are tables of
 * input and expected output, run through one helper against a given identity so that each failure
 * names its case. The edit-distance test compares the bounded routine with a plain full-table
 * reference over random words. The hostile test checks only that huge profiles and texts keep the
 * output's length.
 */
#include "postprocess/identity_corrections.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "postprocess/edit_distance.h"
#include "support/settings_store.h"

namespace {

using zunt::apply_identity_corrections_only;
using zunt::UserIdentity;

// One table row: a label printed on failure, the text handed to the corrections, and the exact
// text expected back.
struct CorrectionCase {
  const char* name;
  std::string text;
  std::string expected;
};

// Runs every row against the same identity; EXPECT_EQ rather than ASSERT_EQ lets one run report
// all failing rows by name.
void expect_corrections(const UserIdentity& identity, const std::vector<CorrectionCase>& cases) {
  for (const CorrectionCase& c : cases) {
    EXPECT_EQ(apply_identity_corrections_only(c.text, identity), c.expected) << c.name;
  }
}

// Five-byte names and a 22-byte address, so by the limits tested below each name allows one edit
// and the address two.
const UserIdentity kJohn{"John", "Smith", "john.smith@example.com"};

// Names change only as a first-then-last pair separated by white space or bare punctuation.
// "smyth" is one edit from the five-byte "smith", while "jon" against the four-byte "john" is
// allowed none.
TEST(IdentityCorrections, PutsTheStoredNamesInPlaceOfNearMissesOfFirstThenLastName) {
  expect_corrections(kJohn, {
      {"letter case only", "ask john smith", "ask John Smith"},
      {"one edit in five bytes", "ask john smyth", "ask John Smith"},
      {"four-byte name must match exactly", "ask jon smith", "ask jon smith"},
      {"punctuation around the names stays", "john, smith.", "John, Smith."},
      {"quoted", "(JOHN SMITH)", "(John Smith)"},
      {"a word between", "john a smith", "john a smith"},
      {"bare punctuation between", "john / smith", "John / Smith"},
      {"a hyphen is an address byte, so a word", "john - smith", "john - smith"},
      {"last name first", "smith john", "smith john"},
      {"white space kept as it was", "\tjohn \n\r smith  ", "\tJohn \n\r Smith  "},
      {"every consecutive pair", "john smith john smith", "John Smith John Smith"},
      {"accented letters are not name bytes", "j\xC3\xB6hn smith", "j\xC3\xB6hn smith"},
  });
  // A stored name with bytes beyond ASCII is expected to leave the plain-ASCII spelling in the
  // text untouched.
  expect_corrections({"Jos\xC3\xA9", "Smith", ""}, {{"a stored name beyond ASCII", "jose smith", "jose smith"}});
}

TEST(IdentityCorrections, NamesNeedBothPartsAndNothingChangesWithoutAProfile) {
  // Mixed white space around a misspelt address; with an empty identity the text must come back
  // byte for byte.
  const std::string odd = " \t john  smith\r\n jon@exampl.com \v\f";
  expect_corrections({"", "", ""}, {{"empty identity", odd, odd}, {"empty text", "", ""}});
  expect_corrections({"John", "", ""}, {{"first name only", "john smith", "john smith"}});
  expect_corrections({"", "Smith", "a@b.co"}, {{"last name only, address still", "john smith a@b.cp", "john smith a@b.co"}});
}

// The allowed edits grow with the address length: one up to 12 bytes, two for 13 to 24, and three
// from 25 on. A word also needs an at sign that is not first, followed later by a dot that is not
// last.
TEST(IdentityCorrections, AddressesWithinTheEditLimitOfTheirLengthBecomeTheStoredOne) {
  expect_corrections({"", "", "ab@cd.ef"}, {
      {"up to 12 bytes: one edit", "mail ab@cd.eg now", "mail ab@cd.ef now"},
      {"up to 12 bytes: two edits", "mail xb@cd.eg now", "mail xb@cd.eg now"},
      {"letter case", "AB@CD.EF", "ab@cd.ef"},
      {"at sign first", "@cd.ef", "@cd.ef"},
      {"dot only at the end", "ab@cdef.", "ab@cdef."},
      {"no dot after the at sign", "ab.cd@ef", "ab.cd@ef"},
  });
  expect_corrections(kJohn, {
      {"13 to 24 bytes: two edits", "JON.SMITH@EXAMPLE.CON", "john.smith@example.com"},
      {"13 to 24 bytes: three edits", "jon.smith@exampel.com", "jon.smith@exampel.com"},
      {"inside punctuation", "<john.smith@example.co>,", "<john.smith@example.com>,"},
  });
  // The stored address is 29 bytes, so three edits pass: "jonatan" drops an h, "smithsen" swaps o
  // for e, and "example.co" drops the m. Adding "exampel" and "con" makes four.
  expect_corrections({"", "", "jonathan.smithson@example.com"}, {
      {"25 bytes on: three edits", "jonatan.smithsen@example.co", "jonathan.smithson@example.com"},
      {"25 bytes on: four edits", "jonatan.smithsen@exampel.con", "jonatan.smithsen@exampel.con"},
  });
}

// A full stop after an address or a name ends the sentence: it is neither
// counted as an edit nor lost when the word is replaced.
TEST(IdentityCorrections, KeepsTheFullStopAfterACorrectedWord) {
  expect_corrections(kJohn, {
      {"address", "Write to john.smith@example.con.", "Write to john.smith@example.com."},
      {"exact address", "Write to john.smith@example.com.", "Write to john.smith@example.com."},
      {"ellipsis", "john.smith@exampel.com...", "john.smith@example.com..."},
      {"name", "It was jon smyth.", "It was jon smyth."},
      {"names", "signed john smyth.", "signed John Smith."},
  });
  expect_corrections({"", "", "ab@cd.ef"}, {{"one real edit and a full stop", "ab@cd.eg.", "ab@cd.ef."}});
}

// Every word here equals its stored value up to letter case, so replacing words keeps the size.
// The test then only needs the output length to match the input.
TEST(IdentityCorrections, HostileProfilesAndTextsStayCheap) {
  const std::string long_name(5000, 'q');
  const std::string long_word = std::string(200000, 'x') + "@" + std::string(200000, 'y') + ".com";
  const UserIdentity hostile{long_name, long_name, long_word};
  std::string text = long_word + " ";
  for (int i = 0; i < 100; ++i) text += long_name + " ";
  // The last word differs from the stored name only in the case of its final byte, so it is
  // expected to become the stored name.
  text += long_name.substr(1) + "Q";
  const std::string corrected = apply_identity_corrections_only(text, hostile);
  EXPECT_EQ(corrected.size(), text.size());
  EXPECT_EQ(corrected.substr(corrected.size() - long_name.size()), long_name);  // case only
}

// The allowance is the longer length divided by five, rounded down. "smth" against "smith" gets
// one edit, and a ten-byte pair gets two and fails at three. The fifteen-byte token against eleven
// bytes gets three but is four apart.
TEST(SimilarToken, AllowsOneEditPerFiveBytesOfTheLongerName) {
  // At 66 bytes a single edit is expected to fail while a difference of case alone still passes.
  const struct {
    std::string token, target;
    bool similar;
  } cases[] = {
      {"JOHN", "john", true},   {"jon", "john", false},     {"smyth", "smith", true},
      {"smth", "smith", true}, {"abcdefghiX", "abcdefghij", true}, {"abcdefghXY", "abcdefghij", true},
      {"abcdefgXYZ", "abcdefghij", false}, {"", "x", false}, {"abcde", "", false},
      {"abcdefghijklmno", "abcdefghijk", false},  // four bytes apart
      {std::string(65, 'a') + "b", std::string(66, 'a'), false},
      {std::string(66, 'A'), std::string(66, 'a'), true},
  };
  for (const auto& c : cases) EXPECT_EQ(zunt::is_similar_token(c.token, c.target), c.similar) << c.token;
}

// Unit-cost Levenshtein over the whole table, used as the oracle: d[i][j] is the distance between
// the first i bytes of a and the first j bytes of b.
std::uint32_t reference_distance(const std::string& a, const std::string& b) {
  std::vector<std::vector<std::uint32_t>> d(a.size() + 1, std::vector<std::uint32_t>(b.size() + 1));
  for (std::size_t i = 0; i <= a.size(); ++i) d[i][0] = static_cast<std::uint32_t>(i);
  for (std::size_t j = 0; j <= b.size(); ++j) d[0][j] = static_cast<std::uint32_t>(j);
  for (std::size_t i = 1; i <= a.size(); ++i) {
    for (std::size_t j = 1; j <= b.size(); ++j) {
      d[i][j] = std::min({d[i - 1][j - 1] + (a[i - 1] == b[j - 1] ? 0u : 1u), d[i - 1][j] + 1, d[i][j - 1] + 1});
    }
  }
  return d[a.size()][b.size()];
}

// The band only ever cuts off paths that already cost the limit.
TEST(LevenshteinDistance, AgreesWithTheFullTableUpToTheLimit) {
  EXPECT_EQ(zunt::levenshtein_distance("kitten", "sitting"), 3u);
  EXPECT_EQ(zunt::levenshtein_distance("", "abc"), 3u);
  EXPECT_EQ(zunt::levenshtein_distance("abc", ""), 3u);
  EXPECT_EQ(zunt::levenshtein_distance("same", "same"), 0u);
  // A fixed seed keeps the 2000 rounds reproducible. Three letters and lengths up to 12 give many
  // close pairs, so limits 0 to 7 are both reached and exceeded.
  std::mt19937 random(7);
  std::uniform_int_distribution<int> length(0, 12), letter(0, 2);
  const auto word = [&] {
    std::string w(length(random), 'a');
    for (char& c : w) c = static_cast<char>('a' + letter(random));
    return w;
  };
  for (int round = 0; round < 2000; ++round) {
    const std::string a = word(), b = word();
    const std::uint32_t full = reference_distance(a, b);
    for (std::uint32_t limit = 0; limit <= 7; ++limit) {
      // With a limit, the result is expected to saturate: min(full, limit).
      ASSERT_EQ(zunt::levenshtein_distance(a, b, limit), std::min(full, limit)) << a << " " << b << " " << limit;
    }
    // Without a limit argument, the result must equal the full distance.
    ASSERT_EQ(zunt::levenshtein_distance(a, b), full);
  }
}

// The settings files point at paths that do not exist, so only values set here are seen. A string
// is kept untrimmed, and a number where text is expected yields an empty email.
TEST(UserIdentityLoading, ReadsTheThreeProfileValuesAsStored) {
  zunt::mac::SettingsStore settings("/nonexistent/defaults.json", "/nonexistent/user_config.json");
  settings.set("profile.firstName", " Ada ");
  settings.set("profile.lastName", "Lovelace");
  settings.set("profile.email", 42);
  const UserIdentity identity = zunt::mac::vtt_detail::load_user_identity(settings);
  EXPECT_EQ(identity.first_name, " Ada ");
  EXPECT_EQ(identity.last_name, "Lovelace");
  EXPECT_EQ(identity.email, "");
}

}  // namespace
