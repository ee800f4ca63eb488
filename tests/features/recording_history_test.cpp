// The dictation history: the entries and their previews, the file of each
// account and what a damaged, hostile or half-written one does, and the
// feature's list following the account and the local data reset.

#include "features/voice_to_text/recording_history.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/captured_output.h"
#include "common/child_process.h"
#include "common/file_mode.h"
#include "common/interrupted_saves.h"
#include "common/temp_home.h"
#include "features/dictation_fixture.h"
#include "features/voice_to_text/recording_history_file.h"

namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using ondrix::test::read_text;
using ondrix::test::stderr_of;
using ondrix::test::write_text;
using testing::HasSubstr;
using zunt::mac::RecordingHistoryEntry;

// Every path below hangs off HOME, so these files land in whatever home folder the binary runs
// with, and each fixture clears this folder before its cases.
fs::path zunt_folder() { return fs::path(std::getenv("HOME")) / "Library/Application Support/Zunt"; }
// One file per scope, such as recording_history_acct_1.json for scope "acct_1" or
// recording_history_anonymous.json for the signed-out list.
fs::path file_of(const std::string& scope) { return zunt_folder() / ("recording_history_" + scope + ".json"); }

// The duration is fixed at 1200 and the default time is shared, so two entries with the same text
// compare equal. As the preview cases show, the id is "rec_" followed by the time, so default
// entries also share one id.
RecordingHistoryEntry entry(const std::string& text, int64_t at = 1700000000000) {
  return zunt::mac::make_recording_history_entry(text, 1200, at);
}

// The texts of `entries`, in order.
std::vector<std::string> texts_of(const std::vector<RecordingHistoryEntry>& entries) {
  // Only full_text is collected, so comparisons through it ignore ids, times and previews.
  std::vector<std::string> texts;
  for (const auto& e : entries) texts.push_back(e.full_text);
  return texts;
}

// The copies of `file` kept aside as damaged, with their texts.
std::vector<std::string> kept_aside(const fs::path& file) {
  std::vector<std::string> texts;
  // With the error_code form, a missing folder gives an end iterator instead of throwing, so the
  // result is simply empty.
  std::error_code ec;
  for (const auto& item : fs::directory_iterator(file.parent_path(), ec)) {
    // Matching is by prefix only, so every copy set aside under any suffix is counted, in the
    // order the directory lists them.
    if (item.path().filename().string().starts_with(file.filename().string() + ".corrupt-")) {
      texts.push_back(read_text(item.path()));
    }
  }
  return texts;
}

// Each history file starts from an empty folder (the test binary may run
// several tests in one HOME).
class RecordingHistoryFileTest : public ::testing::Test {
 protected:
  // Removing the folder also removes copies kept aside by an earlier case, which kept_aside would
  // otherwise count.
  void SetUp() override { fs::remove_all(zunt_folder()); }
};

TEST(RecordingHistoryEntry, PreviewIsTheTextOrItsFirst50BytesCutAtACharacterAndDots) {
  const std::string two_byte = "\xC3\xA9";            // é
  const std::string four_byte = "\xF0\x9F\x8E\x99";  // a microphone
  // Up to 50 bytes the preview is the text itself. Past that it is the longest start of at most 50
  // bytes that ends on a character boundary, plus "...". For 48 'a' and a four-byte character (52
  // bytes), the character would end at byte 52, so the cut falls at 48. With 46 'a' it ends at
  // byte 50 and stays, and only the "b" goes.
  struct Case {
    std::string text;
    std::string preview;
  } cases[] = {
      {"", ""},
      {std::string(50, 'a'), std::string(50, 'a')},
      {std::string(51, 'a'), std::string(50, 'a') + "..."},
      {std::string(49, 'a') + two_byte, std::string(49, 'a') + "..."},  // 51 bytes
      {std::string(48, 'a') + two_byte, std::string(48, 'a') + two_byte},  // ends at byte 50: whole
      {std::string(48, 'a') + four_byte, std::string(48, 'a') + "..."},
      {std::string(46, 'a') + four_byte + "b", std::string(46, 'a') + four_byte + "..."},
  };
  for (const auto& c : cases) {
    // Every case uses the same duration and time, so id, timestamp and duration must come through
    // unchanged whatever the text.
    const auto made = zunt::mac::make_recording_history_entry(c.text, 2500, 1700000000123);
    EXPECT_EQ(made.preview, c.preview) << c.text;
    EXPECT_EQ(made.full_text, c.text);
    EXPECT_EQ(made.id, "rec_1700000000123");
    EXPECT_EQ(made.timestamp, 1700000000123);
    EXPECT_EQ(made.duration_ms, 2500);
  }
}

