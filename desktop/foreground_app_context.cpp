/*
 * Builds a ForegroundAppContext for the frontmost application. It holds a normalized
 * executable-style name and the focused window's title. For a browser it also holds a URL host,
 * found by walking the accessibility tree up from the focused element, or else by parsing the
 * window title. The host sits in one process-wide cache entry, guarded by a mutex and keyed by
 * pid, lowered exe name and title hash. An empty result expires sooner than a found host, so a
 * missing host is retried quickly.
 */
#include "desktop/foreground_app_context.h"

#include <cstdint>
#include <functional>
#include <mutex>

#include "desktop/monotonic_clock.h"
#include "os/workspace.h"

namespace zunt::mac::vtt_detail {

namespace {

namespace ax = os::accessibility;

// Bounds the upward walk: the focused element plus at most five ancestors.
constexpr int kMaxProbedElements = 6;
// Monotonic milliseconds: a probe that found no host is reused for a shorter time than one that
// found a host.
constexpr std::int64_t kHostFoundTtlMs = 1500;
constexpr std::int64_t kHostMissingTtlMs = 400;

// The last browser probe: spares repeated probes of the same page, each of
// which is up to two dozen requests to the browser.
struct UrlHostCacheEntry {
  // False until the first store; the lookup checks it before comparing any key field.
  bool valid = false;
  int pid = 0;
  std::string exe_name;
  std::uint64_t title_hash = 0;
  std::string url_host;
  std::int64_t stored_at_ms = 0;
};

// Held only for the cache lookup and the store, never across the probe itself.
std::mutex g_url_host_cache_mutex;
UrlHostCacheEntry g_url_host_cache;

// Only an in-process cache key: the value never leaves the process.
std::uint64_t stable_title_hash(const std::string& title) {
  // Lower-cased first, so titles that differ only in ASCII case share a cache key.
  return std::hash<std::string>{}(to_lower_ascii_copy(title));
}

std::string last_path_component(const std::string& path) {
  std::string trimmed = path;
  while (trimmed.size() > 1 && trimmed.back() == '/') trimmed.pop_back();
  const auto slash = trimmed.rfind('/');
  return slash == std::string::npos ? trimmed : trimmed.substr(slash + 1);
}

ax::Element read_element_attribute(ax::Element element, const char* attribute) {
  const auto read = ax::copy_attribute_value(element, attribute);
  // A failed read and a value that is not an element both give a null element, so callers test the
  // element rather than a status.
  if (!read.ok() || !read.element()) return {};
  return *read.element();
}

}  // namespace

std::string read_ax_string_attribute(ax::Element element, const char* attribute) {
  if (!element || !attribute) return {};
  const auto read = ax::copy_attribute_value(element, attribute);
  if (!read.ok() || !read.string()) return {};
  return *read.string();
}

std::string probe_browser_url_host(int pid) {
  const ax::Element application = ax::application_element(pid);
  // A null application or no focused element leaves `element` null, and the loop below runs zero
  // times.
  ax::Element element = read_element_attribute(application, ax::attribute::focused_ui_element);
  static constexpr const char* kTextAttributes[] = {ax::attribute::value, ax::attribute::title,
                                                     ax::attribute::description, ax::attribute::help};
  for (int depth = 0; element && depth < kMaxProbedElements; ++depth) {
    // Attributes are tried in the order value, title, description, help, and the first non-empty
    // host wins, so the focused element outranks its ancestors.
    for (const char* attribute : kTextAttributes) {
      const std::string text = read_ax_string_attribute(element, attribute);
      if (text.empty()) continue;
      std::string host = extract_url_host_from_text(text);
      if (!host.empty()) return host;
    }
    // Climbing stops at the root, where the parent read gives a null element, or after six
    // elements.
    element = read_element_attribute(element, ax::attribute::parent);
  }
  return {};
}

ForegroundAppContext get_foreground_app_context() {
  ForegroundAppContext context;
  const auto front = os::workspace::frontmost_application();
  // With no frontmost application all three fields stay empty.
  if (!front) return context;

  const int pid = front->pid;
  const std::string& bundle_id = front->bundle_identifier;
  std::string alias_name;
  // Fills `alias_name` only when the bundle identifier is known to the normalization table.
  const bool used_alias = normalization_used_alias(bundle_id, alias_name);

  // Falls back from the executable's file name to the localized name, then to the bundle
  // identifier.
  std::string name = last_path_component(front->executable_path);
  if (name.empty()) name = front->localized_name;
  if (name.empty()) name = bundle_id;
  // A bundle identifier the table knows outranks the executable's own name.
  context.exe_name = used_alias ? alias_name : normalize_exe_name_for_pipeline(name);

  const ax::Element window = read_element_attribute(ax::application_element(pid), ax::attribute::focused_window);
  if (window) context.window_title = read_ax_string_attribute(window, ax::attribute::title);

  const std::string lowered_exe = to_lower_ascii_copy(context.exe_name);
  // Non-browsers get no host and never touch the cache; the lowered name is also the cache key.
  if (!is_browser_exe_name(lowered_exe)) return context;

  const std::uint64_t title_hash = stable_title_hash(context.window_title);
  {
    std::lock_guard<std::mutex> guard(g_url_host_cache_mutex);
    const auto& entry = g_url_host_cache;
    // A hit needs all four key fields to match, so switching tab or window (a new title) forces a
    // new probe.
    if (entry.valid && entry.pid == pid && entry.exe_name == lowered_exe && entry.title_hash == title_hash) {
      const std::int64_t age = monotonic_now_ms_internal() - entry.stored_at_ms;
      // E.g. an empty host stored at 1000 ms and read at 1300 ms (age 300, not above 400) is
      // reused; at 1500 ms (age 500) it is probed again, whereas a found host would last until
      // 2500 ms.
      const std::int64_t ttl = entry.url_host.empty() ? kHostMissingTtlMs : kHostFoundTtlMs;
      if (age <= ttl) {
        context.url_host = entry.url_host;
        return context;
      }
    }
  }

  // Probed without the lock: two callers may probe at once, the later store wins.
  context.url_host = probe_browser_url_host(pid);
  // The title is parsed only when the accessibility probe found nothing.
  if (context.url_host.empty() && !context.window_title.empty()) {
    context.url_host = extract_url_host_from_text(context.window_title);
  }

  std::lock_guard<std::mutex> guard(g_url_host_cache_mutex);
  // Even an empty result is stored, and the timestamp is taken after the probe, so a failed probe
  // is not repeated for 400 ms.
  g_url_host_cache = {true, pid, lowered_exe, title_hash, context.url_host, monotonic_now_ms_internal()};
  return context;
}

}  // namespace zunt::mac::vtt_detail
