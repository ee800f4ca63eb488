/*
 * Answers whether a lower-cased application name is one the category detection treats as a
 * browser, by a linear exact search of a fixed table.
 */
#include "postprocess/browser_names.h"

#include <algorithm>
#include <array>
#include <string_view>

namespace zunt::category_detail {
namespace {

// One table holds three spellings (Windows executables, plain names and bundle identifiers), and
// matching is exact and case-sensitive, so an unfolded name misses.
constexpr std::array<std::string_view, 21> kBrowserNames = {
    "chrome.exe", "msedge.exe", "brave.exe", "opera.exe", "vivaldi.exe", "chromium.exe", "firefox.exe", "arc.exe",
    "safari.exe",
    "chrome", "msedge", "brave", "firefox", "arc", "safari",
    "com.google.chrome", "com.microsoft.edgemac", "com.brave.browser", "org.mozilla.firefox",
    "company.thebrowser.browser", "com.apple.safari",
};

}  // namespace

bool is_browser_name(const std::string& name) {
  return std::find(kBrowserNames.begin(), kBrowserNames.end(), name) != kBrowserNames.end();
}

}  // namespace zunt::category_detail
