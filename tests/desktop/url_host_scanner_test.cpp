#include "desktop/url_host_scanner.h"

#include <gtest/gtest.h>

#include <random>
#include <regex>
#include <string>

namespace {

using zunt::mac::vtt_detail::extract_url_host_from_text;

// The pattern the scanner implements, run by the standard library's
// backtracking matcher: fine for short texts, the judge of what is right.
std::string regex_host(const std::string& text) {
  static const std::regex pattern(
      R"((?:https?:\/\/)?([a-zA-Z0-9][a-zA-Z0-9\-]*(?:\.[a-zA-Z0-9][a-zA-Z0-9\-]*)+)(?::\d+)?(?:\/|$))");
  std::smatch match;
  if (text.empty() || !std::regex_search(text, match, pattern)) return {};
  std::string host = match[1].str();
  while (!host.empty() && (host.back() == ',' || host.back() == '.' || host.back() == ':' || host.back() == ';')) {
    host.pop_back();
  }
  return host;
}

TEST(UrlHostScanner, FindsTheHostOfAddressesAndDottedNames) {
  const std::pair<const char*, const char*> cases[] = {
      {"https://docs.example.com:8443/guide?x=1", "docs.example.com"},
      {"http://Example.COM/", "Example.COM"},
      {"example.org", "example.org"},
      {"see example.org.", ""},  // a trailing dot is neither "/" nor the end of a name
      {"Welcome - portal.example.net", "portal.example.net"},
      {"news.example.org/today - Reader", "news.example.org"},
      {"localhost:3000/app", ""},  // no dot
      {"version 1.2.3 released", ""},
      {"v1.2.3", "v1.2.3"},
      {"xhttp://a.example.com/", "a.example.com"},
      {"https://-bad.example.com/ ok.example.com/", "bad.example.com"},
      {"mail me at someone@mail.example.com", "mail.example.com"},
      {"a.b:99x/ c.d/", "c.d"},
      {"", ""},
      {"no host here", ""},
  };
  for (const auto& [text, host] : cases) {
    EXPECT_EQ(extract_url_host_from_text(text), host) << text;
    EXPECT_EQ(regex_host(text), host) << "reference disagrees on: " << text;
  }
}

TEST(UrlHostScanner, AgreesWithThePatternOnRandomTexts) {
  const std::string alphabet = "ahtps:/.-19A ,;\nx";
  std::mt19937 random(20240611);
  std::uniform_int_distribution<std::size_t> pick(0, alphabet.size() - 1);
  std::uniform_int_distribution<int> length(0, 24);
  for (int round = 0; round < 20000; ++round) {
    std::string text;
    for (int i = length(random); i > 0; --i) text += alphabet[pick(random)];
    if (round % 4 == 0) text.insert(text.size() / 2, round % 8 == 0 ? "https://" : "http://");
    ASSERT_EQ(extract_url_host_from_text(text), regex_host(text)) << "text: \"" << text << "\"";
  }
}

TEST(UrlHostScanner, ScansAWholeDocumentInOnePass) {
  // Runs of letters and of dotted names without a match, which a scanner
  // that starts afresh at every position would read again and again.
  std::string document;
  while (document.size() < (4u << 20)) document += "aaaaaaaaaaaaaaaaaaaa.bbbbbbbbbbbbbbbbbbbbbbbb.cccccccccccccc- ";
  EXPECT_EQ(extract_url_host_from_text(document), "");
  document += "https://end.example.com/page";
  EXPECT_EQ(extract_url_host_from_text(document), "end.example.com");
}

}  // namespace
