/*
 * Simulates web views for the virtual desktop, keeping one Entry per view under a single mutex.
 * The program's calls create views and evaluate scripts, while tests play the page through
 * post_message, navigate and request. Navigations and message deliveries are posted to the main
 * loop. run_navigation asks the delegate's policy, then fetches the page and its subresources
 * through the program's scheme handlers via fetch, which records each answer. Evaluated scripts
 * that decode as deliveries enter a bounded, numbered deque that deliveries_since and
 * wait_for_deliveries read. Program callbacks run outside the lock, and handlers being released
 * are destroyed after it is dropped.
 */
#include "os/virtual/web_view_device.h"

#include <algorithm>
#include <cctype>
#include <regex>

#include "os/virtual/page_script.h"
#include "os/main_loop.h"
#include "os/url.h"

namespace os::virtual_desktop {

// Enough for every test's marks; small enough that a long session's pages
// stop growing within its first few dozen dictations.
const std::size_t kKeptPageMessages = 512;
// Deliveries are bounded at kPages * kKeptPageMessages in all, which is 2 * 512 = 1024 with the
// values here.
constexpr std::size_t kPages = 2;

namespace {

// Each char goes through unsigned char, since std::tolower is undefined for negative values other
// than EOF.
std::string lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
  return text;
}

// Turns a scheme handler's error code into the text passed to did_fail_provisional; unknown codes
// carry their number.
std::string describe_url_error(int code) {
  switch (code) {
    case url_error::bad_url: return "bad URL";
    case url_error::file_does_not_exist: return "The requested URL was not found on this server.";
    default: return "The operation couldn't be completed. (URL error " + std::to_string(code) + ".)";
  }
}

// Header names compare case-insensitively. The first match wins, and a missing header gives an
// empty string.
std::string header_value(const SchemeResponse& response, const std::string& name) {
  for (const auto& [key, value] : response.headers) {
    if (lower(key) == lower(name)) return value;
  }
  return {};
}

// The addresses of the scripts, stylesheets and images a page's markup names,
// resolved against the page's own address.
std::vector<std::string> subresources(const std::string& page_url, const std::string& markup) {
  // Captures the quoted src or href value of script, link and img tags, in any letter case;
  // unquoted values are not matched. The regex is static, so the pattern is compiled once.
  static const std::regex kReference(R"(<(?:script|link|img)\b[^>]*?\b(?:src|href)\s*=\s*["']([^"']+)["'])",
                                     std::regex::icase);
  auto page = url::parse(page_url);
  std::vector<std::string> found;
  for (std::sregex_iterator it(markup.begin(), markup.end(), kReference), end; it != end; ++it) {
    const std::string reference = (*it)[1].str();
    // A reference that parses as a URL on its own is kept as written.
    if (url::parse(reference)) {
      found.push_back(reference);
      continue;
    }
    // Without a parsable page address, relative references cannot be resolved and are dropped.
    if (!page) continue;
    const std::string origin = page->scheme + "://" + page->host.value_or("");
    if (reference.starts_with("//")) {
      found.push_back(page->scheme + ":" + reference);
    } else if (reference.starts_with("/")) {
      found.push_back(origin + reference);
    } else {
      const auto slash = page->path.rfind('/');
      const std::string folder = slash == std::string::npos ? "/" : page->path.substr(0, slash + 1);
      found.push_back(origin + folder + reference);
    }
  }
  return found;
}

// Appends `item`, letting the oldest go beyond the newest kKeptPageMessages.
template <typename T>
void keep_newest(std::vector<T>& items, T item) {
  // At the bound of 512 it keeps the newest 511 and then appends, so the size stays at 512.
  if (items.size() >= kKeptPageMessages) items.erase(items.begin(), items.end() - (kKeptPageMessages - 1));
  items.push_back(std::move(item));
}

void complete(const ScriptCompletion& completion, ScriptResult result) {
  if (!completion) return;
  // The completion always runs later from the main loop, even when evaluate_script was called
  // there. Both the completion and the result are captured by copy.
  MainLoop::instance().post([completion, result] { completion(result); });
}

}  // namespace

// Copies are taken under the lock, so callers get a consistent snapshot they can read without
// holding it.
std::vector<WebViewRecord> WebViewDevice::web_views() const {
  std::lock_guard<std::mutex> guard(mutex_);
  std::vector<WebViewRecord> records;
  for (const auto& entry : entries_) records.push_back(entry.record);
  return records;
}

std::optional<WebViewRecord> WebViewDevice::get(WebViewId id) const {
  std::lock_guard<std::mutex> guard(mutex_);
  const Entry* entry = find_locked(id);
  if (entry == nullptr) return std::nullopt;
  return entry->record;
}

