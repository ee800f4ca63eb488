#pragma once
// The scripts the web-view host puts into its pages: the bridge object that
// gives every page `window.chrome.webview`, the capture of console output and
// page errors, the overlay's window marker, the mouse replay of the overlay
// panel, and the delivery of one native message.

#include <string>
#include <string_view>

namespace zunt::mac::web_view_scripts {

// Injected at document start, main frame only, in this order; the third
// for the overlay only.
extern const char* const kBridge;
extern const char* const kConsoleCapture;
extern const char* const kOverlayWindowType;

// The overlay's hover bookkeeping (`window.__zuntHover`), driven by the
// panel's mouse replay; x and y in page coordinates.
std::string hover(double x, double y);
extern const char* const kHoverClear;
std::string press(double x, double y);
std::string release(double x, double y);

// `text` made safe inside a single-quoted script string: backslash, single
// quote, line feed, carriage return and tab escaped, all else unchanged.
std::string escape_single_quoted(std::string_view text);
// "window.postMessage(JSON.parse('<escaped json>'), '*');"
std::string post_message(std::string_view json_text);

}  // namespace zunt::mac::web_view_scripts
