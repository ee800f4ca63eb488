#include "desktop/exe_name_normalization.h"

#include <gtest/gtest.h>

namespace {

namespace vtt = zunt::mac::vtt_detail;

TEST(ExeNameNormalization, MapsNamesToExecutableStyleNames) {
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
    std::string out = "stale";
    EXPECT_EQ(vtt::normalization_used_alias(name, out), used) << name;
    EXPECT_EQ(out, normalized) << name;
  }
}

TEST(ExeNameNormalization, BrowserAndOwnNames) {
  EXPECT_TRUE(vtt::is_browser_exe_name("opera.exe"));
  EXPECT_TRUE(vtt::is_browser_exe_name("safari.exe"));
  EXPECT_FALSE(vtt::is_browser_exe_name("Safari.exe"));  // exact spelling only
  EXPECT_FALSE(vtt::is_browser_exe_name("winword.exe"));
  EXPECT_TRUE(vtt::is_browser_exe_name("firefox"));
  EXPECT_TRUE(vtt::is_browser_exe_name("company.thebrowser.browser"));
  EXPECT_FALSE(vtt::is_browser_exe_name("opera"));  // only under its executable name
  EXPECT_FALSE(vtt::is_browser_exe_name("com.apple.Safari"));
  EXPECT_TRUE(vtt::is_ondrix_runtime_exe_name("Ondrix.EXE"));
  EXPECT_TRUE(vtt::is_ondrix_runtime_exe_name("ai.ondrix.zunt.macos.exe"));
  EXPECT_FALSE(vtt::is_ondrix_runtime_exe_name(" zunt.exe"));
  EXPECT_FALSE(vtt::is_ondrix_runtime_exe_name(""));
}

TEST(ExeNameNormalization, AsciiHelpers) {
  EXPECT_EQ(vtt::trim_ascii_copy("\v\f a b \r\n"), "a b");
  EXPECT_EQ(vtt::to_lower_ascii_copy("ÄBC"), "Äbc");  // bytes above ASCII untouched
  EXPECT_TRUE(vtt::ends_with_ci("Setup.EXE", ".exe"));
  EXPECT_FALSE(vtt::ends_with_ci("exe", ".exe"));
}

}  // namespace