std::optional<WebViewRecord> WebViewDevice::in_window(WindowId window) const {
  std::lock_guard<std::mutex> guard(mutex_);
  for (const auto& entry : entries_) {
    // The first view in entries_ that belongs to the window wins.
    if (entry.record.window == window) return entry.record;
  }
  return std::nullopt;
}

std::vector<PageDelivery> WebViewDevice::deliveries_since(std::size_t mark) const {
  std::lock_guard<std::mutex> guard(mutex_);
  // Translates a delivery number into an index into the kept deque. With 100 dropped and 1024
  // kept, mark 150 skips 50 and starts at number 150. Mark 40 skips nothing and starts at the
  // oldest kept, number 100. A mark of 1124 or more returns nothing.
  const std::size_t skipped = mark > dropped_deliveries_ ? mark - dropped_deliveries_ : 0;
  if (skipped >= deliveries_.size()) return {};
  return std::vector<PageDelivery>(deliveries_.begin() + static_cast<std::ptrdiff_t>(skipped), deliveries_.end());
}

std::size_t WebViewDevice::delivery_count() const {
  std::lock_guard<std::mutex> guard(mutex_);
  return dropped_deliveries_ + deliveries_.size();
}

bool WebViewDevice::wait_for_deliveries(std::size_t count, std::chrono::milliseconds timeout) const {
  std::unique_lock<std::mutex> lock(mutex_);
  // The predicate is rechecked on each wakeup; evaluate_script notifies delivered_ when it records
  // a delivery.
  return delivered_.wait_for(lock, timeout, [&] { return dropped_deliveries_ + deliveries_.size() >= count; });
}

bool WebViewDevice::post_message(WebViewId id, nlohmann::json body, const std::string& handler) {
  {
    std::lock_guard<std::mutex> guard(mutex_);
    const Entry* entry = find_locked(id);
    // This early check lets the caller learn synchronously that the view or handler does not
    // exist.
    if (entry == nullptr || !entry->configuration.message_handlers.contains(handler)) return false;
  }
  // The handler is looked up again on delivery: the program may have removed
  // it, or the web view, in between.
  MainLoop::instance().post([this, id, handler, body = std::move(body)] {
    ScriptMessageHandler receiver;
    {
      std::lock_guard<std::mutex> guard(mutex_);
      const Entry* entry = find_locked(id);
      if (entry == nullptr) return;
      auto it = entry->configuration.message_handlers.find(handler);
      if (it == entry->configuration.message_handlers.end()) return;
      receiver = it->second;
    }
    // The handler runs without the lock held, so it can call back into the device without
    // deadlocking on the non-recursive mutex.
    if (receiver) receiver(body);
  });
  return true;
}

void WebViewDevice::navigate(WebViewId id, const std::string& url) {
  // Runs later on the main loop, so the navigation starts after the caller returns.
  MainLoop::instance().post([this, id, url] { run_navigation(id, url); });
}

// Unlike navigate, this runs fetch on the calling thread and returns its answer directly.
std::optional<SchemeResponse> WebViewDevice::request(WebViewId id, const std::string& url) { return fetch(id, url); }

void WebViewDevice::fail_next_scripts(WebViewId id, int count, ScriptFailure failure) {
  std::lock_guard<std::mutex> guard(mutex_);
  Entry* entry = find_locked(id);
  if (entry == nullptr) return;
  // Failures queue up, and evaluate_script consumes one per evaluation, oldest first.
  for (int i = 0; i < count; ++i) entry->script_failures.push_back(failure);
}

void WebViewDevice::reset() {
  std::vector<Entry> released;
  {
    std::lock_guard<std::mutex> guard(mutex_);
    // Swapping empties entries_ in one step. next_id_ is left untouched, so ids from before the
    // reset are not handed out again.
    released.swap(entries_);
    deliveries_.clear();
    // Delivery numbering restarts at 0.
    dropped_deliveries_ = 0;
  }
  // The program's handlers die here, outside the lock.
}

WebViewId WebViewDevice::create(WindowId window, const Rect& frame, WebViewConfiguration configuration) {
  std::lock_guard<std::mutex> guard(mutex_);
  Entry entry;
  // Ids start at 1 and only grow.
  entry.record.id = next_id_++;
  entry.record.window = window;
  entry.record.frame = frame;
  entry.record.accepts_first_mouse = configuration.accepts_first_mouse;
  entry.record.resizes_with_window = configuration.resizes_with_window;
  entry.record.user_scripts = configuration.user_scripts;
  for (const auto& [name, handler] : configuration.message_handlers) entry.record.message_handlers.push_back(name);
  // Scheme names are stored lowercased, matching how fetch compares them.
  for (const auto& [scheme, handler] : configuration.scheme_handlers) entry.record.schemes.push_back(lower(scheme));
  entry.configuration = std::move(configuration);
  entries_.push_back(std::move(entry));
  // The id is read back from entries_ because entry has been moved from.
  return entries_.back().record.id;
}

