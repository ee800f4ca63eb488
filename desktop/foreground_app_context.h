#pragma once
// Which application is in front, under an executable-style name, what its
// focused window is titled and, for a browser, which host the page in front
// belongs to. Dictation formats its transcript by it.
//
// Everything here only reads the workspace and the accessibility interface.
// Without accessibility permission those reads fail, and the context has no
// title and no host.

#include <string>

#include "desktop/exe_name_normalization.h"
#include "desktop/url_host_scanner.h"
#include "os/accessibility.h"

namespace zunt::mac::vtt_detail {

struct ForegroundAppContext {
  std::string exe_name;      // lower case, ends in ".exe"; empty without a front application or name
  std::string window_title;  // of its focused window; empty when unavailable
  std::string url_host;      // browsers only; empty otherwise or when none was found
};

// Any thread. A browser's host is cached per application and window title:
// 1500 ms for a host found, 400 ms for none found.
ForegroundAppContext get_foreground_app_context();

// The host shown by the focused element of application `pid` or by one of
// its nearest ancestors (six elements at most); empty when none shows one.
std::string probe_browser_url_host(int pid);

// The attribute's value when it is text, else empty.
std::string read_ax_string_attribute(os::accessibility::Element element, const char* attribute);

}  // namespace zunt::mac::vtt_detail
