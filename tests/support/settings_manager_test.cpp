/*
 * Tests the process-wide configuration manager: how it loads bundled defaults, merges the user
 * file over them, repairs identity and auth fields, migrates an old hotkey, keeps damaged files
 * aside, and saves per-account files. The fixture gives each test a fresh temporary home, writes
 * the defaults and user files there, and loads while capturing both output streams so tests can
 * count the "[Config]" log lines. Later tests cover getters and setters for each value type, file
 * modes, atomic saves, and the logging switches taken from the environment or the tree.
 */
#include "support/settings_manager.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include <nlohmann/json.hpp>

#include "common/captured_output.h"
#include "common/file_mode.h"
#include "common/interrupted_saves.h"
#include "common/temp_home.h"

// The configuration manager is process-wide; every test starts it with
// `load`, which replaces the whole tree. ctest runs each test in its own
// process, so the tests about the never-loaded state see a fresh process.

namespace {

using json = nlohmann::json;
using ondrix::test::CapturedOutput;
using ondrix::test::leave_abandoned_temporary;
using ondrix::test::mode_of;
using ondrix::test::read_text;
using ondrix::test::stderr_of;
using ondrix::test::stdout_of;
using ondrix::test::TempHome;
using ondrix::test::write_text;
using testing::HasSubstr;
using testing::Not;

// Each test gets its own temporary home. The user file lives in the home's settings folder and the
// defaults file sits at the home's root.
class SettingsManagerTest : public ::testing::Test {
 protected:
  std::filesystem::path user_file() const { return home_.zunt_folder() / "user_config.json"; }
  std::filesystem::path defaults_file() const { return home_.path() / "defaults.json"; }

  void write_defaults(const json& defaults) { write_text(defaults_file(), defaults.dump(2)); }
  void write_user(const std::string& text) { write_text(user_file(), text); }

  // Loads and returns what the load printed: {stdout, stderr}.
  std::pair<std::string, std::string> load() {
    // Both streams are captured for the whole of load(); stop() ends a capture and returns what it
    // collected.
    CapturedOutput out(CapturedOutput::Stream::standard_output);
    CapturedOutput err(CapturedOutput::Stream::standard_error);
    support::get_settings().load(defaults_file().string());
    std::string written = out.stop();
    return {written, err.stop()};
  }

  // Holds every field the sanitiser checks: settingsVersion 7, four license strings and three auth
  // values. Loading it alone therefore triggers no migration save.
  static json complete_defaults() {
    return json::parse(R"({
      "settingsVersion": 7,
      "license": {"accountId": "", "accountName": "", "userId": "", "deviceId": ""},
      "auth": {"sessionId": "", "sessionExpiresAt": 0, "version": 1},
      "hotkeys": {"voice_to_text": ""},
      "onboarding": {"completed": false},
      "debug": {"supportLogsEnabled": false}
    })");
  }

  // The search restarts one byte after each hit, so overlapping occurrences count: "aa" occurs
  // twice in "aaa". Tests use it to prove a log line appears exactly once.
  static size_t count(const std::string& text, const std::string& needle) {
    size_t n = 0;
    for (size_t pos = text.find(needle); pos != std::string::npos; pos = text.find(needle, pos + 1)) ++n;
    return n;
  }

  TempHome home_;
};

TEST_F(SettingsManagerTest, FirstRunWithCompleteDefaultsWritesNothing) {
  write_defaults(complete_defaults());
  auto [out, err] = load();
  EXPECT_THAT(out, HasSubstr("[Config] No user config found (this is normal on first run)"));
  EXPECT_THAT(out, HasSubstr("[Config] Configuration loaded successfully"));
  EXPECT_THAT(out, Not(HasSubstr("Saving configuration")));
  // A first run that needs no repair leaves the user file uncreated.
  EXPECT_FALSE(std::filesystem::exists(user_file()));
}

TEST_F(SettingsManagerTest, ShippedDefaultsCauseNoMigrationSave) {
  std::filesystem::copy_file(std::filesystem::path(ONDRIX_SOURCE_DIR) / "_shared/frontend/native/config/defaults.json",
                             defaults_file());
  auto [out, err] = load();
  // The defaults shipped in the source tree must already pass sanitising: loading them saves
  // nothing and prints nothing on stderr.
  EXPECT_THAT(out, Not(HasSubstr("Saving configuration")));
  EXPECT_EQ(err, "");
}

