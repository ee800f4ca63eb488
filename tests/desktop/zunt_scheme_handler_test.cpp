/*
 * Checks the scheme handler that serves files from an interface folder for the app scheme. SetUp
 * writes a small folder with a file beside it, outside the folder. Each request builds a fresh
 * handler on that folder and returns its response. The tests cover headers and content types, how
 * the path is decoded and normalised, bad URLs, and the rule that whatever leaves the folder, or
 * is missing, gets the same missing-file answer and log line.
 */
#include "desktop/zunt_scheme_handler.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <utility>

#include "common/captured_output.h"
#include "common/temp_home.h"

namespace {

using ondrix::test::TempDir;
using ondrix::test::write_text;
using zunt::mac::ZuntSchemeHandler;

class SchemeHandler : public ::testing::Test {
 protected:
  void SetUp() override {
    ui_ = root_.path() / "ui";
    write_text(ui_ / "index.html", "<html>home</html>");
    write_text(ui_ / "assets/app.js", "let a = 1;");
    write_text(root_.path() / "secret.json", "{\"session\":\"s3cr3t\"}");
  }

  // A new handler for every request, so no state can carry over from one request to the next.
  os::SchemeResponse get(const std::string& url) const {
    return ZuntSchemeHandler(ui_.string()).start_task(os::SchemeRequest{url});
  }

