/*
 * These tests check os::url::parse and os::url::percent_decode. parse splits a URL into scheme,
 * optional host, path and query. It drops the fragment, the port and any user info, and keeps the
 * host's letter case and the path's escapes. It refuses texts that have no valid scheme or contain
 * spaces. percent_decode decodes each escape once and refuses an escape that is cut short or not
 * hexadecimal.
 */
#include "os/url.h"

#include <gtest/gtest.h>

namespace {

TEST(Url, SplitsSchemeHostPathAndQuery) {
  // The port :8080 and the fragment #x appear in no part, and %20 stays encoded in the path.
  auto parts = os::url::parse("zunt-app://LocalHost:8080/a/b%20c.js?window=overlay#x");
  ASSERT_TRUE(parts);
  EXPECT_EQ(parts->scheme, "zunt-app");
  EXPECT_EQ(parts->host, "LocalHost");
  EXPECT_EQ(parts->path, "/a/b%20c.js");
  EXPECT_EQ(parts->query, "window=overlay");

  // Without "//" there is no host at all, and the path is everything after the colon.
  auto no_authority = os::url::parse("about:blank");
  ASSERT_TRUE(no_authority);
  EXPECT_FALSE(no_authority->host);
  EXPECT_EQ(no_authority->path, "blank");

  // "///" gives a host that is present but empty, which differs from the missing host above.
  auto empty_host = os::url::parse("zunt-app:///index.html");
  ASSERT_TRUE(empty_host);
  EXPECT_EQ(empty_host->host, "");
  EXPECT_EQ(empty_host->path, "/index.html");

  // The user info and port are dropped, while the brackets around the IPv6 address stay.
  auto credentials = os::url::parse("https://user:pw@[::1]:443/x");
  ASSERT_TRUE(credentials);
  EXPECT_EQ(credentials->host, "[::1]");
}

TEST(Url, RefusesTextsThatAreNoUrls) {
  // The refused texts include an empty text, texts with no scheme, a scheme that starts with a
  // digit or contains a space, a space in the path, and an empty scheme.
  for (const char* text : {"", "index.html", "/index.html", "1abc:x", "has space:x", "zunt-app://a/b c", ":nothing"}) {
    EXPECT_FALSE(os::url::parse(text)) << text;
  }
}

TEST(Url, PercentDecodesOnceAndRefusesBrokenEscapes) {
  EXPECT_EQ(os::url::percent_decode("a%20b%2Fc%2e%2E"), "a b/c..");
  // "%25" decodes to "%", and the result is not decoded again, so "%2e" stays as text rather than
  // becoming ".".
  EXPECT_EQ(os::url::percent_decode("%252e"), "%2e");
  // An escaped zero gives one real NUL byte rather than ending the text.
  EXPECT_EQ(os::url::percent_decode("%00"), std::string(1, '\0'));
  for (const char* broken : {"%", "%2", "%zz", "a%g1"}) EXPECT_FALSE(os::url::percent_decode(broken)) << broken;
}

}  // namespace