TEST_F(SettingsManagerTest, FirstRunWithIncompleteDefaultsSavesTheSanitisedTreeOnce) {
  // These defaults lack settingsVersion, license and auth, so sanitising must add them and persist
  // the result.
  write_defaults(json{{"hotkeys", {{"speak", "F5"}}}});
  auto [out, err] = load();
  // Each line is counted rather than just searched for, so a second save during the same load
  // would fail the test.
  EXPECT_EQ(count(out, "[Config] Migrated invalid identity/auth settings fields; persisting sanitized config"), 1u);
  EXPECT_EQ(count(out, "[Config] Saving configuration to: " + user_file().string()), 1u);
  EXPECT_EQ(count(out, "[Config] Configuration saved successfully"), 1u);

  const auto saved = json::parse(read_text(user_file()));
  EXPECT_EQ(saved["settingsVersion"], 7);
  EXPECT_EQ(saved["hotkeys"]["speak"], "F5");
  EXPECT_EQ(saved["license"], (json{{"accountId", ""}, {"accountName", ""}, {"userId", ""}, {"deviceId", ""}}));
  EXPECT_EQ(saved["auth"], (json{{"sessionId", ""}, {"sessionExpiresAt", 0}, {"version", 1}}));
  // The saved text has no trailing newline.
  EXPECT_NE(read_text(user_file()).back(), '\n');
}

TEST_F(SettingsManagerTest, UserFileMergesOverDefaultsAndNullRemovesAKey) {
  write_defaults(complete_defaults());
  // A null in the user file deletes the key that came from the defaults. A user value ("F6")
  // overrides a default, while keys absent from the user file keep the default value.
  write_user(R"({"settingsVersion": 7, "debug": null, "hotkeys": {"speak": "F6"}})");
  auto [out, err] = load();
  EXPECT_THAT(out, HasSubstr("[Config] User config loaded and merged"));
  auto& settings = support::get_settings();
  EXPECT_EQ(settings.get_string("hotkeys.speak", "x"), "F6");
  EXPECT_EQ(settings.get_string("hotkeys.voice_to_text", "x"), "");
  // A removed section reads as an empty object rather than failing.
  EXPECT_EQ(settings.get_section_json("debug"), "{}");
  EXPECT_THAT(out, Not(HasSubstr("Saving configuration")));
}

TEST_F(SettingsManagerTest, UserFileOfAnotherTypeBecomesASanitisedObject) {
  write_defaults(complete_defaults());
  // An array where the user object belongs is dropped and a sanitised object is saved instead.
  write_user(R"(["not", "an", "object"])");
  load();
  const auto saved = json::parse(read_text(user_file()));
  // The saved file holds exactly these three sanitised keys; the defaults' hotkeys, onboarding and
  // debug sections are not written.
  EXPECT_EQ(saved, json::parse(R"({
    "settingsVersion": 7,
    "license": {"accountId": "", "accountName": "", "userId": "", "deviceId": ""},
    "auth": {"sessionId": "", "sessionExpiresAt": 0, "version": 1}})"));
}

TEST_F(SettingsManagerTest, RepairsIdentityFieldsOfTheWrongType) {
  write_defaults(complete_defaults());
  // Only the faulty fields are reset: accountId 5 becomes "", sessionExpiresAt -3 becomes 0 and
  // version 0 becomes 1. The valid userId and sessionId survive.
  write_user(R"({"settingsVersion": 7, "license": {"accountId": 5, "userId": "u1"},
                 "auth": {"sessionExpiresAt": -3, "version": 0, "sessionId": "s"}})");
  auto [out, err] = load();
  EXPECT_THAT(out, HasSubstr("persisting sanitized config"));
  const auto saved = json::parse(read_text(user_file()));
  EXPECT_EQ(saved["license"]["accountId"], "");
  EXPECT_EQ(saved["license"]["userId"], "u1");
  EXPECT_EQ(saved["auth"]["sessionExpiresAt"], 0);
  EXPECT_EQ(saved["auth"]["version"], 1);
  EXPECT_EQ(saved["auth"]["sessionId"], "s");
}