// Such text would otherwise make the file unwritable for as long as the
// entry stays in the list.
TEST(RecordingHistoryEntry, TextThatIsNotUtf8IsKeptWithReplacementCharacters) {
  // Each of the two invalid bytes becomes U+FFFD, three bytes apiece, so the kept text grows from
  // 51 to 55 bytes. The first replacement character would end at byte 52, past 50, so the preview
  // stops after the 49 'a'.
  const auto made = entry(std::string(49, 'a') + "\xff\xfe");
  EXPECT_EQ(made.full_text, std::string(49, 'a') + "\xEF\xBF\xBD\xEF\xBF\xBD");
  EXPECT_EQ(made.preview, std::string(49, 'a') + "...");
}

TEST(RecordingHistoryEntry, ScopeOfAnAccountKeepsLettersDigitsAndHyphensAndItsLength) {
  struct Case {
    std::string account_id;
    std::string scope;
  } cases[] = {
      {"7f3e.91", "acct_7f3e_91"},
      {"Ab-9_z", "acct_Ab-9_z"},
      {"../../etc", "acct_______etc"},
      {"caf\xC3\xA9", "acct_caf__"},
      {"", "anonymous"},
  };
  // Each byte that is not an ASCII letter, digit or hyphen becomes an underscore after "acct_", so
  // the byte length is kept. "../../etc" becomes six underscores and "etc", the two bytes of é
  // give two underscores, and an empty id maps to "anonymous".
  for (const auto& c : cases) EXPECT_EQ(zunt::mac::recording_history_scope(c.account_id), c.scope) << c.account_id;
}

TEST(RecordingHistoryEntry, TheTwentyFirstEntryPushesTheOldestOut) {
  std::vector<RecordingHistoryEntry> history;
  // Each add puts the entry in front, and past twenty the last one goes. After 21 adds, "1" is
  // gone, "21" leads and "2" closes the list.
  for (int i = 1; i <= 21; ++i) zunt::mac::add_recording_history_entry(history, entry(std::to_string(i)));
  ASSERT_EQ(history.size(), 20u);
  EXPECT_EQ(history.front().full_text, "21");
  EXPECT_EQ(history.back().full_text, "2");
}

TEST(RecordingHistoryFile, TextHasSortedMembersTwoSpacesUtf8AndNoFinalNewline) {
  EXPECT_EQ(zunt::mac::recording_history_file_text({}), "[]");
  EXPECT_EQ(zunt::mac::recording_history_file_text({entry("caf\xC3\xA9 \"ok\"")}),
            "[\n"
            "  {\n"
            "    \"duration_ms\": 1200,\n"
            "    \"full_text\": \"caf\xC3\xA9 \\\"ok\\\"\",\n"
            "    \"id\": \"rec_1700000000000\",\n"
            "    \"preview\": \"caf\xC3\xA9 \\\"ok\\\"\",\n"
            "    \"timestamp\": 1700000000000\n"
            "  }\n"
            "]");
}

TEST(RecordingHistoryFile, WhatIsWrittenReadsBackTheSame) {
  std::vector<RecordingHistoryEntry> history;
  for (const char* text : {"first", "line\nbreak \xE2\x80\x94 and a tab\t", ""}) {
    zunt::mac::add_recording_history_entry(history, entry(text));
  }
  // A newline, a tab, a three-byte dash and an empty text all pass through the writer's escaping
  // and the reader's parsing unchanged.
  const auto read = zunt::mac::parse_recording_history(zunt::mac::recording_history_file_text(history));
  EXPECT_EQ(read.error, "");
  EXPECT_EQ(read.entries, history);
}

