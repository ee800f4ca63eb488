/*
 * Tests how application names, bundle identifiers and executable names become trimmed, lowercase
 * .exe-style names through a lookup table. It checks whether the table changed the result, and the
 * exact-spelling browser and runtime checks that use those names.
 */
#include "desktop/exe_name_normalization.h"

#include <gtest/gtest.h>

namespace {

namespace vtt = zunt::mac::vtt_detail;

TEST(ExeNameNormalization, MapsNamesToExecutableStyleNames) {
  // Known names and bundle identifiers map through the table, ignoring case and surrounding
  // blanks. Unknown names are trimmed, lowercased and given .exe unless they already end in it.
  const std::pair<const char*, const char*> cases[] = {
      {"Microsoft Word", "winword.exe"},
      {"  microsoft WORD \t", "winword.exe"},
      {"com.microsoft.Word", "winword.exe"},
      {"Pages", "winword.exe"},
      {"iTerm2", "windowsterminal.exe"},
      {"com.apple.Safari", "safari.exe"},
      {"NOTEPAD.EXE", "notepad.exe"},
      {"  Some Editor ", "some editor.exe"},
      {"   ", "   "},  // nothing left after trimming: unchanged
      {"", ""},
  };
  for (const auto& [name, expected] : cases) EXPECT_EQ(vtt::normalize_exe_name_for_pipeline(name), expected) << name;
}

TEST(ExeNameNormalization, TellsWhetherTheTableWasUsed) {
  const std::tuple<const char*, bool, const char*> cases[] = {
      {"com.google.Chrome", true, "chrome.exe"},
      {"Visual Studio Code", true, "code.exe"},
      // The table's answer is the plain form anyway: nothing told apart.
      {"Slack", false, "slack.exe"},
      {"com.example.unknown", false, "com.example.unknown.exe"},
      {"Code.EXE", false, "code.exe"},
      {"", false, ""},
      {" \n", false, " \n"},
  };
  for (const auto& [name, used, normalized] : cases) {
    // out starts as "stale", so each case proves the function overwrites it, even with empty or
    // blank input left unchanged.
    std::string out = "stale";
    EXPECT_EQ(vtt::normalization_used_alias(name, out), used) << name;
    EXPECT_EQ(out, normalized) << name;
  }
}

TEST(ExeNameNormalization, BrowserAndOwnNames) {
  for (const char* name : {"chrome.exe", "msedge.exe", "brave.exe", "opera.exe", "vivaldi.exe", "chromium.exe",
                           "firefox.exe", "arc.exe", "safari.exe"}) {
    EXPECT_TRUE(vtt::is_browser_exe_name(name)) << name;
  }
  // Executable names only, spelled exactly: what normalisation produces.
  for (const char* name : {"Safari.exe", "winword.exe", "chrome", "firefox", "opera", "com.google.chrome",
                           "company.thebrowser.browser", "com.apple.Safari", " chrome.exe", ""}) {
    EXPECT_FALSE(vtt::is_browser_exe_name(name)) << name;
  }
  // Every browser the name table knows normalises to a browser's name.
  for (const char* name : {"Google Chrome", "com.google.chrome", "Brave Browser", "Arc", "company.thebrowser.browser",
                           "com.apple.Safari", "org.mozilla.firefox", "Microsoft Edge", "Opera"}) {
    // Chaining the two calls checks that every browser the table maps lands on a spelling that
    // is_browser_exe_name accepts.
    EXPECT_TRUE(vtt::is_browser_exe_name(vtt::normalize_exe_name_for_pipeline(name))) << name;
  }
  EXPECT_TRUE(vtt::is_ondrix_runtime_exe_name("Ondrix.EXE"));
  EXPECT_TRUE(vtt::is_ondrix_runtime_exe_name("ai.ondrix.zunt.macos.exe"));
  // The runtime check ignores case but not leading blanks.
  EXPECT_FALSE(vtt::is_ondrix_runtime_exe_name(" zunt.exe"));
  EXPECT_FALSE(vtt::is_ondrix_runtime_exe_name(""));
}

TEST(ExeNameNormalization, AsciiHelpers) {
  EXPECT_EQ(vtt::trim_ascii_copy("\v\f a b \r\n"), "a b");
  EXPECT_EQ(vtt::to_lower_ascii_copy("ÄBC"), "Äbc");  // bytes above ASCII untouched
  EXPECT_TRUE(vtt::ends_with_ci("Setup.EXE", ".exe"));
  // The text "exe" is shorter than the ".exe" suffix, so it cannot end with it.
  EXPECT_FALSE(vtt::ends_with_ci("exe", ".exe"));
}

}  // namespace
