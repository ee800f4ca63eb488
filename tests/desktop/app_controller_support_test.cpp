/*
 * Tests the controller support helpers: command-name and duration formatting, environment and JSON
 * conversions, URL and install-location rules, and paths under a temporary home. The later tests
 * drive the virtual desktop singleton and check what the helpers asked of it: settings panes
 * opened, accessibility trust, microphone state and speech. Each of these resets the desktop
 * first, because the singleton keeps its state from one test to the next.
 */
#include "desktop/app_controller_support.h"

#include <gtest/gtest.h>

#include <regex>

#include "common/temp_home.h"
#include "os/virtual/desktop.h"
#include "support/settings_store.h"

namespace {

namespace acs = zunt::mac::app_controller_support;
using json = nlohmann::json;

TEST(ControllerSupport, NormalisesSmartCommandNames) {
  // Names are trimmed and lowercased before mapping: "  Main_Points \t" becomes summarize.
  // Inflected forms such as EXPANDED and shortened map to their base command, and empty stays
  // empty.
  const std::pair<const char*, const char*> cases[] = {
      {"  Main_Points \t", "summarize"}, {"Rewrite", "rewrite"},  {"explain", "clean"}, {"EXPANDED", "expand"},
      {"shortened", "shorten"},          {"translate", "translate"}, {"", ""},
  };
  for (const auto& [input, expected] : cases) EXPECT_EQ(acs::normalize_smart_command_name(input), expected) << input;
}

TEST(ControllerSupport, FormatsDurationsAsMinutesAndSeconds) {
  // Milliseconds are floored to whole seconds, and negatives clamp to zero: 65000 gives 1:05 and
  // 999 gives 0:00. Minutes never wrap into hours, so 3600000 is 60:00 and 600000000 is 10000:00.
  const std::pair<int64_t, const char*> cases[] = {
      {0, "0:00"}, {65000, "1:05"}, {3599999, "59:59"}, {3600000, "60:00"}, {-5, "0:00"}, {999, "0:00"},
      {600000000, "10000:00"},
  };
  for (const auto& [ms, expected] : cases) EXPECT_EQ(acs::format_duration_ms(ms), expected) << ms;
}

TEST(ControllerSupport, RecordingModeIsHoldOnlyForTheExactWord) {
  using zunt::mac::SttRecordingMode;
  EXPECT_EQ(acs::parse_recording_mode("hold"), SttRecordingMode::hold);
  // Only the exact lowercase word selects hold. Any change of case, any padding and the empty text
  // all fall back to toggle.
  for (const char* other : {"Hold", " hold", "toggle", "", "HOLD"}) {
    EXPECT_EQ(acs::parse_recording_mode(other), SttRecordingMode::toggle) << other;
  }
}

TEST(ControllerSupport, TruthyEnvironmentTexts) {
  // Matching ignores case but does no trimming, so " yes" and "yes " fail. No number other than 1
  // counts as truthy.
  for (const char* yes : {"1", "on", "YES", "True", "oN"}) EXPECT_TRUE(acs::env_truthy(yes)) << yes;
  for (const char* no : {"", "2", "0", "off", " yes", "yes ", "y"}) EXPECT_FALSE(acs::env_truthy(no)) << no;
}

// Each conversion returns the fallback when the JSON kind differs, so the string "true" is not a
// bool and "2.5" is not a double. An integer 3 still counts as a number for to_double.
TEST(ControllerSupport, JsonConversionsNeverConvertBetweenKinds) {
  EXPECT_TRUE(acs::to_bool(json(true), false));
  EXPECT_FALSE(acs::to_bool(json("true"), false));
  EXPECT_DOUBLE_EQ(acs::to_double(json(3), 0.0), 3.0);
  EXPECT_DOUBLE_EQ(acs::to_double(json(2.5), 0.0), 2.5);
  EXPECT_DOUBLE_EQ(acs::to_double(json("2.5"), -1.0), -1.0);
  EXPECT_EQ(acs::to_string_value(json("x"), "d"), "x");
  EXPECT_EQ(acs::to_string_value(json(1), "d"), "d");
  EXPECT_EQ(acs::trim_copy(" \t a b\r\n"), "a b");
}

TEST(ControllerSupport, AllowsOnlyKnownSchemesAndLoopbackHttp) {
  // Scheme names are compared case-sensitively, so HTTPS fails. Plain http passes only for the
  // exact host localhost or 127.0.0.1. That host may be followed by a digit-only port and then a
  // path, query or fragment. It fails when the loopback name is only a prefix of a longer host,
  // when userinfo sits on either side of an @, and when the port is empty or holds non-digits.
  const std::pair<const char*, bool> cases[] = {
      {"https://example.com/path", true},
      {"HTTPS://example.com", false},
      {"ms-appinstaller:?source=x", true},
      {"x-apple.systempreferences:com.apple.preference.security?Privacy_Microphone", true},
      {"http://localhost", true},
      {"http://localhost/", true},
      {"http://localhost:8080/callback?x=1", true},
      {"http://127.0.0.1:3000#frag", true},
      {"http://127.0.0.1?q", true},
      {"http://localhost.evil.example/", false},
      {"http://127.0.0.1.evil.example/", false},
      {"http://localhost@evil.example/", false},
      {"http://user@localhost/", false},
      {"http://localhost:/", false},
      {"http://localhost:80x/", false},
      {"http://example.com/", false},
      {"file:///etc/passwd", false},
      {"javascript:alert(1)", false},
      {"", false},
  };
  for (const auto& [url, allowed] : cases) EXPECT_EQ(acs::is_allowed_external_url(url), allowed) << url;
}

TEST(ControllerSupport, InstallLocationChecks) {
  // A bundle needs moving when it sits under /Volumes or under an AppTranslocation component. The
  // volume prefix must be a whole component, so /VolumesExtra fails, and doubled slashes are
  // tolerated. An AppTranslocation component that a following .. cancels does not count.
  const std::pair<const char*, bool> cases[] = {
      {"/Volumes/Ondrix/Ondrix.app", true},
      {"/Volumes", true},
      {"/private/var/folders/x/AppTranslocation/ABC/d/Ondrix.app", true},
      {"/Users/me/../me/AppTranslocation/../Downloads/Ondrix.app", false},
      {"/VolumesExtra/Ondrix.app", false},
      {"/Applications/Ondrix.app", false},
      {"/Users/me/Downloads/Ondrix.app", false},
      {"//Volumes//Disk/Ondrix.app", true},
      {"", false},
  };
  for (const auto& [path, move] : cases) {
    EXPECT_EQ(acs::bundle_path_requires_move_to_applications(path), move) << path;
  }
  // The empty path and a path that needs a move each get their own message. A bundle already in
  // /Applications gives the empty string, meaning no error.
  EXPECT_EQ(acs::install_location_update_error(""), "Unable to locate Ondrix.app for updates.");
  EXPECT_EQ(acs::install_location_update_error("/Volumes/Ondrix/Ondrix.app"),
            "Move Ondrix.app to /Applications, reopen it, then check for updates again.");
  EXPECT_EQ(acs::install_location_update_error("/Applications/Ondrix.app"), "");
  EXPECT_EQ(acs::applications_install_path("Ondrix.app"), "/Applications/Ondrix.app");
  // An empty bundle name yields the folder itself, with no trailing slash.
  EXPECT_EQ(acs::applications_install_path(""), "/Applications");
}

TEST(ControllerSupport, DeviceIdIsAnUpperCaseUuid) {
  const std::string id = acs::generate_device_id();
  EXPECT_TRUE(std::regex_match(id, std::regex("[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}"))) << id;
  // Two calls must differ, so each call generates a fresh id.
  EXPECT_NE(id, acs::generate_device_id());
}

TEST(ControllerSupport, PathsFollowHomeAndRemovalIgnoresErrors) {
  // TempHome stands in as the home directory for the test's lifetime, and both resolved paths must
  // be built under it.
  ondrix::test::TempHome home;
  EXPECT_EQ(acs::resolve_zunt_app_support_dir(), (home.path() / "Library/Application Support/Zunt").string());
  EXPECT_EQ(acs::resolve_user_config_path(), (home.path() / "Library/Application Support/Zunt/user_config.json").string());

  ondrix::test::write_text(home.path() / "dir/inner/file", "x");
  ondrix::test::write_text(home.path() / "single", "x");
  // A directory is removed together with everything inside it.
  acs::remove_path_if_present((home.path() / "dir").string());
  acs::remove_path_if_present((home.path() / "single").string());
  acs::remove_path_if_present((home.path() / "missing").string());
  // A missing path and an empty path must both return without throwing, since an escaping
  // exception would fail the test.
  acs::remove_path_if_present("");
  EXPECT_FALSE(std::filesystem::exists(home.path() / "dir"));
  EXPECT_FALSE(std::filesystem::exists(home.path() / "single"));
}

TEST(ControllerSupport, SystemSettingsPanesOpenTheirAnchors) {
  auto& desk = os::Desktop::instance();
  desk.reset();
  EXPECT_TRUE(acs::open_macos_system_settings("microphone"));
  EXPECT_TRUE(acs::open_macos_system_settings("accessibility"));
  // Pane names are case-sensitive. An unknown name returns false and opens nothing, which the
  // count of exactly two opened URLs confirms.
  EXPECT_FALSE(acs::open_macos_system_settings("Microphone"));
  const auto opened = desk.workspace().opened_urls();
  ASSERT_EQ(opened.size(), 2u);
  EXPECT_NE(opened[0].find("Privacy_Microphone"), std::string::npos);
  EXPECT_NE(opened[1].find("Privacy_Accessibility"), std::string::npos);
  // The settings URL the helper opens must itself pass the external URL allowlist.
  EXPECT_TRUE(acs::is_allowed_external_url(opened[0]));
}

TEST(ControllerSupport, OnboardingPayloadReportsTrustAsANumber) {
  ondrix::test::TempDir dir;
  // Only the defaults file is written, so the onboarding section comes from it and user.json never
  // exists.
  ondrix::test::write_text(dir.path() / "defaults.json", R"({"onboarding": {"completed": true, "completedAt": 12}})");
  zunt::mac::SettingsStore settings((dir.path() / "defaults.json").string(), (dir.path() / "user.json").string());
  settings.load();
  auto& desk = os::Desktop::instance();
  desk.reset();
  desk.accessibility().set_trusted(false);
  const json payload = acs::build_onboarding_status_payload(settings);
  // The payload merges the stored onboarding fields with a fixed version, platform and permission
  // requirements. Trust is reported as 0 or 1 rather than as a bool.
  EXPECT_EQ(payload, json::parse(R"({"completed": true, "completedAt": 12, "version": 1, "platform": "macos",
      "permissions": {"accessibilityRequired": true, "accessibilityGranted": 0, "microphoneRequired": true}})"));
  // The number kind is checked on its own, separately from the value comparison.
  EXPECT_TRUE(payload["permissions"]["accessibilityGranted"].is_number_unsigned());
  desk.accessibility().set_trusted(true);
  EXPECT_EQ(acs::build_onboarding_status_payload(settings)["permissions"]["accessibilityGranted"], 1);
}

TEST(ControllerSupport, MicrophoneTestNeverAsksAndReportsWhatIsMissing) {
  using os::microphone::Authorization;
  auto& desk = os::Desktop::instance();
  desk.reset();
  // Denied and restricted give the permission message even when a device is present. A missing
  // device fails only when permission is not refused. not_determined with a device counts as
  // ready.
  struct Case {
    Authorization status;
    bool device;
    bool success;
    const char* message;
  } cases[] = {
      {Authorization::denied, true, false,
       "Microphone permission is not granted. Open System Settings > Privacy & Security > Microphone."},
      {Authorization::restricted, true, false,
       "Microphone permission is not granted. Open System Settings > Privacy & Security > Microphone."},
      {Authorization::not_determined, false, false, "No microphone device detected."},
      {Authorization::authorized, true, true, "Microphone access looks ready."},
      {Authorization::not_determined, true, true, "Microphone access looks ready."},
  };
  for (const auto& c : cases) {
    desk.microphone().set_authorization(c.status);
    desk.microphone().set_input_device_present(c.device);
    const json payload = acs::build_microphone_test_payload();
    EXPECT_EQ(payload["success"], c.success);
    EXPECT_EQ(payload["message"], c.message);
  }
  // No case may raise a permission prompt, so the status is only read, never requested.
  EXPECT_EQ(desk.microphone().prompt_count(), 0);
}

TEST(ControllerSupport, LocalNotePlaybackSpeaksAndReportsItsFailures) {
  auto& desk = os::Desktop::instance();
  desk.reset();
  std::string error;
  // Empty text and invalid UTF-8 each fail with their own error before anything is spoken, as the
  // later list of spoken texts confirms.
  EXPECT_FALSE(acs::speak_note_locally("", error));
  EXPECT_EQ(error, "Note content is empty");
  EXPECT_FALSE(acs::speak_note_locally("bad \xFF text", error));
  EXPECT_EQ(error, "Invalid note text encoding");

  EXPECT_TRUE(acs::speak_note_locally("first note", error));
  EXPECT_TRUE(desk.speech().speaking());
  EXPECT_TRUE(acs::speak_note_locally("second note", error));  // stops the first
  // The count is exactly one: the first call found nothing speaking, and only the second call had
  // something to stop.
  EXPECT_EQ(desk.speech().stop_count(), 1);
  EXPECT_EQ(desk.speech().spoken_texts(), (std::vector<std::string>{"first note", "second note"}));

  // When the speech engine refuses the text, the helper reports it as a failure to start playback.
  desk.speech().set_refuses_text(true);
  EXPECT_FALSE(acs::speak_note_locally("third", error));
  EXPECT_EQ(error, "Failed to start local note playback");
}

}  // namespace
