/*
 * Tests a settings store that merges a bundled defaults JSON file with a user JSON file into one
 * tree, read through dotted keys and typed getters and written back by save and per-account saves.
 * A fixture writes the two files into a temporary folder, builds the store over their paths and
 * calls load before most checks, since save refuses to run before load. The tests cover the merge
 * rules, comments inside JSON, unreadable files moved aside, how keys are split, how strict the
 * getters are about types, setters that build paths, failed writes and which account identifiers
 * are accepted.
 */
#include "support/settings_store.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <set>
#include <string>

#include "common/captured_output.h"
#include "common/temp_home.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using ondrix::test::read_text;
using ondrix::test::TempDir;
using ondrix::test::write_text;

// A store over files in a fresh folder: the bundle's defaults and the user's
// configuration each in a folder of their own, as on a real machine.
class SettingsStoreTest : public ::testing::Test {
 protected:
  fs::path defaults_file() const { return dir.path() / "bundle" / "defaults.json"; }
  fs::path user_folder() const { return dir.path() / "support" / "Zunt"; }
  fs::path user_file() const { return user_folder() / "user_config.json"; }

  // An empty string means that file is not written at all, so the store finds it missing. The
  // returned reference points into the optional member, so a second call in the same test replaces
  // the object it refers to.
  zunt::mac::SettingsStore& loaded_store(const std::string& defaults, const std::string& user) {
    if (!defaults.empty()) write_text(defaults_file(), defaults);
    if (!user.empty()) write_text(user_file(), user);
    store.emplace(defaults_file().string(), user_file().string());
    store->load();
    return *store;
  }

  // Lists every path under the temporary folder, files and folders alike, at any depth. Tests
  // compare a snapshot taken before and after an operation to show it created nothing, a leftover
  // temporary file included.
  std::set<fs::path> files_in_folder() const {
    std::set<fs::path> found;
    for (const auto& entry : fs::recursive_directory_iterator(dir.path())) found.insert(entry.path());
    return found;
  }

  TempDir dir;
  std::optional<zunt::mac::SettingsStore> store;
};

// A store built with no paths takes its user path from HOME and its defaults path from the current
// working folder; HOME must be set for the expectation to be computed at all.
TEST(SettingsStorePaths, UserFileIsInApplicationSupportOfHomeAndDefaultsFallBackToWorkingFolder) {
  const char* home = std::getenv("HOME");
  ASSERT_NE(home, nullptr);
  zunt::mac::SettingsStore store;
  EXPECT_EQ(store.user_path, (fs::path(home) / "Library/Application Support/Zunt/user_config.json").string());
  // A test binary is not inside an application bundle.
  EXPECT_EQ(store.defaults_path, (fs::current_path() / "_shared/frontend/native/config/defaults.json").string());
}

// HOME is restored right after the store is built, so the tests that follow see it again whatever
// the expectation below finds.
TEST(SettingsStorePaths, WithoutHomeTheUserFileIsUnderTheCurrentFolder) {
  const std::string home = std::getenv("HOME");
  ::unsetenv("HOME");
  zunt::mac::SettingsStore store;
  ::setenv("HOME", home.c_str(), 1);
  EXPECT_EQ(store.user_path, "./Library/Application Support/Zunt/user_config.json");
}

// Neither file exists: load gives an empty object, and every getter falls back to the default it
// was passed.
TEST_F(SettingsStoreTest, NoFilesGiveEmptyTreeAndEveryDefault) {
  auto& s = loaded_store("", "");
  EXPECT_EQ(s.all(), json::object());
  EXPECT_EQ(s.get_string("a.b", "fallback"), "fallback");
  EXPECT_EQ(s.get_int("a", 7), 7);
  EXPECT_TRUE(s.get_bool("a", true));
  EXPECT_EQ(s.get_double("a", 2.5), 2.5);
}

