#pragma once
// Embedded web views: a page shown inside a window, fed by the program's own
// URL-scheme handlers, talking to native code through named script message
// handlers and scripts evaluated in the page.
//
// Main thread only. Everything the web view reports (navigation answers and
// events, script messages, evaluation completions) arrives later on the main
// thread, never inside the call that caused it. Operations on a web view that
// does not exist (any more) do nothing; an evaluation then completes as not
// run.

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "os/geometry.h"
#include "os/window.h"

namespace os {

using WebViewId = std::uint64_t;

// A script the web view runs in every page it loads.
struct UserScript {
  std::string source;
  bool at_document_start = true;  // false: at document end
  bool main_frame_only = true;
  friend bool operator==(const UserScript&, const UserScript&) = default;
};

// Error codes of the URL-loading domain that a scheme handler answers with.
namespace url_error {
constexpr int bad_url = -1000;
constexpr int file_does_not_exist = -1100;
}  // namespace url_error

// One request of a page for a resource of a custom scheme.
struct SchemeRequest {
  std::optional<std::string> url;  // nullopt: the request carried no URL
};

// The handler's answer: a failure (`error_code` not 0, in the URL-loading
// domain) or an HTTP response with the whole body.
struct SchemeResponse {
  int error_code = 0;
  int status_code = 200;
  std::string http_version = "HTTP/1.1";
  std::map<std::string, std::string> headers;
  std::string body;
};

using SchemeHandler = std::function<SchemeResponse(const SchemeRequest& request)>;

// What a page passed to `window.webkit.messageHandlers.<name>.postMessage`:
// objects and arrays as JSON objects and arrays, strings, numbers, booleans
// and null as themselves; a value without a JSON form (undefined, a date, a
// function) as a discarded value (`is_discarded()`).
using ScriptMessageHandler = std::function<void(const nlohmann::json& body)>;

struct NavigationDelegate {
  // Asked before every navigation of the main frame, with its URL (nullopt
  // when it has none); false cancels it. Unset: every navigation is allowed.
  std::function<bool(const std::optional<std::string>& url)> decide_policy;
  std::function<void()> did_finish;
  // The main resource of a navigation could not be loaded; the page shown
  // before stays.
  std::function<void(const std::string& description)> did_fail_provisional;
};

struct ScriptResult {
  bool ok = true;
  // The script ran to its end. False when it threw or was never evaluated
  // (no page, no web view). `ok` false with `ran` true: the error arose after
  // the script had done its work (its result could not be handed back).
  bool ran = true;
  std::string error;
};

using ScriptCompletion = std::function<void(const ScriptResult& result)>;

struct WebViewConfiguration {
  std::vector<UserScript> user_scripts;
  // By scheme name, such as "zunt-app".
  std::map<std::string, SchemeHandler> scheme_handlers;
  // By handler name, reachable in the page as
  // `window.webkit.messageHandlers.<name>`.
  std::map<std::string, ScriptMessageHandler> message_handlers;
  // A click on an inactive window acts on the page at once.
  bool accepts_first_mouse = false;
  // Follows the window's size in both directions.
  bool resizes_with_window = false;
};

namespace web_view {

// A web view inside `window`, at `frame` in the window's coordinates.
WebViewId create(WindowId window, const Rect& frame, WebViewConfiguration configuration);
void destroy(WebViewId id);

void set_navigation_delegate(WebViewId id, NavigationDelegate delegate);
void remove_message_handler(WebViewId id, const std::string& name);

// Starts loading `url` as a navigation of the main frame.
void load(WebViewId id, const std::string& url);
// The address of the page shown; nullopt before the first page has loaded.
std::optional<std::string> url(WebViewId id);

void evaluate_script(WebViewId id, const std::string& script, ScriptCompletion completion = {});

void set_frame(WebViewId id, const Rect& frame);
Rect frame(WebViewId id);
void set_draws_background(WebViewId id, bool draws);

}  // namespace web_view
}  // namespace os