TEST(RecordingHistoryFile, ReadingAcceptsCommentsOlderNamesAndMissingMembers) {
  // Five elements give three entries. The one without an id and the one with an empty id are
  // dropped without any error, and unknown members such as "extra" are ignored. When both
  // spellings are present, the snake_case value wins: 7 over 9, and "new" over "old".
  const auto read = zunt::mac::parse_recording_history(R"(// edited by hand
    [
      {"id": "rec_1", "durationMs": 1200, "fullText": "older names", "preview": "older"},
      /* no id: left out */ {"full_text": "nameless", "duration_ms": 5},
      {"id": "", "full_text": "empty id"},
      {"id": "rec_2", "duration_ms": 7, "durationMs": 9, "full_text": "new", "fullText": "old", "extra": [1]},
      {"id": "rec_3"}
    ])");
  EXPECT_EQ(read.error, "");
  ASSERT_EQ(read.entries.size(), 3u);
  // Members go in the order id, preview, duration_ms, timestamp, full_text. The stored preview
  // "older" is taken as written, not made again from the text, and a missing member reads as empty
  // or zero.
  EXPECT_EQ(read.entries[0], (RecordingHistoryEntry{"rec_1", "older", 1200, 0, "older names"}));
  EXPECT_EQ(read.entries[1], (RecordingHistoryEntry{"rec_2", "", 7, 0, "new"}));
  EXPECT_EQ(read.entries[2], (RecordingHistoryEntry{"rec_3", "", 0, 0, ""}));
}

TEST(RecordingHistoryFile, AFileOfTwentyFiveEntriesGivesItsFirstTwenty) {
  json list = json::array();
  // Keeping the first twenty in file order drops the last five, rec_20 to rec_24.
  for (int i = 0; i < 25; ++i) list.push_back({{"id", "rec_" + std::to_string(i)}});
  const auto read = zunt::mac::parse_recording_history(list.dump());
  ASSERT_EQ(read.entries.size(), 20u);
  EXPECT_EQ(read.entries.front().id, "rec_0");
  EXPECT_EQ(read.entries.back().id, "rec_19");
}

// A bad element costs only itself: the entries around it are kept, and the
// reason is given once for the log.
TEST(RecordingHistoryFile, ElementsThatAreNotEntriesAreSkippedAndTheRestKept) {
  const std::string bad_elements[] = {
      R"(7)",
      R"("text")",
      R"([{"id": "rec_x"}])",
      R"({"id": 5})",
      R"({"id": "rec_x", "full_text": ["not", "text"]})",
      R"({"id": "rec_x", "duration_ms": 1.5})",
      R"({"id": "rec_x", "duration_ms": "1200"})",
      R"({"id": "rec_x", "duration_ms": 2147483648})",
      R"({"id": "rec_x", "timestamp": 9223372036854775808})",
      R"({"id": "rec_x", "durationMs": null})",
  };
  for (const auto& bad : bad_elements) {
    // Each bad element sits between two good ones. Wrong types, a fraction, a number written as a
    // string, a value one past the int32 or int64 range, and a null under the older name each
    // count as one skipped element, while both neighbours survive.
    const auto read = zunt::mac::parse_recording_history(R"([{"id": "rec_1"}, )" + bad + R"(, {"id": "rec_2"}])");
    EXPECT_EQ(read.error, "skipped 1 elements that are not history entries") << bad;
    ASSERT_EQ(read.entries.size(), 2u) << bad;
    EXPECT_EQ(read.entries[1].id, "rec_2");
  }
  // The lowest int32 duration and the lowest int64 time are accepted, so the range check includes
  // its bottom end. The expected values are written as minus-one sums because the positive literal
  // does not fit the type.
  const auto extremes = zunt::mac::parse_recording_history(
      R"([{"id": "rec_1", "duration_ms": -2147483648, "timestamp": -9223372036854775808}])");
  ASSERT_EQ(extremes.entries.size(), 1u);
  EXPECT_EQ(extremes.entries[0].duration_ms, -2147483647 - 1);
  EXPECT_EQ(extremes.entries[0].timestamp, -9223372036854775807LL - 1);
}

