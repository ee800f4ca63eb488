#include "desktop/zunt_nav_delegate.h"

#include <gtest/gtest.h>

namespace {

using zunt::mac::ZuntNavDelegate;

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
    testing::internal::CaptureStderr();
    EXPECT_EQ(ZuntNavDelegate::decide_policy(std::string(url)), allowed) << url;
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(log, allowed ? "" : std::string("[WebViewHost] Blocking external navigation: ") + url + "\n") << url;
  }
}

TEST(NavigationPolicy, NavigationWithoutAddressIsBlocked) {
  testing::internal::CaptureStderr();
  EXPECT_FALSE(ZuntNavDelegate::decide_policy(std::nullopt));
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "[WebViewHost] Blocking external navigation: (null)\n");
}

}  // namespace
