/*
 * Chooses a prompt section from the application category, except that any sign of the web-mail
 * service wins: the page host (or a subdomain of either constant), the service name in the title,
 * or a browser whose title holds the host stem or "inbox". Only after those checks is the category
 * kept, if it is one of the six named sections; otherwise the result is "extra".
 */
#include "postprocess/prompt_section.h"

#include <array>
#include <string_view>

#include "postprocess/ascii_case.h"
#include "postprocess/browser_names.h"
#include "postprocess/web_mail_host.h"

namespace zunt {
namespace {

constexpr std::string_view kWebMailHost = "mail.google.com";
constexpr std::string_view kWebMailDomain = "gmail.com";
// The web-mail host without its final label, as browsers put it in titles.
constexpr std::string_view kWebMailHostStem = "mail.google";

constexpr std::array<std::string_view, 6> kSections = {"chat", "code", "social", "email", "notes", "document"};

bool contains(const std::string& folded, std::string_view needle) {
  return folded.find(needle) != std::string::npos;
}

}  // namespace

std::string resolve_prompt_section(const std::string& category, const std::string& exe_name,
                                   const std::string& window_title, const std::string& url_host) {
  // Folding the three inputs lets the lower-case constants and literals below match any letter
  // case; the category is compared unfolded, so "Chat" falls to "extra".
  const std::string exe = fold_ascii_case(exe_name);
  const std::string title = fold_ascii_case(window_title);
  const std::string host = fold_ascii_case(url_host);
  if (category_detail::host_equals_or_subdomain(host, std::string(kWebMailHost))) return "email";
  if (category_detail::host_equals_or_subdomain(host, std::string(kWebMailDomain))) return "email";
  if (contains(title, "gmail")) return "email";
  if (category_detail::is_browser_name(exe) && (contains(title, kWebMailHostStem) || contains(title, "inbox"))) {
    return "email";
  }
  for (std::string_view section : kSections) {
    if (category == section) return category;
  }
  return "extra";
}

}  // namespace zunt