// Nothing of such a file can be read: the loader keeps it aside as damaged.
TEST(RecordingHistoryFile, TextThatHoldsNoListGivesNoEntriesAndIsDamaged) {
  // Unlike a bad element, each of these leaves no list to take entries from, so the result is
  // empty, marked damaged, and carries a reason.
  const std::string cases[] = {
      R"({"entries": [{"id": "rec_1"}]})",
      "null",
      "",
      R"([{"id": "rec_1")",
      "\xff\xfe[]",
      // Parses, but every later copy of it would overflow the stack.
      "[" + std::string(200000, '[') + std::string(200000, ']') + "]",
  };
  // Only the first 40 characters go into a failure message, so the deeply nested case does not
  // flood the output.
  for (const auto& text : cases) {
    const auto read = zunt::mac::parse_recording_history(text);
    EXPECT_TRUE(read.entries.empty()) << text.substr(0, 40);
    EXPECT_TRUE(read.damaged) << text.substr(0, 40);
    EXPECT_FALSE(read.error.empty()) << text.substr(0, 40);
  }
}

TEST_F(RecordingHistoryFileTest, WrittenFileIsTheUsersAloneAndLeavesNoTemporary) {
  const auto path = file_of("acct_1");
  ASSERT_TRUE(zunt::mac::write_recording_history_file({entry("hello")}, path));
  // The file is readable and writable by its owner only, and the folder, which the write had to
  // create after SetUp removed it, is the owner's alone too.
  EXPECT_EQ(ondrix::test::mode_of(path), 0600u);
  EXPECT_EQ(ondrix::test::mode_of(zunt_folder()), 0700u);
  EXPECT_TRUE(ondrix::test::temporaries_of(path).empty());
  EXPECT_EQ(zunt::mac::read_recording_history_file(path), (std::vector<RecordingHistoryEntry>{entry("hello")}));
}

TEST_F(RecordingHistoryFileTest, AWriteThatFailsLeavesThePreviousFileWhole) {
  const auto path = file_of("acct_1");
  ASSERT_TRUE(zunt::mac::write_recording_history_file({entry("kept")}, path));
  const std::string before = read_text(path);
  // The write runs through ChildProcess under a 64-byte file size limit, so the save of a 500-byte
  // text cannot finish. The single-thread check comes before it.
  ASSERT_EQ(ondrix::test::running_thread_count(), 1);
  const int written = ondrix::test::ChildProcess([&] {
                        ondrix::test::limit_file_size(64);  // the new list is far longer
                        return zunt::mac::write_recording_history_file({entry(std::string(500, 'x'))}, path) ? 1 : 0;
                      }).wait();
  // Zero means the write reported failure. The earlier file must then be byte for byte what it
  // was, with no temporary left beside it.
  EXPECT_EQ(written, 0);
  EXPECT_EQ(read_text(path), before);
  EXPECT_TRUE(ondrix::test::temporaries_of(path).empty());
}

// A process killed in the middle of a write leaves the old list or the new
// one, never a mix and never nothing; the next read takes the killed
// write's leftover along.
TEST_F(RecordingHistoryFileTest, AWriteKilledMidwayLeavesAWholeListBehind) {
  constexpr int kKills = 30;
  const auto path = file_of("acct_1");
  std::vector<RecordingHistoryEntry> history;
  // Twenty entries of 2000 bytes each, lettered a to t, make a file long enough for a kill to land
  // in the middle of writing it.
  for (int i = 0; i < 20; ++i) zunt::mac::add_recording_history_entry(history, entry(std::string(2000, 'a' + i)));
  ASSERT_TRUE(zunt::mac::write_recording_history_file(history, path));
  ondrix::test::SaveKiller killer(20240613);
  int kills_that_left_a_temporary = 0;
  // Every write saves the same history, so after any kill the read must give exactly that list,
  // whichever file survived.
  for (int kill = 0; ondrix::test::more_kills(kill, kKills, kills_that_left_a_temporary); ++kill) {
    ASSERT_EQ(ondrix::test::running_thread_count(), 1);
    ASSERT_TRUE(killer.kill_while_saving([&] { zunt::mac::write_recording_history_file(history, path); }));
    if (!ondrix::test::temporaries_of(path).empty()) ++kills_that_left_a_temporary;
    EXPECT_EQ(zunt::mac::read_recording_history_file(path), history) << "kill " << kill;
    EXPECT_TRUE(ondrix::test::temporaries_of(path).empty()) << "kill " << kill;
  }
  // At least one kill must have left a temporary; otherwise no kill landed mid-write, and the loop
  // proved nothing about that case.
  EXPECT_GT(kills_that_left_a_temporary, 0);
}

