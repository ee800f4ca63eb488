/*
 * Maps the name of the application in front, whether display name, bundle identifier or executable
 * name, onto one lower-case ".exe" vocabulary, and classifies names as browsers or as this
 * program's own. normalize_exe_name_for_pipeline trims and lower-cases, keeps a name already
 * ending in ".exe", and otherwise looks it up in a table built once on first use, appending ".exe"
 * when there is no entry. normalization_used_alias repeats those steps without the table to tell
 * whether the table changed the result. Both classifiers are exact comparisons against fixed
 * arrays.
 */
#include "desktop/exe_name_normalization.h"

#include <array>
#include <string_view>
#include <unordered_map>

#include "support/text_utils.h"

namespace zunt::mac::vtt_detail {

namespace {

// ASCII only: bytes outside A to Z, including those of UTF-8 sequences, pass through unchanged.
char lower_ascii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// Names and bundle identifiers of the applications the formatter knows, in
// lower case, to the executable name the same application has elsewhere.
const std::unordered_map<std::string, std::string>& name_table() {
  // A function-local static initialised by a lambda, so the table is built once, on the first
  // call, and C++ guarantees that initialisation runs only once even across threads.
  static const std::unordered_map<std::string, std::string> table = [] {
    struct Row {
      const char* result;
      std::initializer_list<const char*> keys;
    };
    const Row rows[] = {
        {"chrome.exe", {"google chrome", "chrome", "com.google.chrome"}},
        {"msedge.exe", {"microsoft edge", "com.microsoft.edgemac"}},
        {"brave.exe", {"brave browser", "brave", "com.brave.browser"}},
        {"vivaldi.exe", {"vivaldi", "com.vivaldi.vivaldi"}},
        {"chromium.exe", {"chromium", "org.chromium.chromium"}},
        {"firefox.exe", {"firefox", "org.mozilla.firefox"}},
        {"arc.exe", {"arc", "company.thebrowser.browser"}},
        {"safari.exe", {"safari", "com.apple.safari"}},
        {"notepad.exe", {"notes", "notes.app", "com.apple.notes"}},
        {"winword.exe", {"microsoft word", "word", "com.microsoft.word", "pages", "com.apple.iwork.pages"}},
        {"powerpnt.exe",
         {"microsoft powerpoint", "powerpoint", "com.microsoft.powerpoint", "keynote", "com.apple.iwork.keynote"}},
        {"excel.exe", {"microsoft excel", "excel", "com.microsoft.excel", "numbers", "com.apple.iwork.numbers"}},
        {"onenote.exe", {"microsoft onenote", "onenote", "com.microsoft.onenote.mac"}},
        {"slack.exe", {"slack", "com.tinyspeck.slackmacgap"}},
        {"discord.exe", {"discord", "com.hnc.discord"}},
        {"teams.exe", {"microsoft teams", "com.microsoft.teams"}},
        {"telegram.exe", {"telegram", "ru.keepcoder.telegram"}},
        {"whatsapp.exe", {"whatsapp", "net.whatsapp.whatsapp"}},
        {"code.exe", {"visual studio code", "code", "com.microsoft.vscode"}},
        {"sublime_text.exe", {"sublime text", "com.sublimetext.4"}},
        {"cursor.exe", {"cursor", "com.todesktop.230313mzl4w4u92"}},
        {"windsurf.exe", {"windsurf"}},
        {"zed.exe", {"zed"}},
        {"bear.exe", {"bear", "net.shinyfrog.bear"}},
        {"notion.exe", {"notion", "notion calendar", "com.notion.id"}},
        {"obsidian.exe", {"obsidian", "md.obsidian"}},
        {"windowsterminal.exe", {"terminal", "com.apple.terminal", "iterm2", "com.googlecode.iterm2"}},
        {"outlook.exe", {"mail", "com.apple.mail", "microsoft outlook", "com.microsoft.outlook"}},
    };
    std::unordered_map<std::string, std::string> built;
    for (const auto& row : rows) {
      // Several keys share one result, so "pages" and "word" both give "winword.exe"; as listed
      // every key is distinct, and emplace would keep the first row's value if one repeated.
      for (const char* key : row.keys) built.emplace(key, row.result);
    }
    return built;
  }();
  return table;
}

// The browsers' executable names, as the foreground context produces them.
constexpr std::array<std::string_view, 9> kBrowserNames = {
    "chrome.exe", "msedge.exe", "brave.exe", "opera.exe", "vivaldi.exe", "chromium.exe", "firefox.exe", "arc.exe",
    "safari.exe",
};

// Matched after lower-casing the input, unlike the browser list.
constexpr std::array<std::string_view, 4> kOwnNames = {
    "zunt.exe", "ondrix.exe", "desktop_app.exe", "ai.ondrix.zunt.macos.exe"};

// A linear scan with exact, case-sensitive comparison.
template <std::size_t N>
bool contains(const std::array<std::string_view, N>& names, const std::string& name) {
  for (auto candidate : names) {
    if (candidate == name) return true;
  }
  return false;
}

}  // namespace

std::string to_lower_ascii_copy(std::string text) {
  for (char& c : text) c = lower_ascii(c);
  return text;
}

std::string trim_ascii_copy(const std::string& text) { return std::string(support::trim_ascii_space(text)); }

// ASCII case folding only; an empty suffix always matches.
bool ends_with_ci(const std::string& text, const std::string& suffix) {
  if (suffix.size() > text.size()) return false;
  const std::size_t offset = text.size() - suffix.size();
  for (std::size_t i = 0; i < suffix.size(); ++i) {
    if (lower_ascii(text[offset + i]) != lower_ascii(suffix[i])) return false;
  }
  return true;
}

// Traces: " Google Chrome " becomes "google chrome" and maps to "chrome.exe"; "Opera" has no entry
// and becomes "opera.exe"; "WINWORD.EXE" becomes "winword.exe" without a lookup; a name of only
// white space comes back unchanged, not trimmed.
std::string normalize_exe_name_for_pipeline(const std::string& name) {
  if (name.empty()) return {};
  const std::string trimmed = trim_ascii_copy(name);
  if (trimmed.empty()) return name;
  std::string lowered = to_lower_ascii_copy(trimmed);
  // The check runs on the lowered string, so a name ending in ".EXE" also skips the table.
  if (lowered.ends_with(".exe")) return lowered;
  const auto& table = name_table();
  if (auto it = table.find(lowered); it != table.end()) return it->second;
  return lowered + ".exe";
}

// The plain name is what normalisation gives without the table, and the function returns true only
// when the two differ: "Pages" gives "winword.exe" against "pages.exe", so true, while "Zed" gives
// "zed.exe" both ways, so false despite its table entry. An empty or white-space-only name returns
// false.
bool normalization_used_alias(const std::string& name, std::string& normalized) {
  normalized = normalize_exe_name_for_pipeline(name);
  if (name.empty()) return false;
  const std::string lowered = to_lower_ascii_copy(trim_ascii_copy(name));
  if (lowered.empty()) return false;
  const std::string plain = lowered.ends_with(".exe") ? lowered : lowered + ".exe";
  return normalized != plain;
}

// No trimming or lower-casing happens here, so "Chrome.exe" is not matched; names should pass
// through normalize_exe_name_for_pipeline first.
bool is_browser_exe_name(const std::string& exe) { return contains(kBrowserNames, exe); }

// The name is lower-cased but not trimmed, so " zunt.exe" is not matched.
bool is_ondrix_runtime_exe_name(const std::string& exe) { return contains(kOwnNames, to_lower_ascii_copy(exe)); }

}  // namespace zunt::mac::vtt_detail
