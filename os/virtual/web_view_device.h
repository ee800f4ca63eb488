#pragma once
// The web views of the virtual desktop and the pages inside them.
//
// A page is a scriptable endpoint. Loading an address really asks the
// program's scheme handler for the page and then for every script,
// stylesheet and image the page's markup names, so serving is exercised end
// to end; each request and its answer is recorded. Scripts the program
// evaluates are recorded in order; a message delivery
// (`window.postMessage(JSON.parse('...'), '*')`) is decoded as a page would
// and lands in the page's received messages. Tests act as the page: they
// post messages to the program's script message handlers (any value,
// malformed ones included), follow links, fetch resources, and make the next
// evaluations fail.
//
// What pages received is kept only so far back: per web view the newest
// kKeptPageMessages received messages and evaluated scripts, and twice as
// many deliveries in all (the program shows two pages), so that a long session (a day of
// dictations under `make run`) does not keep every level meter update it
// ever showed. Deliveries keep their numbers (a mark stays valid); one from
// before what is kept just finds the oldest kept.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "os/web_view.h"

namespace os::virtual_desktop {

// The bound above (its value in web_view_device.cpp).
extern const std::size_t kKeptPageMessages;

struct ResourceLoad {
  std::string url;
  SchemeResponse response;
  bool failed() const { return response.error_code != 0; }
};

enum class ScriptFailure {
  before_running,  // the page never ran it (its content process was busy)
  after_running,   // it ran, then its result could not be handed back
};

// One message that reached a page, in the order of every page's deliveries.
struct PageDelivery {
  std::size_t number = 0;  // among every delivery since the last reset, from 0
  WebViewId web_view = 0;
  nlohmann::json message;
  bool on_main_thread = false;  // where the program evaluated the delivery
  std::chrono::steady_clock::time_point received_at;  // when the page got it
};

struct WebViewRecord {
  WebViewId id = 0;
  WindowId window = 0;
  Rect frame;
  bool draws_background = true;
  bool accepts_first_mouse = false;
  bool resizes_with_window = false;
  std::vector<UserScript> user_scripts;
  std::vector<std::string> message_handlers;  // registered now
  std::vector<std::string> schemes;
  std::optional<std::string> url;  // the page shown
  int pages_loaded = 0;
  std::vector<std::string> cancelled_navigations;
  std::vector<ResourceLoad> requests;  // every scheme request, in order
  std::vector<std::string> scripts;    // the newest scripts evaluated, in order
  // The newest of what the page shown now received through window
  // "message" events, in order.
  std::vector<nlohmann::json> received_messages;
};

class WebViewDevice {
 public:
  std::vector<WebViewRecord> web_views() const;
  std::optional<WebViewRecord> get(WebViewId id) const;
  // The web view inside `window`.
  std::optional<WebViewRecord> in_window(WindowId window) const;
  // The messages any page received from delivery number `mark` on, in the
  // order they arrived; of those, only the ones still kept.
  std::vector<PageDelivery> deliveries_since(std::size_t mark) const;
  // How many deliveries arrived in all (kept or not): the number the next
  // one gets, and so a mark for what comes after.
  std::size_t delivery_count() const;
  // Waits until at least `count` deliveries arrived in all; false when
  // `timeout` passed first.
  bool wait_for_deliveries(std::size_t count, std::chrono::milliseconds timeout) const;

  // The page's side.
  // `window.webkit.messageHandlers.<handler>.postMessage(body)`; the program's
  // handler sees it on the main thread. False when the page has no such
  // handler.
  bool post_message(WebViewId id, nlohmann::json body, const std::string& handler = "zunt");
  // A link followed inside the page (on the main thread, after the policy
  // question).
  void navigate(WebViewId id, const std::string& url);
  // The page asks for a resource now (call on the main thread); nullopt when
  // no handler serves its scheme.
  std::optional<SchemeResponse> request(WebViewId id, const std::string& url);
  // The next `count` evaluations in this web view fail so.
  void fail_next_scripts(WebViewId id, int count, ScriptFailure failure);

  void reset();

  // The program's side (os/web_view.h) and the window list's notices.
  WebViewId create(WindowId window, const Rect& frame, WebViewConfiguration configuration);
  void destroy(WebViewId id);
  void window_closed(WindowId window);
  void window_resized(WindowId window, Size size);
  void set_navigation_delegate(WebViewId id, NavigationDelegate delegate);
  void remove_message_handler(WebViewId id, const std::string& name);
  void load(WebViewId id, const std::string& url);
  std::optional<std::string> url(WebViewId id) const;
  void evaluate_script(WebViewId id, const std::string& script, ScriptCompletion completion);
  void set_frame(WebViewId id, const Rect& frame);
  Rect frame(WebViewId id) const;
  void set_draws_background(WebViewId id, bool draws);

 private:
  struct Entry {
    WebViewRecord record;
    WebViewConfiguration configuration;
    NavigationDelegate delegate;
    std::vector<ScriptFailure> script_failures;
  };
  Entry* find_locked(WebViewId id);
  const Entry* find_locked(WebViewId id) const;
  // A navigation of the main frame, on the main thread.
  void run_navigation(WebViewId id, const std::string& url);
  // Asks the handler of `url`'s scheme and records the answer; nullopt when
  // no handler serves it (or the web view is gone).
  std::optional<SchemeResponse> fetch(WebViewId id, const std::string& url);

  mutable std::mutex mutex_;
  std::vector<Entry> entries_;
  std::deque<PageDelivery> deliveries_;  // the newest, numbered from dropped_deliveries_ on
  std::size_t dropped_deliveries_ = 0;
  mutable std::condition_variable delivered_;
  WebViewId next_id_ = 1;  // never reused, also not across resets
};

}  // namespace os::virtual_desktop