TEST_F(RecordingHistoryFileTest, NoFileIsAnEmptyHistoryAndHostileFilesAreRefusedWithALine) {
  const auto path = file_of("acct_1");
  // A missing file reads as empty and logs nothing.
  EXPECT_EQ(stderr_of([&] { EXPECT_TRUE(zunt::mac::read_recording_history_file(path).empty()); }), "");

  // The path itself becomes a directory with a child inside, so the read finds something other
  // than a regular file.
  fs::create_directories(path / "inside.json");
  EXPECT_THAT(stderr_of([&] { EXPECT_TRUE(zunt::mac::read_recording_history_file(path).empty()); }),
              HasSubstr("[VoiceToText] load_history: not a regular file"));
  fs::remove_all(path);

  // A link to a device is refused with the same line rather than read.
  fs::create_symlink("/dev/zero", path);
  EXPECT_THAT(stderr_of([&] { EXPECT_TRUE(zunt::mac::read_recording_history_file(path).empty()); }),
              HasSubstr("[VoiceToText] load_history: not a regular file"));
  fs::remove(path);

  // A partly bad file is not kept aside: the good entry is returned, and only the skip is logged.
  write_text(path, R"([{"id": "rec_1"}, 5])");
  std::vector<RecordingHistoryEntry> read;
  EXPECT_THAT(stderr_of([&] { read = zunt::mac::read_recording_history_file(path); }),
              HasSubstr("[VoiceToText] load_history: skipped 1 elements"));
  EXPECT_EQ(read.size(), 1u);
}

// Whatever was in it stays the user's: a later write starts a new file
// beside it instead of replacing it.
TEST_F(RecordingHistoryFileTest, AFileThatCannotBeLoadedIsKeptAsideAndANewOneStarted) {
  struct Case {
    const char* name;
    std::string text;
    const char* logged;
  };
  // The first text is the limit's worth of spaces inside brackets, two bytes over the limit.
  const Case cases[] = {
      {"larger than the limit", "[" + std::string(zunt::mac::kMaxRecordingHistoryFileBytes, ' ') + "]",
       "the file is larger than"},
      {"not JSON", "{\"id\": \"rec_1\"", "load_history: "},
      {"no list", R"({"id": "rec_1", "full_text": "not in a list"})", "the file holds no list of entries"},
      {"empty", "", "load_history: "},
  };
  const auto path = file_of("acct_1");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    write_text(path, c.text);
    const std::string log = stderr_of([&] { EXPECT_TRUE(zunt::mac::read_recording_history_file(path).empty()); });
    EXPECT_THAT(log, HasSubstr(c.logged));
    // The log names the new place, which is the path followed by ".corrupt-" and a suffix, and
    // nothing is left at the path itself.
    EXPECT_THAT(log, HasSubstr("[VoiceToText] Kept unreadable history file aside as " + path.string() + ".corrupt-"));
    EXPECT_FALSE(fs::exists(path));
    EXPECT_EQ(kept_aside(path), std::vector<std::string>{c.text});

    // The next write starts a fresh file at the path and leaves the kept copy untouched.
    ASSERT_TRUE(zunt::mac::write_recording_history_file({entry("new")}, path));
    EXPECT_EQ(texts_of(zunt::mac::read_recording_history_file(path)), std::vector<std::string>{"new"});
    EXPECT_EQ(kept_aside(path), std::vector<std::string>{c.text});
    // Clearing the folder after each case lets the next one find exactly one kept copy.
    fs::remove_all(zunt_folder());
  }
}