// name becomes the test's suffix; user_file is the user JSON text; defaults_hotkey is placed in
// the defaults' voice_to_text; restored is the expected outcome.
struct HotkeyMigrationCase {
  const char* name;
  const char* user_file;
  const char* defaults_hotkey;
  bool restored;
};

class LegacyHotkeyMigration : public SettingsManagerTest,
                              public testing::WithParamInterface<HotkeyMigrationCase> {};

TEST_P(LegacyHotkeyMigration, RestoresF1OnlyForOldCompletedProfilesWithoutAHotkey) {
  const auto& c = GetParam();
  auto defaults = complete_defaults();
  // The case decides what the defaults bind, so it can make the default blank, whitespace or
  // already set.
  defaults["hotkeys"]["voice_to_text"] = c.defaults_hotkey;
  write_defaults(defaults);
  write_user(c.user_file);
  auto [out, err] = load();

  const std::string restored_line = "[Config] Restored legacy default hotkey F1 for completed onboarding profile";
  const std::string persist_line = "[Config] Persisting restored legacy hotkey default";
  // Both log lines appear exactly once when the hotkey is restored, and never otherwise.
  EXPECT_EQ(count(out, restored_line), c.restored ? 1u : 0u);
  EXPECT_EQ(count(out, persist_line), c.restored ? 1u : 0u);
  if (c.restored) {
    EXPECT_EQ(count(out, "[Config] Saving configuration to:"), 1u);
    const auto saved = json::parse(read_text(user_file()));
    EXPECT_EQ(saved["hotkeys"]["voice_to_text"], "F1");
    EXPECT_EQ(saved["settingsVersion"], 7);
    // The next start finds version 7 and changes nothing.
    auto [again, again_err] = load();
    EXPECT_THAT(again, Not(HasSubstr(restored_line)));
    EXPECT_THAT(again, Not(HasSubstr("Saving configuration")));
  } else {
    // Without a migration the hotkey is whatever the user file says, or the defaults' value when
    // the user file has none.
    EXPECT_EQ(support::get_settings().get_string("hotkeys.voice_to_text", "unset"),
              json::parse(c.user_file).value("/hotkeys/voice_to_text"_json_pointer, std::string(c.defaults_hotkey)));
  }
}