// Traced through: "a" is removed by the null, "b" is merged member by member so c becomes 5 while
// d keeps 3, the string "f" is replaced by an object, and the array "h" is added whole.
TEST_F(SettingsStoreTest, NullInUserFileRemovesDefaultAndObjectsMergeMemberByMember) {
  auto& s = loaded_store(R"({"a": 1, "b": {"c": 2, "d": 3}, "e": "kept", "f": "text"})",
                         R"({"a": null, "b": {"c": 5}, "f": {"g": true}, "h": [1, 2]})");
  EXPECT_EQ(s.all(), json::parse(R"({"b": {"c": 5, "d": 3}, "e": "kept", "f": {"g": true}, "h": [1, 2]})"));
  EXPECT_EQ(s.get_int("a", -1), -1);
}

// A user root that is not an object replaces the tree instead of merging with it. Keys only
// descend through objects, so "a.b" and "0" both find nothing.
TEST_F(SettingsStoreTest, UserFileHoldingArrayReplacesWholeTree) {
  auto& s = loaded_store(R"({"a": {"b": "x"}})", R"([1, 2, 3])");
  EXPECT_EQ(s.all(), json::parse("[1, 2, 3]"));
  EXPECT_EQ(s.get_string("a.b", "none"), "none");
  EXPECT_EQ(s.get_int("0", -1), -1);  // no array indexing
  s.set("a", 1);  // a setter turns the root back into an object
  EXPECT_EQ(s.all(), json::parse(R"({"a": 1})"));
}

TEST_F(SettingsStoreTest, CommentsInBothFilesAreAccepted) {
  auto& s = loaded_store("// shipped defaults\n{ \"a\": 1, /* inline */ \"b\": 2 }\n",
                         "{\n  // the user's own\n  \"b\": 3 /* changed */\n}\n");
  EXPECT_EQ(s.get_int("a", 0), 1);
  EXPECT_EQ(s.get_int("b", 0), 3);
}

// Defaults cut off in the middle of an object are logged and treated as {}, so the tree is only
// the user file. Unlike a broken user file, the defaults file stays where it is, unchanged.
TEST_F(SettingsStoreTest, TruncatedDefaultsAreReportedTreatedAsEmptyAndLeftInPlace) {
  write_text(defaults_file(), R"({"a": {"b": 1)");
  write_text(user_file(), R"({"c": 2})");
  zunt::mac::SettingsStore s(defaults_file().string(), user_file().string());
  ondrix::test::CapturedOutput captured;
  s.load();
  const auto log = captured.stop();
  EXPECT_NE(log.find("[SettingsStore] Failed to load defaults: "), std::string::npos) << log;
  EXPECT_EQ(s.all(), json::parse(R"({"c": 2})"));
  EXPECT_EQ(read_text(defaults_file()), R"({"a": {"b": 1)");
}

// Nested so deep that using the parsed tree would overflow the stack: the
// file is refused like any other that cannot be read.
std::string nested_too_deep() {
  // The text is balanced: 200000 opening brackets followed by 200000 closing ones inside one
  // object, so only its depth makes it unreadable.
  return R"({"a": )" + std::string(200000, '[') + std::string(200000, ']') + "}";
}

// Runs once with truncated text and once with the over-deep text. The user folder is removed at
// the start of each round, so the copy kept aside in the first round cannot match the search in
// the second.
TEST_F(SettingsStoreTest, UnparsableUserFileIsKeptAsideAndNotOverwritten) {
  for (const std::string& broken : {std::string(R"({"profile": {"firstName": "Ada", )"), nested_too_deep()}) {
    fs::remove_all(user_folder());
    auto& s = [&]() -> zunt::mac::SettingsStore& {
      ondrix::test::CapturedOutput captured;
      auto& loaded = loaded_store(R"({"a": 1})", broken);
      const auto log = captured.stop();
      EXPECT_NE(log.find("[SettingsStore] Failed to load user config: "), std::string::npos) << log;
      EXPECT_NE(log.find("user_config.json.corrupt-"), std::string::npos) << log;
      return loaded;
    }();
    // The user file could not be read, so the tree holds the defaults alone.
    EXPECT_EQ(s.all(), json::parse(R"({"a": 1})"));

    s.set("a", 2);
    // This save writes a new user file; the broken original must already be out of the way under
    // another name.
    ASSERT_TRUE(s.save());
    std::optional<fs::path> aside;
    // The name of the copy ends in a suffix the test does not predict, so the folder is scanned
    // for the prefix.
    for (const auto& entry : fs::directory_iterator(user_folder())) {
      if (entry.path().filename().string().starts_with("user_config.json.corrupt-")) aside = entry.path();
    }
    ASSERT_TRUE(aside.has_value());
    EXPECT_TRUE(read_text(*aside) == broken) << "the file kept aside is the user's, byte for byte";
    EXPECT_EQ(json::parse(read_text(user_file())), json::parse(R"({"a": 2})"));
  }
}

