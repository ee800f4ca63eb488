/*
 * Checks the navigation policy on its own. Only the app scheme, in any letter case, with the host
 * localhost, app or no host at all is allowed. Everything else is refused, and each refusal is
 * logged as one line.
 */
#include "desktop/zunt_nav_delegate.h"

#include <gtest/gtest.h>

#include "common/captured_output.h"

namespace {

using ondrix::test::stderr_of;
using zunt::mac::ZuntNavDelegate;

// "zunt-app:index.html" has no authority and passes. The same scheme with another host fails, as
// do empty input and other schemes.
TEST(NavigationPolicy, AllowsOnlyTheAppSchemeOnItsOwnHosts) {
  const std::pair<const char*, bool> cases[] = {
      {"zunt-app://localhost/index.html?window=overlay", true},
      {"ZUNT-APP://LocalHost/index.html", true},
      {"zunt-app://app/settings", true},
      {"zunt-app:///index.html", true},
      {"zunt-app:index.html", true},
      {"zunt-app://example.com/index.html", false},
      {"https://example.com/", false},
      {"file:///etc/passwd", false},
      {"about:blank", false},
      {"", false},
  };
  for (const auto& [url, allowed] : cases) {
    bool decided = false;
    const std::string log = stderr_of([&] { decided = ZuntNavDelegate::decide_policy(std::string(url)); });
    EXPECT_EQ(decided, allowed) << url;
    // Allowed addresses log nothing, and each blocked one logs exactly one line.
    EXPECT_EQ(log, allowed ? "" : std::string("[WebViewHost] Blocking external navigation: ") + url + "\n") << url;
  }
}

// With no address at all, the navigation is blocked and "(null)" is logged in its place.
TEST(NavigationPolicy, NavigationWithoutAddressIsBlocked) {
  bool decided = true;
  EXPECT_EQ(stderr_of([&] { decided = ZuntNavDelegate::decide_policy(std::nullopt); }),
            "[WebViewHost] Blocking external navigation: (null)\n");
  EXPECT_FALSE(decided);
}

}  // namespace