TEST(RecordingHistoryEntry, TheTextKeptIsItsFirst64KiBCutAtACharacter) {
  constexpr std::size_t kBound = zunt::mac::kRecordingHistoryTextBytes;
  const std::string two_byte = "\xC3\xA9";  // é
  struct Case {
    std::string text;
    std::size_t kept;
  };
  // With kBound-1 'a', the é would end one byte past the bound, so it is dropped. With kBound-2
  // 'a', it ends exactly at the bound and stays, while the "b" goes. Each preview is still 50 'a'
  // and dots.
  const Case cases[] = {
      {std::string(kBound, 'a'), kBound},
      {std::string(kBound + 1, 'a'), kBound},
      {std::string(kBound - 1, 'a') + two_byte, kBound - 1},
      {std::string(kBound - 2, 'a') + two_byte + "b", kBound},
      {std::string(9 << 20, 'a'), kBound},
  };
  for (const auto& c : cases) {
    const auto made = entry(c.text);
    EXPECT_EQ(made.full_text, c.text.substr(0, c.kept));
    EXPECT_EQ(made.preview, std::string(50, 'a') + "...");
  }
}

// What the writer writes the loader takes back: a full history of the
// longest texts, in the characters the file spells out longest.
TEST_F(RecordingHistoryFileTest, AFullHistoryOfTheLongestTextsReadsBackWhole) {
  const auto path = file_of("acct_1");
  std::vector<RecordingHistoryEntry> history;
  for (int i = 0; i < 20; ++i) {
    zunt::mac::add_recording_history_entry(
        history, entry(std::string(1, static_cast<char>('a' + i)) + std::string(200 * 1024, '\x01'), 1000 + i));
  }
  ASSERT_TRUE(zunt::mac::write_recording_history_file(history, path));
  EXPECT_LE(fs::file_size(path), zunt::mac::kMaxRecordingHistoryFileBytes / 2);
  EXPECT_EQ(zunt::mac::read_recording_history_file(path), history);

  // A file an earlier version wrote with longer texts reads back bounded.
  write_text(path, json::array({{{"id", "rec_1"}, {"full_text", std::string(1 << 20, 'x')}}}).dump());
  const auto read = zunt::mac::read_recording_history_file(path);
  ASSERT_EQ(read.size(), 1u);
  EXPECT_EQ(read[0].full_text, std::string(zunt::mac::kRecordingHistoryTextBytes, 'x'));
}

TEST_F(RecordingHistoryFileTest, TheSharedFileOfAnOlderVersionIsArchivedOnce) {
  const auto shared = zunt_folder() / "recording_history.json";
  const auto archived = zunt_folder() / "recording_history_legacy_shared.json";
  write_text(shared, "shared");
  zunt::mac::archive_shared_recording_history(zunt_folder());
  EXPECT_FALSE(fs::exists(shared));
  EXPECT_EQ(read_text(archived), "shared");

  // Archived already: a newer shared file is left where it is.
  write_text(shared, "newer");
  // Once the legacy name exists, archiving leaves a later shared file in place rather than
  // overwriting the archived one.
  zunt::mac::archive_shared_recording_history(zunt_folder());
  EXPECT_EQ(read_text(shared), "newer");
  EXPECT_EQ(read_text(archived), "shared");
}

// The feature's list, over real services in a temporary HOME.
class RecordingHistoryTest : public ondrix::test::DictationTest {
 protected:
  void SetUp() override {
    // The base fixture sets up first, and then the folder is emptied, so each case starts with no
    // history file for any scope.
    DictationTest::SetUp();
    fs::remove_all(zunt_folder());
  }
  zunt::mac::VoiceToTextFeature& make() { return make_feature(refusing_backend()); }
  // The feature follows this setting to choose its scope, so changing it switches which file and
  // list are in use.
  void sign_in_as(const std::string& account_id) { settings().set("license.accountId", account_id); }
  // The entries the file of `scope` holds.
  static std::vector<RecordingHistoryEntry> file_entries(const std::string& scope) {
    return zunt::mac::read_recording_history_file(file_of(scope));
  }
};