// F1 is restored only when the user file's version is below 7, onboarding.completed is the boolean
// true, the user file has no voice_to_text, and the default is blank. A default of whitespace
// counts as blank, and a version of 6.0 is not an integer, so it counts as 0 and still migrates.
// An explicit empty user hotkey, the text "true", version 7 and a default of F2 each block the
// migration.
INSTANTIATE_TEST_SUITE_P(
    Cases, LegacyHotkeyMigration,
    testing::Values(
        HotkeyMigrationCase{"Version6Completed", R"({"settingsVersion": 6, "onboarding": {"completed": true}})", "",
                            true},
        HotkeyMigrationCase{"BlankDefault", R"({"settingsVersion": 6, "onboarding": {"completed": true}})", " \t\r\n",
                            true},
        HotkeyMigrationCase{"FloatVersionCountsAsZero",
                            R"({"settingsVersion": 6.0, "onboarding": {"completed": true}})", "", true},
        HotkeyMigrationCase{"UserChoseEmptyHotkey",
                            R"({"settingsVersion": 6, "onboarding": {"completed": true},
                                "hotkeys": {"voice_to_text": ""}})",
                            "", false},
        HotkeyMigrationCase{"CompletedAsText", R"({"settingsVersion": 6, "onboarding": {"completed": "true"}})", "",
                            false},
        HotkeyMigrationCase{"OnboardingNotDone", R"({"settingsVersion": 6, "onboarding": {"completed": false}})", "",
                            false},
        HotkeyMigrationCase{"CurrentVersion", R"({"settingsVersion": 7, "onboarding": {"completed": true}})", "",
                            false},
        HotkeyMigrationCase{"DefaultAlreadyBound", R"({"settingsVersion": 6, "onboarding": {"completed": true}})",
                            "F2", false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(SettingsManagerTest, UnparsableUserFileIsKeptAsideAndNeverOverwritten) {
  // The first text has a comment the parser refuses. The second has 200,000 nested brackets.
  const std::string damaged[] = {
      "// my settings\n{\"settingsVersion\": 7, \"hotkeys\": {\"speak\": \"F9\"}}",
      // Parses, but using the tree would overflow the stack.
      R"({"hotkeys": {"speak": "F9"}, "x": )" + std::string(200000, '[') + std::string(200000, ']') + "}",
  };
  for (const auto& user_text : damaged) {
    // The folder is emptied each round so exactly one aside file can be expected per damaged text.
    std::filesystem::remove_all(user_file().parent_path());
    // With incomplete defaults, a load that did not detect the damage would save, so the absence
    // of "Saving configuration" shows the damaged file blocks any save.
    write_defaults(json{{"hotkeys", {{"voice_to_text", "F1"}}}});  // incomplete: would normally cause a save
    write_user(user_text);
    auto [out, err] = load();

    EXPECT_THAT(err, HasSubstr("[Config] Error parsing user config JSON: "));
    EXPECT_THAT(out, Not(HasSubstr("Saving configuration")));
    // Nothing from the damaged file reaches the tree; values come from the defaults alone.
    EXPECT_EQ(support::get_settings().get_string("hotkeys.speak", "default"), "default");
    EXPECT_EQ(support::get_settings().get_string("hotkeys.voice_to_text", ""), "F1");

    std::vector<std::filesystem::path> aside;
    for (const auto& entry : std::filesystem::directory_iterator(user_file().parent_path())) {
      if (entry.path().filename().string().starts_with("user_config.json.corrupt-")) aside.push_back(entry.path());
    }
    ASSERT_EQ(aside.size(), 1u);
    // Comparing whole strings shows the aside copy matches the user's file byte for byte.
    EXPECT_TRUE(read_text(aside[0]) == user_text) << "the file kept aside is the user's, byte for byte";
    EXPECT_THAT(err, HasSubstr(aside[0].string()));
    // The damaged file is moved aside, not copied, so no user_config.json remains.
    EXPECT_FALSE(std::filesystem::exists(user_file()));
  }
}

TEST_F(SettingsManagerTest, DefaultsWithCommentsAreRefused) {
  // Comments are refused in the defaults file as well.
  write_text(defaults_file(), "{ /* comment */ \"settingsVersion\": 7 }");
  auto [out, err] = load();
  EXPECT_THAT(err, HasSubstr("[Config] Error parsing defaults JSON: "));
  // Even with the defaults refused, sanitising still sets settingsVersion to 7.
  EXPECT_EQ(support::get_settings().get_int("settingsVersion", 0), 7);  // sanitising set it
}

TEST_F(SettingsManagerTest, MissingDefaultsFileStartsFromAnEmptyObject) {
  // No defaults file is written here, so load warns and starts from an empty object.
  auto [out, err] = load();
  EXPECT_THAT(err, HasSubstr("[Config] Warning: Could not open defaults file, using empty config"));
  EXPECT_THAT(out, HasSubstr("[Config] Loading defaults from: " + defaults_file().string()));
}

TEST_F(SettingsManagerTest, GettersAnswerTheDefaultForOtherTypes) {
  write_defaults(json::parse(R"({"settingsVersion": 7, "license": {}, "auth": {},
      "n": {"float": 3.7, "int": 3, "text": "true", "list": ["a", 1, "b", null]}, "s": "text"})"));
  load();
  auto& settings = support::get_settings();
  // get_int does not truncate 3.7; it answers the default, while get_double accepts an integer.
  EXPECT_EQ(settings.get_int("n.float", -1), -1);
  EXPECT_EQ(settings.get_int("n.int", -1), 3);
  EXPECT_DOUBLE_EQ(settings.get_double("n.int", -1.0), 3.0);
  EXPECT_DOUBLE_EQ(settings.get_double("n.float", -1.0), 3.7);
  // The text "true" is not a boolean, so each call returns its own default, whichever it is.
  EXPECT_EQ(settings.get_bool("n.text", false), false);
  EXPECT_EQ(settings.get_bool("n.text", true), true);
  EXPECT_EQ(settings.get_string("s.inner", "d"), "d");
  // An empty segment between two dots is not skipped, so "n..text" is not found.
  EXPECT_EQ(settings.get_string("n..text", "d"), "d");  // segments are literal here
  // Only strings are kept from the array: 1 and null are dropped.
  EXPECT_EQ(settings.get_string_array("n.list", {}), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(settings.get_string_array("n.text", {"x"}), (std::vector<std::string>{"x"}));
}

TEST_F(SettingsManagerTest, SectionJsonTakesOnlyRootObjects) {
  write_defaults(json::parse(R"({"settingsVersion": 7, "hotkeys": {"voice_to_text": "F1"}})"));
  load();
  auto& settings = support::get_settings();
  // Sections come out as two-space-indented JSON.
  EXPECT_EQ(settings.get_section_json("hotkeys"), "{\n  \"voice_to_text\": \"F1\"\n}");
  // Only objects at the root count; a nested path or a root number gives "{}".
  EXPECT_EQ(settings.get_section_json("hotkeys.voice_to_text"), "{}");
  EXPECT_EQ(settings.get_section_json("settingsVersion"), "{}");
}

TEST_F(SettingsManagerTest, SettersCreateObjectsAndRefuseToDescendIntoText) {
  write_defaults(complete_defaults());
  load();
  auto& settings = support::get_settings();
  // Both misses are cached by the getter.
  EXPECT_EQ(settings.get_int("x.y.z", -1), -1);  // absence is cached...
  EXPECT_EQ(settings.get_int("x.y", -1), -1);

  // The setter creates the missing objects x and y, and the following read shows the cached miss
  // was dropped.
  EXPECT_EQ(stdout_of([&] { settings.set("x.y.z", 1); }), "[Config] Set 'x.y.z' = 1\n");
  EXPECT_EQ(settings.get_int("x.y.z", -1), 1);  // ...and forgotten by the write
  EXPECT_EQ(settings.get_section_json("x"), "{\n  \"y\": {\n    \"z\": 1\n  }\n}");

  settings.set("s", std::string("text"));
  // Descending into the string "s" fails with an error, and "s" keeps its text.
  EXPECT_THAT(stderr_of([&] { settings.set("s.t", 1); }), HasSubstr("[Config] Error setting 's.t': "));
  EXPECT_EQ(settings.get_string("s", ""), "text");
}

TEST_F(SettingsManagerTest, SetterFamilyPrintsEachValueItsOwnWay) {
  write_defaults(complete_defaults());
  load();
  auto& settings = support::get_settings();
  const std::string printed = stdout_of([&] {
    settings.set("a", std::string("v"));
    settings.set("b", true);
    settings.set("c", 5LL);
    settings.set("d", 1.5);
    settings.set("e", std::vector<std::string>{"x", "y"});
    settings.set_json_value("f", R"({"k": [1]})");
  });
  // Strings print quoted, booleans as words, numbers plainly, string lists by item count, and JSON
  // values as <json>.
  EXPECT_EQ(printed,
            "[Config] Set 'a' = 'v'\n[Config] Set 'b' = true\n[Config] Set 'c' = 5\n[Config] Set 'd' = 1.5\n"
            "[Config] Set 'e' = [2 items]\n[Config] Set 'f' = <json>\n");
  EXPECT_EQ(settings.get_string_array("e", {}), (std::vector<std::string>{"x", "y"}));
  EXPECT_EQ(settings.get_section_json("f"), "{\n  \"k\": [\n    1\n  ]\n}");

  // Unparsable JSON is reported, and nothing is stored under the key.
  EXPECT_THAT(stderr_of([&] { settings.set_json_value("g", "{broken"); }),
              HasSubstr("[Config] Error parsing JSON value for 'g': "));
  EXPECT_EQ(settings.get_section_json("g"), "{}");
}

TEST_F(SettingsManagerTest, PerAccountFilesUseTheSafeIdAndOmitIdentitySections) {
  write_defaults(complete_defaults());
  load();
  auto& settings = support::get_settings();
  settings.set("hotkeys.speak", std::string("F7"));
  // The per-account file name replaces '/' and ' ' in the account ID with '_', so "a/b c" gives
  // "user_config_acct_a_b_c.json"; the log line keeps the raw ID.
  EXPECT_THAT(stdout_of([&] { settings.save_per_account("a/b c"); }),
              HasSubstr("[Config] Saved per-account settings for account a/b c"));

  const auto file = user_file().parent_path() / "user_config_acct_a_b_c.json";
  ASSERT_TRUE(std::filesystem::exists(file));
  const auto saved = json::parse(read_text(file));
  // The identity sections and the version never go into a per-account file.
  for (const char* section : {"license", "auth", "onboarding", "settingsVersion"}) {
    EXPECT_FALSE(saved.contains(section)) << section;
  }
  EXPECT_EQ(saved["hotkeys"]["speak"], "F7");

  // Loading it starts from the bundled defaults, not from the user file.
  write_user(R"({"settingsVersion": 7, "only_in_user_file": true})");
  // Loading per account merges the account file over the defaults alone. The user file written
  // just before has no effect, and settingsVersion 7 comes from the defaults.
  EXPECT_THAT(stdout_of([&] { settings.load_per_account("a/b c"); }),
              HasSubstr("[Config] Per-account config loaded and merged"));
  EXPECT_EQ(settings.get_string("hotkeys.speak", ""), "F7");
  EXPECT_FALSE(settings.get_bool("only_in_user_file", false));
  EXPECT_EQ(settings.get_int("settingsVersion", 0), 7);
}

TEST_F(SettingsManagerTest, PerAccountCallsWithAnEmptyIdDoNothing) {
  write_defaults(complete_defaults());
  load();
  support::get_settings().set("marker", true);
  // An empty ID is refused with an error, and the loaded tree stays as it was.
  EXPECT_EQ(stderr_of([] { support::get_settings().load_per_account(""); }),
            "[Config] Cannot load per-account: empty account ID\n");
  support::get_settings().save_per_account("");
  EXPECT_TRUE(support::get_settings().get_bool("marker", false));
  // Neither empty-ID call creates an account file.
  for (const auto& entry : std::filesystem::directory_iterator(user_file().parent_path())) {
    EXPECT_FALSE(entry.path().filename().string().starts_with("user_config_acct_")) << entry.path();
  }
}

TEST_F(SettingsManagerTest, LoadsTakeAlongWhatKilledSavesLeftAndSavesAreTheOwnersAlone) {
  // umask 022 fixes the modes that new files would otherwise get, so the 0700 and 0600 checks
  // depend only on the manager.
  const mode_t previous_umask = ::umask(022);
  write_defaults(complete_defaults());
  write_user(R"({"settingsVersion": 7})");
  // As an earlier version left them: open to everyone.
  std::filesystem::permissions(home_.zunt_folder(), std::filesystem::perms(0755));
  std::filesystem::permissions(user_file(), std::filesystem::perms(0644));
  const auto account_file = home_.zunt_folder() / "user_config_acct_a-1.json";
  // The leftovers stand in for temporary files that a save killed midway left behind next to each
  // target.
  const auto user_leftover = leave_abandoned_temporary(user_file(), R"({"auth": {"sessionId": "s"}})");
  const auto account_leftover = leave_abandoned_temporary(account_file, R"({"hotkeys": {}})");
  ASSERT_TRUE(std::filesystem::exists(user_leftover));
  ASSERT_TRUE(std::filesystem::exists(account_leftover));

  load();
  // Loading the user file removes its leftover and tightens the folder to 0700.
  EXPECT_FALSE(std::filesystem::exists(user_leftover));
  EXPECT_EQ(mode_of(home_.zunt_folder()), 0700u);
  auto& settings = support::get_settings();
  stdout_of([&] { settings.save(""); });
  // A save writes the user file with mode 0600, even though it was 0644 before.
  EXPECT_EQ(mode_of(user_file()), 0600u);

  stdout_of([&] { settings.load_per_account("a-1"); });
  // Loading per account clears that account's leftover, and saving it writes 0600 too.
  EXPECT_FALSE(std::filesystem::exists(account_leftover));
  stdout_of([&] { settings.save_per_account("a-1"); });
  EXPECT_EQ(mode_of(account_file), 0600u);
  ::umask(previous_umask);
}

TEST_F(SettingsManagerTest, SetLinesShowControlCharactersOfKeysAndValuesEscaped) {
  write_defaults(complete_defaults());
  load();
  // The newline is written as \n, so a value cannot start a fake "[Config]" line; quotes in the
  // value stay as they are.
  EXPECT_EQ(stdout_of([] { support::get_settings().set("profile.note", std::string("a\n[Config] Set 'x' = 1")); }),
            "[Config] Set 'profile.note' = 'a\\n[Config] Set 'x' = 1'\n");
}

TEST_F(SettingsManagerTest, SaveThatCannotWriteLeavesTheOldFileWhole) {
  write_defaults(complete_defaults());
  write_user(R"({"settingsVersion": 7, "keep": "me"})");
  load();
  support::get_settings().set("keep", std::string("changed"));
  // A folder standing where the file should be cannot be replaced by a file.
  const auto blocked = home_.path() / "blocked";
  std::filesystem::create_directories(blocked / "child");
  CapturedOutput captured_out(CapturedOutput::Stream::standard_output);
  CapturedOutput captured_err(CapturedOutput::Stream::standard_error);
  support::get_settings().save(blocked.string());
  const auto out = captured_out.stop();
  const auto err = captured_err.stop();
  EXPECT_THAT(err, HasSubstr("[Config] Error saving config: "));
  EXPECT_THAT(out, Not(HasSubstr("Configuration saved successfully")));
  // The directory and its content survive the failed save, the user file still has the old value,
  // and the temporary file is removed.
  EXPECT_TRUE(std::filesystem::is_directory(blocked / "child"));
  EXPECT_EQ(json::parse(read_text(user_file()))["keep"], "me");
  // No temporary file is left behind.
  for (const auto& entry : std::filesystem::directory_iterator(home_.path())) {
    EXPECT_EQ(entry.path().filename().string().find(".tmp-"), std::string::npos) << entry.path();
  }
}

TEST_F(SettingsManagerTest, TextThatIsNotUtf8IsSavedWithReplacementCharacters) {
  write_defaults(complete_defaults());
  load();
  // The text ends with an incomplete UTF-8 sequence.
  support::get_settings().set("name", std::string("caf\xC3"));
  EXPECT_THAT(stderr_of([] { support::get_settings().save(""); }), HasSubstr("not valid UTF-8"));
  // The saver warns and writes a replacement character in place of the bad byte instead of
  // refusing the save.
  EXPECT_EQ(json::parse(read_text(user_file()))["name"], "caf\xEF\xBF\xBD");
  // The next save of sound text works as before.
  support::get_settings().set("name", std::string("cafe"));
  support::get_settings().save("");
  // The next save of valid text is written unchanged.
  EXPECT_EQ(json::parse(read_text(user_file()))["name"], "cafe");
}

// Relies on a fresh process in which load() was never called.
TEST(SettingsManagerNotLoaded, GettersAnswerDefaultsAndSaveRefuses) {
  auto& settings = support::get_settings();
  EXPECT_EQ(settings.get_string("license.accountId", "d"), "d");
  EXPECT_EQ(settings.get_all_json(), "{}");
  EXPECT_EQ(settings.get_section_json("license"), "{}");
  // Saving with nothing loaded is refused instead of writing an empty file.
  EXPECT_EQ(stderr_of([&] { settings.save(""); }), "[Config] Cannot save: settings not loaded\n");
}

TEST(SettingsManagerNotLoaded, FirstSetterStartsFromAnEmptyObject) {
  // The first setter in a fresh process warns, starts an empty object and then nests the value in
  // it.
  EXPECT_EQ(stderr_of([] { support::get_settings().set("a.b", 2); }),
            "[Config] Warning: settings not loaded, initializing empty config\n");
  EXPECT_EQ(support::get_settings().get_all_json(), "{\n  \"a\": {\n    \"b\": 2\n  }\n}");
}

// variable and value are the environment variable to set; the two flags are the expected results
// of the two switch getters.
struct SwitchCase {
  const char* variable;
  const char* value;
  bool support_logging;
  bool file_logging;
};

class LoggingSwitches : public testing::TestWithParam<SwitchCase> {
 protected:
  // All four variables are cleared first so that values from the shell running the tests cannot
  // change the results.
  void SetUp() override {
    for (const char* name :
         {"ZUNT_SUPPORT_LOGS", "ZUNT_SUPPORT_LOGGING", "ZUNT_SUPPORT_FILE_LOGS", "ZUNT_SUPPORT_LOG_FILE"}) {
      ::unsetenv(name);
    }
  }
  // Only the variable this case set needs clearing.
  void TearDown() override { ::unsetenv(GetParam().variable); }
};

TEST_P(LoggingSwitches, EnvironmentValuesAreComparedWholeIgnoringCase) {
  const auto& c = GetParam();
  ::setenv(c.variable, c.value, 1);
  EXPECT_EQ(support::get_support_logging_enabled(), c.support_logging);
  EXPECT_EQ(support::get_support_file_logging_enabled(), c.file_logging);
}

// A value counts only if the whole text, ignoring case, is "true", "1", "yes" or "on". Surrounding
// spaces, "2" and the empty text all read as off. The support-log variables never turn on file
// logging, and the file-log variables never turn on support logging.
INSTANTIATE_TEST_SUITE_P(Cases, LoggingSwitches,
                         testing::Values(SwitchCase{"ZUNT_SUPPORT_LOGS", "TRUE", true, false},
                                         SwitchCase{"ZUNT_SUPPORT_LOGS", "1", true, false},
                                         SwitchCase{"ZUNT_SUPPORT_LOGGING", "Yes", true, false},
                                         SwitchCase{"ZUNT_SUPPORT_LOGS", "on", true, false},
                                         SwitchCase{"ZUNT_SUPPORT_LOGS", " true", false, false},
                                         SwitchCase{"ZUNT_SUPPORT_LOGS", "true ", false, false},
                                         SwitchCase{"ZUNT_SUPPORT_LOGS", "2", false, false},
                                         SwitchCase{"ZUNT_SUPPORT_LOGS", "", false, false},
                                         SwitchCase{"ZUNT_SUPPORT_FILE_LOGS", "true", false, true},
                                         SwitchCase{"ZUNT_SUPPORT_LOG_FILE", "yes", false, true}),
                         [](const auto& info) {
                           // The same variable appears in several cases, so the case index keeps
                           // the test names unique.
                           std::string name = std::string(info.param.variable) + "_" + std::to_string(info.index);
                           return name;
                         });

TEST_F(SettingsManagerTest, FileLoggingFollowsSupportLoggingOnlyWhenAskedTo) {
  // The environment is cleared so that only the loaded tree decides.
  for (const char* name : {"ZUNT_SUPPORT_LOGS", "ZUNT_SUPPORT_LOGGING", "ZUNT_SUPPORT_FILE_LOGS", "ZUNT_SUPPORT_LOG_FILE"}) {
    ::unsetenv(name);
  }
  write_defaults(json::parse(R"({"settingsVersion": 7, "license": {}, "auth": {},
      "debug": {"supportLogsEnabled": true, "supportFileLogsWithSupport": true}})"));
  load();
  EXPECT_TRUE(support::get_support_logging_enabled());
  EXPECT_TRUE(support::get_support_file_logging_enabled());
  // With supportFileLogsWithSupport set, file logging follows support logging, so turning support
  // off turns file logging off.
  support::get_settings().set("debug.supportLogsEnabled", false);
  EXPECT_FALSE(support::get_support_file_logging_enabled());
  // An explicit supportFileLogsEnabled turns file logging on even though support logging is off.
  support::get_settings().set("debug.supportFileLogsEnabled", true);
  EXPECT_TRUE(support::get_support_file_logging_enabled());
}

TEST(SnippetExpansionSessionSwitch, StartsOnAndFollowsTheSetter) {
  // The switch starts on in a fresh process.
  EXPECT_TRUE(support::get_snippet_expansion_session_enabled());
  support::set_snippet_expansion_session_enabled(false);
  EXPECT_FALSE(support::get_snippet_expansion_session_enabled());
  // The switch is turned back on so the process is left as the test found it.
  support::set_snippet_expansion_session_enabled(true);
}

}  // namespace