// Leading, trailing and repeated dots give empty segments that are dropped, so all four keys name
// x and then y. find_path is static and works on any tree passed to it.
TEST_F(SettingsStoreTest, DottedKeysIgnoreEmptySegments) {
  auto& s = loaded_store(R"({"x": {"y": 4}})", "");
  for (const char* key : {"x.y", "x..y", ".x.y.", "..x...y.."}) {
    EXPECT_EQ(s.get_int(key, -1), 4) << key;
    EXPECT_NE(zunt::mac::SettingsStore::find_path(s.all(), key), nullptr) << key;
  }
  s.set("..x..y..", 5);
  EXPECT_EQ(s.get_int("x.y", -1), 5);
}

// Keys made only of dots have no segments left and name the root. Getters answer their defaults,
// and both setters leave the tree untouched instead of replacing the root.
TEST_F(SettingsStoreTest, EmptyKeyNamesTheRootSoGettersGiveDefaultsAndSettersDoNothing) {
  auto& s = loaded_store(R"({"a": 1})", "");
  for (const char* key : {"", ".", "..."}) {
    EXPECT_EQ(s.get_int(key, -1), -1) << key;
    EXPECT_EQ(s.get_string(key, "d"), "d") << key;
    s.set(key, "text");
    s.set_json(key, json::array());
    EXPECT_EQ(s.all(), json::parse(R"({"a": 1})")) << key;
  }
}

// A getter answers only when the JSON type matches its own: an integer also reads as a double (3
// gives 3.0), but 1.5 is no int, 1 is no bool, true is no number, and "text.x" cannot descend into
// a string.
TEST_F(SettingsStoreTest, TypedGettersAnswerOnlyTheirOwnType) {
  auto& s = loaded_store(R"({"real": 1.5, "whole": 3, "negative": -4, "big": 4000000000000,
                             "one": 1, "flag": true, "text": "hi", "obj": {"x": 1}})",
                         "");
  struct Case {
    const char* key;
    int as_int;
    double as_double;
    bool as_bool;
    const char* as_string;
  };
  // Defaults: int -1, double -1.0, bool false, string "d".
  const Case cases[] = {
      {"real", -1, 1.5, false, "d"},     {"whole", 3, 3.0, false, "d"},  {"negative", -4, -4.0, false, "d"},
      {"one", 1, 1.0, false, "d"},       {"flag", -1, -1.0, true, "d"},  {"text", -1, -1.0, false, "hi"},
      {"obj", -1, -1.0, false, "d"},     {"obj.x", 1, 1.0, false, "d"},  {"text.x", -1, -1.0, false, "d"},
      {"missing", -1, -1.0, false, "d"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(s.get_int(c.key, -1), c.as_int) << c.key;
    EXPECT_EQ(s.get_double(c.key, -1.0), c.as_double) << c.key;
    EXPECT_EQ(s.get_bool(c.key, false), c.as_bool) << c.key;
    EXPECT_EQ(s.get_string(c.key, "d"), c.as_string) << c.key;
  }
  // With true as the default the answer is still true, which shows the getter fell back to its
  // default and did not turn 1 into a boolean.
  EXPECT_TRUE(s.get_bool("one", true));  // 1 is not a boolean either way
  // The integer 4000000000000 lies beyond the 32-bit range; get_double still reads it exactly.
  EXPECT_EQ(s.get_double("big", 0), 4000000000000.0);
}