TEST_F(RecordingHistoryTest, PushesAreListedNewestFirstAndTheFileHoldsTheLastTwenty) {
  auto& feature = make();
  EXPECT_TRUE(feature.get_history().empty());
  // Durations are i*100, so the newest, dictation 21, carries 2100, and dictation 1 falls off the
  // twenty.
  for (int i = 1; i <= 21; ++i) feature.push_history("dictation " + std::to_string(i), i * 100);

  const auto history = feature.get_history();
  ASSERT_EQ(history.size(), 20u);
  EXPECT_EQ(history.front().full_text, "dictation 21");
  EXPECT_EQ(history.front().duration_ms, 2100);
  EXPECT_EQ(history.back().full_text, "dictation 2");
  EXPECT_EQ(file_entries("anonymous"), history);
  EXPECT_EQ(ondrix::test::mode_of(file_of("anonymous")), 0600u);
}

TEST_F(RecordingHistoryTest, EachAccountKeepsItsOwnListAndTheListFollowsSignIn) {
  auto& feature = make();
  feature.push_history("signed out", 100);
  // "7f3e.91" maps to scope acct_7f3e_91, which holds nothing yet, so the signed-out entry does
  // not show.
  sign_in_as("7f3e.91");
  EXPECT_TRUE(feature.get_history().empty());
  feature.push_history("first account", 100);
  sign_in_as("other");
  feature.push_history("second account", 100);

  EXPECT_EQ(texts_of(feature.get_history()), (std::vector<std::string>{"second account"}));
  EXPECT_EQ(texts_of(file_entries("acct_7f3e_91")), (std::vector<std::string>{"first account"}));
  sign_in_as("7f3e.91");
  EXPECT_EQ(texts_of(feature.get_history()), (std::vector<std::string>{"first account"}));
  // An empty account id is the anonymous scope again, whose file still holds the first entry.
  sign_in_as("");
  EXPECT_EQ(texts_of(feature.get_history()), (std::vector<std::string>{"signed out"}));
}

// Whatever the file holds, the history starts from what could be read, and
// the next dictation is stored in a file that reads back whole.
TEST_F(RecordingHistoryTest, ADamagedOrHostileFileNeverStopsNewEntries) {
  struct Case {
    std::string name;
    std::string text;
    std::vector<std::string> read;
    bool kept_aside;  // nothing of it could be read
  } cases[] = {
      {"not JSON", R"([{"id": "rec_1", "full_text": "cut)", {}, true},
      {"not a list", R"({"id": "rec_1"})", {}, true},
      {"nested too deep", std::string(100000, '[') + std::string(100000, ']'), {}, true},
      {"a bad element", R"([{"id": "rec_1", "full_text": "kept"}, {"id": 7}])", {"kept"}, false},
      {"binary", std::string("\0\x01\xff[", 4), {}, true},
  };
  auto& feature = make();
  for (const auto& c : cases) {
    write_text(file_of("anonymous"), c.text);
    stderr_of([&] { feature.reload_history(); });
    EXPECT_EQ(texts_of(feature.get_history()), c.read) << c.name;

    // The new entry goes in front of whatever could be read, so a bad element costs only itself,
    // and the rest survives the rewrite.
    feature.push_history("after " + c.name, 100);
    auto expected = c.read;
    expected.insert(expected.begin(), "after " + c.name);
    EXPECT_EQ(texts_of(file_entries("anonymous")), expected) << c.name;
    EXPECT_EQ(kept_aside(file_of("anonymous")), c.kept_aside ? std::vector<std::string>{c.text}
                                                             : std::vector<std::string>{})
        << c.name;
    // Kept copies are removed after each case, so the next case's check sees only its own.
    for (const auto& item : fs::directory_iterator(zunt_folder())) {
      if (item.path().string().find(".corrupt-") != std::string::npos) fs::remove(item.path());
    }
  }
}