  TempDir root_;
  std::filesystem::path ui_;
};

// An empty path, a missing slash and a query alone all serve index.html.
TEST_F(SchemeHandler, RootServesIndexAsHtmlWithTheThreeHeaders) {
  for (const char* url : {"zunt-app://localhost/", "zunt-app://localhost", "zunt-app://localhost/?window=overlay"}) {
    const auto response = get(url);
    ASSERT_EQ(response.error_code, 0) << url;
    EXPECT_EQ(response.status_code, 200);
    EXPECT_EQ(response.http_version, "HTTP/1.1");
    EXPECT_EQ(response.body, "<html>home</html>");
    EXPECT_EQ(response.headers.size(), 3u);
    EXPECT_EQ(response.headers.at("Content-Type"), "text/html");
    // 17 is the byte length of "<html>home</html>".
    EXPECT_EQ(response.headers.at("Content-Length"), "17");
    EXPECT_EQ(response.headers.at("Access-Control-Allow-Origin"), "*");
  }
}

// The query and fragment are dropped, %20 is decoded to a space, and "./" and doubled slashes are
// collapsed before the file is looked up.
TEST_F(SchemeHandler, QueryAndPercentEncodingDoNotChangeWhichFileIsServed) {
  write_text(ui_ / "my file.css", "x");
  EXPECT_EQ(get("zunt-app://localhost/assets/app.js?v=3#top").body, "let a = 1;");
  EXPECT_EQ(get("zunt-app://localhost/my%20file.css").body, "x");
  EXPECT_EQ(get("zunt-app://localhost/./assets//app.js").body, "let a = 1;");
}

// A name with no extension, or with one that neither lookup knows, falls back to
// application/octet-stream.
TEST_F(SchemeHandler, ContentTypeComesFromTheRegistryThenTheFallbackTable) {
  const std::pair<const char*, const char*> cases[] = {
      {"font.woff2", "font/woff2"},  // unknown to the registry
      {"font.woff", "font/woff"},
      {"FONT.WOFF2", "font/woff2"},  // the fallback table is looked up in lower case
      {"LICENSE", "application/octet-stream"},
      {"data.bin", "application/octet-stream"},
      {"style.css", "text/css"},
      {"page.HTML", "text/html"},
      {"logo.svg", "image/svg+xml"},
      {"clip.mp3", "audio/mpeg"},
  };
  for (const auto& [name, type] : cases) {
    write_text(ui_ / name, "data");
    const auto response = get(std::string("zunt-app://localhost/") + name);
    ASSERT_EQ(response.error_code, 0) << name;
    EXPECT_EQ(response.headers.at("Content-Type"), type) << name;
  }
}

TEST_F(SchemeHandler, MissingFileFailsWithItsCodeAndOneLogLine) {
  ondrix::test::CapturedOutput captured;
  const auto response = get("zunt-app://localhost/missing.js");
  const std::string log = captured.stop();
  EXPECT_EQ(response.error_code, os::url_error::file_does_not_exist);
  // The logged path is the folder joined with the decoded request path.
  EXPECT_EQ(log, "[ZuntSchemeHandler] File not found: " + ui_.string() + "/missing.js\n");
}

// A page chooses the path: it must not be able to write lines of its own
// into the log.
TEST_F(SchemeHandler, MissingFileLineShowsControlBytesOfThePathEscaped) {
  // Newline, carriage return and escape are logged as \n, \r and \x1B. UTF-8 text, such as the
  // decoded é, is logged as it is.
  const std::pair<std::string, std::string> cases[] = {
      {"/a.js%0A[Fake]%20line", "a.js\\n[Fake] line"},
      {"/a.js%0D%0A%1B[2K[Fake]", "a.js\\r\\n\\x1B[2K[Fake]"},
      {"/caf%C3%A9.js", "caf\u00e9.js"},
  };
  for (const auto& [path, shown] : cases) {
    ondrix::test::CapturedOutput captured;
    const auto response = get("zunt-app://localhost" + path);
    const std::string log = captured.stop();
    EXPECT_EQ(response.error_code, os::url_error::file_does_not_exist) << path;
    EXPECT_EQ(log, "[ZuntSchemeHandler] File not found: " + ui_.string() + "/" + shown + "\n") << path;
  }
}

// A request with no URL, and text that does not parse as a URL, both give bad_url rather than a
// missing file.
TEST_F(SchemeHandler, RequestWithoutUrlIsABadUrl) {
  EXPECT_EQ(ZuntSchemeHandler(ui_.string()).start_task(os::SchemeRequest{}).error_code, os::url_error::bad_url);
  EXPECT_EQ(get("not a url").error_code, os::url_error::bad_url);
}

// Whatever the path tries, nothing outside the interface folder is served,
// and the answer cannot be told from a missing file.
TEST_F(SchemeHandler, PathsLeavingTheInterfaceFolderAreAnsweredAsMissing) {
  // Two links are created: one to a file outside the folder and one to the folder's parent.
  std::filesystem::create_symlink(root_.path() / "secret.json", ui_ / "link.json");
  std::filesystem::create_directory_symlink(root_.path(), ui_ / "up");
  const std::string outside = (root_.path() / "secret.json").string();
  // Encoded dots, encoded slashes, backslashes, an embedded NUL, a folder, a bad escape and a
  // doubly encoded escape all fail the same way.
  const std::string cases[] = {
      "/../secret.json",
      "/%2e%2e/secret.json",
      "/%2E%2E%2Fsecret.json",
      "/assets/../../secret.json",
      "/assets/%2e%2e/%2e%2e/secret.json",
      "/" + outside,  // a doubled slash making an absolute path
      "/%2F" + outside.substr(1),
      "/..%5Csecret.json",
      "/assets\\..\\..\\secret.json",
      "/index.html%00.png",
      "/link.json",       // a symbolic link pointing outside
      "/up/secret.json",  // a linked folder outside
      "/assets",          // a folder is not a file
      "/%zz",
      "/%252e%252e/secret.json",  // decoded once only: "%2e%2e" is a plain name
  };
  for (const auto& path : cases) {
    ondrix::test::CapturedOutput captured;
    const auto response = get("zunt-app://localhost" + path);
    const std::string log = captured.stop();
    EXPECT_EQ(response.error_code, os::url_error::file_does_not_exist) << path;
    EXPECT_TRUE(response.body.empty()) << path;
    EXPECT_TRUE(log.starts_with("[ZuntSchemeHandler] File not found: " + ui_.string() + "/")) << log;
    // The embedded %00 case must not put a NUL byte into the log line.
    EXPECT_EQ(log.find('\0'), std::string::npos);
  }
}

// A link is followed when its target stays inside the interface folder.
TEST_F(SchemeHandler, LinksThatStayInsideTheFolderAreServed) {
  std::filesystem::create_symlink(ui_ / "assets/app.js", ui_ / "current.js");
  EXPECT_EQ(get("zunt-app://localhost/current.js").body, "let a = 1;");
}

}  // namespace