// set creates every missing object along the path and replaces a non-object it meets on the way,
// as the string "t" becomes an object. The overloads keep integers and floats apart, so 1 stays an
// integer and 2.0 a float.
TEST_F(SettingsStoreTest, SettersCreatePathsAndReplaceNonObjectsOnTheWay) {
  auto& s = loaded_store("", "");
  s.set("a.b.c", 1);
  EXPECT_EQ(s.all(), json::parse(R"({"a": {"b": {"c": 1}}})"));
  EXPECT_TRUE(s.all()["a"]["b"]["c"].is_number_integer());

  s.set("t", "text");
  s.set("t.b", true);
  EXPECT_EQ(s.all()["t"], json::parse(R"({"b": true})"));

  s.set("d", 2.0);
  EXPECT_TRUE(s.all()["d"].is_number_float());
  s.set("n", -7);
  EXPECT_EQ(s.all()["n"].get<std::int64_t>(), -7);

  s.set_json("list", json::parse(R"([1, {"x": "y"}])"));
  s.set_json("obj", json::parse(R"({"k": null})"));
  EXPECT_EQ(s.all()["list"], json::parse(R"([1, {"x": "y"}])"));
  EXPECT_EQ(s.all()["obj"], json::parse(R"({"k": null})"));
}

// A string literal converts to bool by a standard conversion, so an overload set offering bool
// could pick it over std::string. Both forms must end up stored as strings, and get_bool then
// answers its default true.
TEST_F(SettingsStoreTest, EmptyTextLiteralIsStoredAsString) {
  auto& s = loaded_store(R"({"name": "Ada"})", "");
  s.set("name", "");
  s.set("other", std::string());
  EXPECT_TRUE(s.all()["name"].is_string());
  EXPECT_TRUE(s.all()["other"].is_string());
  EXPECT_EQ(s.get_string("name", "d"), "");
  EXPECT_TRUE(s.get_bool("name", true));
}

// Looking a missing key up twice goes through the cache of absences; the set must clear that
// entry, or the new value would stay hidden.
TEST_F(SettingsStoreTest, AbsenceIsCachedAndClearedBySetter) {
  auto& s = loaded_store(R"({"a": {}})", "");
  EXPECT_EQ(s.get_string("a.b", "none"), "none");
  EXPECT_EQ(s.get_string("a.b", "none"), "none");
  s.set("a.b", "now");
  EXPECT_EQ(s.get_string("a.b", "none"), "now");

  // A cached node of a tree that load replaced must not be answered.
  EXPECT_EQ(s.get_string("a.b", "none"), "now");
  // Reloading replaces the tree from the files, where "a.b" was never saved, so the answer goes
  // back to the default.
  s.load();
  EXPECT_EQ(s.get_string("a.b", "none"), "none");
}

// The file text must equal dump(2, ' ', false): two-space indentation, non-ASCII characters
// written as UTF-8 rather than escaped, and no newline after the closing brace.
TEST_F(SettingsStoreTest, SaveWritesTheWholeMergedTreeIndentedWithUtf8AsIs) {
  auto& s = loaded_store(R"({"a": 1, "b": {"c": true}})", R"({"name": "Zoë"})");
  s.set("b.d", "ü");
  ASSERT_TRUE(s.save());
  const auto text = read_text(user_file());
  EXPECT_EQ(text, s.all().dump(2, ' ', false));
  EXPECT_NE(text.find("Zoë"), std::string::npos);
  EXPECT_NE(text.back(), '\n');
}

// The empty user text means the fixture never created the user folder, so save has to create it.
TEST_F(SettingsStoreTest, SaveCreatesMissingFolders) {
  auto& s = loaded_store(R"({"a": 1})", "");
  ASSERT_FALSE(fs::exists(user_folder()));
  ASSERT_TRUE(s.save());
  EXPECT_EQ(json::parse(read_text(user_file())), json::parse(R"({"a": 1})"));
}

// The byte 0xff cannot occur in UTF-8; save still succeeds, and that byte comes back as the
// three-byte UTF-8 replacement character between a and b.
TEST_F(SettingsStoreTest, TextThatIsNotUtf8IsSavedWithReplacementCharacters) {
  auto& s = loaded_store("", "");
  s.set("bad", std::string("a\xff" "b"));
  ondrix::test::CapturedOutput captured;
  EXPECT_TRUE(s.save());
  captured.stop();
  EXPECT_EQ(json::parse(read_text(user_file()))["bad"], "a\xef\xbf\xbd" "b");
}