// Dictations far longer than the history keeps of them: a restart finds
// every entry, each cut to its first 64 KiB.
TEST_F(RecordingHistoryTest, ATwentyEntryHistoryOfNineMegabyteDictationsSurvivesARestart) {
  constexpr std::size_t kDictationBytes = 9'000'000;
  auto& feature = make();
  std::string dictation(kDictationBytes, 'w');
  for (int i = 0; i < 20; ++i) {
    const std::string label = "dictation " + std::to_string(i) + " ";
    // Writing the label over the start, in place, makes each dictation differ only in its opening
    // words while staying nine million bytes long.
    dictation.replace(0, label.size(), label);
    feature.push_history(dictation, 100);
  }
  const auto before = feature.get_history();

  // A second feature over the same HOME reads the file afresh, as a restart would.
  const auto& restarted = make();
  std::string log;
  std::vector<RecordingHistoryEntry> after;
  log = stderr_of([&] { after = restarted.get_history(); });
  // No load_history line means the file loaded with nothing skipped or damaged.
  EXPECT_EQ(log.find("load_history"), std::string::npos) << log;
  ASSERT_EQ(after.size(), 20u);
  EXPECT_EQ(after, before);
  for (int i = 0; i < 20; ++i) {
    // The list is newest first, so the dictation pushed i-th stands at 19 - i.
    const auto& kept = after[19 - i].full_text;
    EXPECT_EQ(kept.size(), zunt::mac::kRecordingHistoryTextBytes);
    EXPECT_TRUE(kept.starts_with("dictation " + std::to_string(i) + " ")) << kept.substr(0, 20);
  }
  EXPECT_TRUE(kept_aside(file_of("anonymous")).empty());
}

TEST_F(RecordingHistoryTest, AFailedWriteKeepsTheEntryForTheNextOne) {
  auto& feature = make();
  fs::create_directories(file_of("anonymous"));  // in the file's way
  EXPECT_THAT(stderr_of([&] { feature.push_history("first", 100); }), HasSubstr("[VoiceToText] save_history: "));
  // The entry stays in memory after the failed save, and the next successful save writes it along
  // with the new one.
  EXPECT_EQ(texts_of(feature.get_history()), (std::vector<std::string>{"first"}));

  fs::remove_all(file_of("anonymous"));
  feature.push_history("second", 100);
  EXPECT_EQ(texts_of(file_entries("anonymous")), (std::vector<std::string>{"second", "first"}));
}

// The local data reset removes the files and then reloads; the account
// (none, here) is the same before and after, and the old list must still
// be gone, in memory and at the next write.
TEST_F(RecordingHistoryTest, AReloadAfterTheFilesWereRemovedForgetsTheOldList) {
  auto& feature = make();
  feature.push_history("private", 100);
  feature.push_history("also private", 100);
  // The file is removed behind the feature's back, as the local data reset does.
  fs::remove(file_of("anonymous"));

  // The reload must drop the list in memory; otherwise the next push would write the private
  // entries back.
  feature.reload_history();
  EXPECT_TRUE(feature.get_history().empty());
  feature.push_history("after the reset", 100);
  EXPECT_EQ(texts_of(file_entries("anonymous")), (std::vector<std::string>{"after the reset"}));
}

TEST_F(RecordingHistoryTest, AStartReadsItsOwnFileAndNeverTheSharedFileOfAnOlderVersion) {
  write_text(zunt_folder() / "recording_history.json", R"([{"id": "rec_1", "full_text": "whose?"}])");
  write_text(file_of("anonymous"), R"([{"id": "rec_2", "full_text": "mine"}])");
  auto& feature = make();
  EXPECT_EQ(texts_of(feature.get_history()), (std::vector<std::string>{"mine"}));
  // Starting the feature archives the shared file, so its entries are never listed under any
  // scope.
  EXPECT_FALSE(fs::exists(zunt_folder() / "recording_history.json"));
  EXPECT_TRUE(fs::exists(zunt_folder() / "recording_history_legacy_shared.json"));
}

}  // namespace