void WebViewDevice::destroy(WebViewId id) {
  std::vector<Entry> released;
  {
    std::lock_guard<std::mutex> guard(mutex_);
    // Entries with the id are moved to the tail, then moved into released and erased. released is
    // declared outside the block, so the program's callbacks are destroyed after the lock is
    // dropped.
    auto it = std::partition(entries_.begin(), entries_.end(), [id](const Entry& e) { return e.record.id != id; });
    std::move(it, entries_.end(), std::back_inserter(released));
    entries_.erase(it, entries_.end());
  }
}

void WebViewDevice::window_closed(WindowId window) {
  std::vector<Entry> released;
  {
    std::lock_guard<std::mutex> guard(mutex_);
    // Works the same as destroy, but for every view in the closed window.
    auto it = std::partition(entries_.begin(), entries_.end(),
                             [window](const Entry& e) { return e.record.window != window; });
    std::move(it, entries_.end(), std::back_inserter(released));
    entries_.erase(it, entries_.end());
  }
}

void WebViewDevice::window_resized(WindowId window, Size size) {
  std::lock_guard<std::mutex> guard(mutex_);
  for (auto& entry : entries_) {
    // Only the size follows the window; the view's origin stays as it was.
    if (entry.record.window != window || !entry.record.resizes_with_window) continue;
    entry.record.frame.width = size.width;
    entry.record.frame.height = size.height;
  }
}

void WebViewDevice::set_navigation_delegate(WebViewId id, NavigationDelegate delegate) {
  std::lock_guard<std::mutex> guard(mutex_);
  if (Entry* entry = find_locked(id)) entry->delegate = std::move(delegate);
}

void WebViewDevice::remove_message_handler(WebViewId id, const std::string& name) {
  // Declared before the guard, so it is destroyed after the guard unlocks, keeping the handler's
  // destruction outside the lock.
  ScriptMessageHandler released;
  std::lock_guard<std::mutex> guard(mutex_);
  Entry* entry = find_locked(id);
  if (entry == nullptr) return;
  auto it = entry->configuration.message_handlers.find(name);
  if (it == entry->configuration.message_handlers.end()) return;
  released = std::move(it->second);
  entry->configuration.message_handlers.erase(it);
  // Keeps the record's name list in step with the configuration's handler map.
  std::erase(entry->record.message_handlers, name);
}

void WebViewDevice::load(WebViewId id, const std::string& url) {
  // Works the same as navigate: the load runs later on the main loop and goes through the same
  // policy check.
  MainLoop::instance().post([this, id, url] { run_navigation(id, url); });
}

std::optional<std::string> WebViewDevice::url(WebViewId id) const {
  std::lock_guard<std::mutex> guard(mutex_);
  const Entry* entry = find_locked(id);
  return entry == nullptr ? std::nullopt : entry->record.url;
}

void WebViewDevice::evaluate_script(WebViewId id, const std::string& script, ScriptCompletion completion) {
  ScriptResult result;
  {
    std::lock_guard<std::mutex> guard(mutex_);
    Entry* entry = find_locked(id);
    if (entry == nullptr) {
      // A vanished view still gets a failed completion rather than none.
      result = ScriptResult{false, false, "The web view is gone"};
    } else {
      // Every script is recorded, even one that is then made to fail.
      keep_newest(entry->record.scripts, script);
      std::optional<ScriptFailure> failure;
      // Consumes the oldest queued failure, if any, for this evaluation.
      if (!entry->script_failures.empty()) {
        failure = entry->script_failures.front();
        entry->script_failures.erase(entry->script_failures.begin());
      }
      // before_running skips decoding, so nothing is delivered or recorded as received.
      if (failure == ScriptFailure::before_running) {
        result = ScriptResult{false, false, "The page did not run the script"};
      } else if (auto delivery = page_script::read_delivery(script); delivery && !delivery->ok) {
        result = ScriptResult{false, false, "SyntaxError: the message could not be parsed"};
      } else {
        if (delivery) {
          // At the bound, the oldest delivery is dropped and counted, so every kept delivery keeps
          // its number.
          if (deliveries_.size() >= kPages * kKeptPageMessages) {
            deliveries_.pop_front();
            ++dropped_deliveries_;
          }
          // The number is the count of deliveries so far. For example, with 3 dropped and 1023
          // kept after the pop, the new one gets 1026.
          deliveries_.push_back(PageDelivery{dropped_deliveries_ + deliveries_.size(), id, delivery->message,
                                             MainLoop::is_main_thread(), std::chrono::steady_clock::now()});
          keep_newest(entry->record.received_messages, std::move(delivery->message));
          // Wakes wait_for_deliveries while still under the lock.
          delivered_.notify_all();
        }
        // after_running still delivers the message; only the result reported back fails.
        if (failure == ScriptFailure::after_running) {
          result = ScriptResult{false, true, "The script's result has an unsupported type"};
        }
      }
    }
  }
  // Called after the lock is released; complete then posts the callback to the main loop.
  complete(completion, std::move(result));
}