// The store has not read the files, so its tree holds only the unsaved "x". Both kinds of save
// refuse and log, the existing user file keeps its text, and no account file appears.
TEST_F(SettingsStoreTest, SaveBeforeLoadIsRefused) {
  write_text(user_file(), R"({"profile": {"firstName": "Ada"}})");
  zunt::mac::SettingsStore s(defaults_file().string(), user_file().string());
  s.set("x", 1);
  ondrix::test::CapturedOutput captured;
  EXPECT_FALSE(s.save());
  s.save_per_account("acct");
  const auto log = captured.stop();
  EXPECT_NE(log.find("[SettingsStore] Refusing to save before settings were loaded"), std::string::npos) << log;
  EXPECT_EQ(read_text(user_file()), R"({"profile": {"firstName": "Ada"}})");
  EXPECT_FALSE(fs::exists(user_folder() / "user_config_acct.json"));
}

// Stands in for a full disk: writes to regular files beyond `bytes` fail
// with EFBIG, for root as for anyone.
class FileSizeLimit {
 public:
  // SIGXFSZ is ignored first, so a write that passes the limit fails with EFBIG instead of ending
  // the process. Only the soft limit is lowered; the hard limit is copied from the saved one.
  explicit FileSizeLimit(rlim_t bytes) {
    previous_handler_ = std::signal(SIGXFSZ, SIG_IGN);
    ::getrlimit(RLIMIT_FSIZE, &previous_);
    rlimit limit = previous_;
    limit.rlim_cur = bytes;
    ::setrlimit(RLIMIT_FSIZE, &limit);
  }
  // Restores the saved limit first and the previous handler after it, the reverse of the order the
  // constructor took.
  ~FileSizeLimit() {
    ::setrlimit(RLIMIT_FSIZE, &previous_);
    std::signal(SIGXFSZ, previous_handler_);
  }

 private:
  rlimit previous_{};
  void (*previous_handler_)(int) = nullptr;
};

// The 64 KiB value makes the file larger than the 8 KiB allowed, so the write fails partway. The
// old file text, the tree in memory and the set of files must all be as they were before the
// attempt.
TEST_F(SettingsStoreTest, SaveThatCannotWriteLeavesOldFileAndTreeAndSaysWhere) {
  auto& s = loaded_store(R"({"a": 1})", R"({"b": "before"})");
  ASSERT_TRUE(s.save());
  const auto old_text = read_text(user_file());
  s.set("b", std::string(64 * 1024, 'x'));
  const auto tree = s.all();
  const auto files_before = files_in_folder();

  bool saved = true;
  ondrix::test::CapturedOutput captured;
  {
    // The inner block lifts the limit again before the log is read and the files are compared.
    FileSizeLimit full_disk(8 * 1024);  // room for the captured log, not the file
    saved = s.save();
  }
  const auto log = captured.stop();

  EXPECT_FALSE(saved);
  EXPECT_NE(log.find("[SettingsStore] Failed to open user config for write: " + user_file().string()),
            std::string::npos)
      << log;
  EXPECT_EQ(read_text(user_file()), old_text);
  EXPECT_EQ(s.all(), tree);
  EXPECT_EQ(files_in_folder(), files_before);  // no temporary file left behind
}

// A regular file sits where the user folder belongs, so the folder cannot be created; the log must
// name that path, and the value set in memory is kept.
TEST_F(SettingsStoreTest, SaveWhereTheUserFolderIsAFileFailsAndNamesThePath) {
  auto& s = loaded_store(R"({"a": 1})", "");
  write_text(user_folder(), "a file where the folder should be");
  s.set("a", 2);
  ondrix::test::CapturedOutput captured;
  EXPECT_FALSE(s.save());
  const auto log = captured.stop();
  EXPECT_NE(log.find("[SettingsStore] Failed to save user config: "), std::string::npos) << log;
  EXPECT_NE(log.find(user_folder().string()), std::string::npos) << log;
  EXPECT_EQ(s.get_int("a", 0), 2);
}

