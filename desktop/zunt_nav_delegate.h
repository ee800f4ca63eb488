#pragma once
// Keeps a web view on the application's own pages: navigations are allowed
// only under the "zunt-app" scheme to the local page host (or "app", or no
// host); anything else is logged and cancelled. Finished and failed loads
// are logged.

#include <optional>
#include <string>

#include "os/web_view.h"

namespace zunt::mac {

class ZuntNavDelegate {
 public:
  static bool decide_policy(const std::optional<std::string>& url);
  static void did_finish(os::WebViewId web_view);
  static void did_fail_provisional(const std::string& description);

  // The platform's delegate record for `web_view`, forwarding here.
  static os::NavigationDelegate for_web_view(os::WebViewId web_view);
};

}  // namespace zunt::mac