void WebViewDevice::set_frame(WebViewId id, const Rect& frame) {
  std::lock_guard<std::mutex> guard(mutex_);
  if (Entry* entry = find_locked(id)) entry->record.frame = frame;
}

Rect WebViewDevice::frame(WebViewId id) const {
  std::lock_guard<std::mutex> guard(mutex_);
  const Entry* entry = find_locked(id);
  // An unknown id gives an empty Rect.
  return entry == nullptr ? Rect{} : entry->record.frame;
}

void WebViewDevice::set_draws_background(WebViewId id, bool draws) {
  std::lock_guard<std::mutex> guard(mutex_);
  if (Entry* entry = find_locked(id)) entry->record.draws_background = draws;
}

void WebViewDevice::run_navigation(WebViewId id, const std::string& url) {
  // The delegate is copied so its callbacks run without the lock, and a later delegate change does
  // not affect this navigation.
  NavigationDelegate delegate;
  {
    std::lock_guard<std::mutex> guard(mutex_);
    const Entry* entry = find_locked(id);
    if (entry == nullptr) return;
    delegate = entry->delegate;
  }
  // A declined navigation is recorded, and nothing is fetched.
  if (delegate.decide_policy && !delegate.decide_policy(url)) {
    std::lock_guard<std::mutex> guard(mutex_);
    if (Entry* entry = find_locked(id)) entry->record.cancelled_navigations.push_back(url);
    return;
  }
  auto page = fetch(id, url);
  if (!page) {
    // Only the program's own schemes are served; this desktop has no network.
    if (delegate.did_fail_provisional) delegate.did_fail_provisional("The Internet connection appears to be offline.");
    return;
  }
  // A handler answer with an error code fails the navigation with a described message and leaves
  // the shown URL unchanged.
  if (page->error_code != 0) {
    if (delegate.did_fail_provisional) delegate.did_fail_provisional(describe_url_error(page->error_code));
    return;
  }
  {
    std::lock_guard<std::mutex> guard(mutex_);
    Entry* entry = find_locked(id);
    if (entry == nullptr) return;
    // A new document: what the previous page received went with it.
    entry->record.url = url;
    ++entry->record.pages_loaded;
    entry->record.received_messages.clear();
  }
  // Subresources are fetched only for HTML. The header match is case-sensitive and allows trailing
  // parameters such as a charset.
  if (header_value(*page, "Content-Type").starts_with("text/html")) {
    // Their answers are ignored here; fetch records each one in the view's requests.
    for (const auto& resource : subresources(url, page->body)) fetch(id, resource);
  }
  // did_finish comes after every subresource request has returned.
  if (delegate.did_finish) delegate.did_finish();
}

std::optional<SchemeResponse> WebViewDevice::fetch(WebViewId id, const std::string& url) {
  SchemeHandler handler;
  {
    std::lock_guard<std::mutex> guard(mutex_);
    const Entry* entry = find_locked(id);
    if (entry == nullptr) return std::nullopt;
    auto parts = url::parse(url);
    // A URL that does not parse gets an empty scheme, which matches only a handler registered
    // under an empty name.
    const std::string scheme = parts ? lower(parts->scheme) : std::string();
    for (const auto& [name, candidate] : entry->configuration.scheme_handlers) {
      // There is no break, so when several names differ only in letter case, the last match in the
      // map's order is used.
      if (lower(name) == scheme) handler = candidate;
    }
  }
  if (!handler) return std::nullopt;
  SchemeRequest request;
  // request.url keeps its default when the URL does not parse.
  if (url::parse(url)) request.url = url;
  // The handler runs without the lock, so it may call back into the device.
  SchemeResponse response = handler(request);
  std::lock_guard<std::mutex> guard(mutex_);
  // The answer is recorded only if the view still exists, but it is returned either way.
  if (Entry* entry = find_locked(id)) entry->record.requests.push_back(ResourceLoad{url, response});
  return response;
}

// Linear scan; the caller must hold mutex_. The returned pointer stays valid only until entries_
// changes.
WebViewDevice::Entry* WebViewDevice::find_locked(WebViewId id) {
  for (auto& entry : entries_) {
    if (entry.record.id == id) return &entry;
  }
  return nullptr;
}

const WebViewDevice::Entry* WebViewDevice::find_locked(WebViewId id) const {
  for (const auto& entry : entries_) {
    if (entry.record.id == id) return &entry;
  }
  return nullptr;
}

}  // namespace os::virtual_desktop
