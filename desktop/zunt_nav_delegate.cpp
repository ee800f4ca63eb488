/*
 * Implements the header's navigation policy. decide_policy parses the URL, lower-cases its scheme
 * and host, and compares them with the app scheme and the allowed hosts; anything else is logged
 * and refused. for_web_view packs the static handlers into the platform's delegate record and
 * binds the web view id only into the finish callback.
 */
#include "desktop/zunt_nav_delegate.h"

#include <algorithm>
#include <cctype>

#include "desktop/zunt_scheme_handler.h"
#include "os/system_log.h"
#include "os/url.h"

namespace zunt::mac {
namespace {

// The byte goes through unsigned char so that values above 127 are still valid arguments to
// std::tolower.
std::string lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
  return text;
}

}  // namespace

bool ZuntNavDelegate::decide_policy(const std::optional<std::string>& url) {
  if (url) {
    if (auto parts = os::url::parse(*url)) {
      const std::string host = lower(parts->host.value_or(""));
      // Scheme and host are compared after lowering, so "ZUNT-APP" with host "LocalHost" passes,
      // as do host "app" and an empty host; an http page with any host does not.
      if (lower(parts->scheme) == kAppScheme && (host.empty() || host == "app" || host == kLocalPageHost)) return true;
    }
  }
  // Reached for a missing URL (logged as "(null)"), for one that does not parse, and for one
  // outside the allowed scheme and hosts; the URL is escaped before it reaches the log.
  os::system_log("[WebViewHost] Blocking external navigation: ", os::escape_for_log(url.value_or("(null)")));
  return false;
}

void ZuntNavDelegate::did_finish(os::WebViewId web_view) {
  os::system_log("[WebViewHost] Page loaded: ", os::escape_for_log(os::web_view::url(web_view).value_or("(null)")));
}

void ZuntNavDelegate::did_fail_provisional(const std::string& description) {
  os::system_log("[WebViewHost] Provisional navigation failed: ", os::escape_for_log(description));
}

os::NavigationDelegate ZuntNavDelegate::for_web_view(os::WebViewId web_view) {
  os::NavigationDelegate delegate;
  delegate.decide_policy = &ZuntNavDelegate::decide_policy;
  // Only the finish handler needs the view, to read its current URL, so the id is captured by
  // value in a lambda; the other two handlers are plain static functions.
  delegate.did_finish = [web_view] { did_finish(web_view); };
  delegate.did_fail_provisional = &ZuntNavDelegate::did_fail_provisional;
  return delegate;
}

}  // namespace zunt::mac
