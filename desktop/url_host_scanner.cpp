#include "desktop/url_host_scanner.h"

#include <string_view>

namespace zunt::mac::vtt_detail {

// The rules are those of the pattern
//   (?:https?:\/\/)?([a-zA-Z0-9][a-zA-Z0-9\-]*(?:\.[a-zA-Z0-9][a-zA-Z0-9\-]*)+)(?::\d+)?(?:\/|$)
// searched for its first match. A backtracking matcher recurses once per
// character and overflows the stack on a long document; the pattern needs no
// backtracking, because every place where it could give characters back
// (a shorter label, fewer dotted groups, fewer port digits) leaves a letter,
// digit, hyphen or dot in front of what must follow (":", "/" or the end),
// so giving back never leads to a match.

namespace {

bool is_alnum(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }
bool is_label_char(char c) { return is_alnum(c) || c == '-'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

struct HostScan {
  bool matched = false;
  std::size_t end = 0;  // end of the dotted name
};

// A dotted name starting at `start` (a letter or digit), taken as far as it
// goes, and whether the port and the "/" or end may follow it.
HostScan scan_host(std::string_view text, std::size_t start) {
  const std::size_t n = text.size();
  std::size_t p = start + 1;
  while (p < n && is_label_char(text[p])) ++p;
  bool dotted = false;
  while (p + 1 < n && text[p] == '.' && is_alnum(text[p + 1])) {
    p += 2;
    while (p < n && is_label_char(text[p])) ++p;
    dotted = true;
  }
  HostScan scan{false, p};
  if (!dotted) return scan;
  if (p < n && text[p] == ':' && p + 1 < n && is_digit(text[p + 1])) {
    std::size_t d = p + 1;
    while (d < n && is_digit(text[d])) ++d;
    if (d == n || text[d] == '/') {
      scan.matched = true;
      return scan;
    }
  }
  scan.matched = p == n || text[p] == '/';
  return scan;
}

std::string trimmed_host(std::string_view host) {
  while (!host.empty()) {
    const char last = host.back();
    if (last != ',' && last != '.' && last != ':' && last != ';') break;
    host.remove_suffix(1);
  }
  return std::string(host);
}

}  // namespace

std::string extract_url_host_from_text(const std::string& input) {
  const std::string_view text(input);
  const std::size_t n = text.size();
  // A name that fails from one start fails from every later start inside it
  // (the same dotted name, ending at the same place, with the same or fewer
  // dots): those starts are skipped, which keeps the search linear.
  std::size_t failed_until = 0;
  for (std::size_t start = 0; start < n; ++start) {
    std::size_t after_scheme = 0;
    if (text.substr(start, 8) == "https://") {
      after_scheme = start + 8;
    } else if (text.substr(start, 7) == "http://") {
      after_scheme = start + 7;
    }
    if (after_scheme != 0 && after_scheme < n && is_alnum(text[after_scheme])) {
      const HostScan scan = scan_host(text, after_scheme);
      if (scan.matched) return trimmed_host(text.substr(after_scheme, scan.end - after_scheme));
    }
    if (start >= failed_until && is_alnum(text[start])) {
      const HostScan scan = scan_host(text, start);
      if (scan.matched) return trimmed_host(text.substr(start, scan.end - start));
      failed_until = scan.end;
    }
  }
  return {};
}

}  // namespace zunt::mac::vtt_detail