// save_per_account writes the whole merged tree, the unsaved "c" included, to
// user_config_<id>.json and leaves the user file alone. load_per_account reloads defaults and user
// file afresh, dropping the unsaved "unsaved", then lays the account file over them: {a:1, b:2}
// with {b:3, a:null} gives {b:3}.
TEST_F(SettingsStoreTest, PerAccountFileIsNamedForTheAccountAndLaidOverAFreshLoad) {
  auto& s = loaded_store(R"({"a": 1, "b": 1})", R"({"b": 2})");
  s.set("c", "account");
  s.save_per_account("acct_42");
  const auto account_file = user_folder() / "user_config_acct_42.json";
  ASSERT_TRUE(fs::exists(account_file));
  EXPECT_EQ(json::parse(read_text(account_file)), json::parse(R"({"a": 1, "b": 2, "c": "account"})"));
  EXPECT_EQ(read_text(user_file()), R"({"b": 2})");

  write_text(account_file, R"({"b": 3, "a": null})");
  s.set("unsaved", true);
  s.load_per_account("acct_42");
  EXPECT_EQ(s.all(), json::parse(R"({"b": 3})"));

  // An account without a file of its own gets the freshly loaded tree.
  s.load_per_account("other");
  EXPECT_EQ(s.all(), json::parse(R"({"a": 1, "b": 2})"));
}

// An empty identifier is a silent no-op: nothing is logged, nothing is reloaded and no file
// appears.
TEST_F(SettingsStoreTest, EmptyAccountIdentifierDoesNothing) {
  auto& s = loaded_store(R"({"a": 1})", "");
  s.set("a", 2);
  const auto files_before = files_in_folder();
  ondrix::test::CapturedOutput captured;
  s.save_per_account("");
  s.load_per_account("");
  EXPECT_EQ(captured.stop(), "");
  EXPECT_EQ(s.get_int("a", 0), 2);  // not reloaded
  EXPECT_EQ(files_in_folder(), files_before);
}

TEST_F(SettingsStoreTest, UnsafeAccountIdentifiersAreRefusedAndNothingIsWritten) {
  auto& s = loaded_store(R"({"a": 1})", R"({"a": 1})");
  s.set("a", 2);
  const auto files_before = files_in_folder();
  // The identifier with a NUL in the middle needs the explicit length 3, since a literal alone
  // would end at the NUL.
  const std::string ids[] = {"..", ".", "../../escape", "a/b", "a\\b", std::string("a\0b", 3), "/abs"};
  for (const auto& id : ids) {
    ondrix::test::CapturedOutput captured;
    s.save_per_account(id);
    s.load_per_account(id);
    const auto log = captured.stop();
    EXPECT_NE(log.find("[SettingsStore] "), std::string::npos) << id;
    EXPECT_EQ(files_in_folder(), files_before) << id;
    // A refused identifier must not trigger the reload that load_per_account otherwise does, so
    // the unsaved 2 survives.
    EXPECT_EQ(s.get_int("a", 0), 2) << id;  // not reloaded either
  }
  EXPECT_FALSE(fs::exists(dir.path() / "support" / "escape.json"));
}

// A broken account file is logged and moved aside under the corrupt prefix, and the tree stays
// what load gave.
TEST_F(SettingsStoreTest, UnparsablePerAccountFileIsReportedKeptAsideAndLeavesTheLoadedTree) {
  auto& s = loaded_store(R"({"a": 1})", "");
  write_text(user_folder() / "user_config_acct.json", "{ nope");
  ondrix::test::CapturedOutput captured;
  s.load_per_account("acct");
  const auto log = captured.stop();
  EXPECT_NE(log.find("[SettingsStore] Failed to load per-account config: "), std::string::npos) << log;
  EXPECT_NE(log.find("user_config_acct.json.corrupt-"), std::string::npos) << log;
  EXPECT_EQ(s.all(), json::parse(R"({"a": 1})"));
}

}  // namespace
