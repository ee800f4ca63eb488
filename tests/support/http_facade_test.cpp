/*
 * Tests the http::HttpClient facade. post_streaming and get_streaming split a streamed body into
 * lines and fail on an error status. The byte-streaming call passes raw chunks and a cancel flag
 * through unchanged. Blocking calls and the timeout settings are checked as well. The Lines helper
 * puts each line and the final completion into one ordered list, so the order of lines and end is
 * checked in one comparison.
 */
#include "support/http_facade.h"

#include <gtest/gtest.h>

#include <chrono>

#include "common/http_peer.h"
#include "common/refused_port.h"

namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using Clock = std::chrono::steady_clock;

// What one line-streaming call delivered, in order; the end is recorded as
// the entry "<done ok|failed: error>".
struct Lines {
  std::vector<std::string> events;

  http::HttpClient::LineCallback on_line() {
    return [this](const std::string& line) { events.push_back(line); };
  }
  http::HttpClient::DoneCallback on_done() {
    return [this](bool ok, const std::string& error) {
      // A success carrying a non-empty error would show as extra text inside the marker. The
      // expected "<done ok>" therefore also checks that error is empty.
      events.push_back(ok ? "<done ok" + error + ">" : "<done failed: " + error + ">");
    };
  }
};

class HttpFacadeTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(peer.ok()) << peer.process().ready().dump(); }

  ondrix::test::HttpPeer peer;
  http::HttpClient client;
};

TEST_F(HttpFacadeTest, StreamedBodyIsSplitIntoLines) {
  struct Case {
    const char* name;
    std::vector<std::string> chunks;  // each sent separately, 60 ms apart
    std::vector<std::string> lines;
  };
  // Lines end at LF, and CR is removed wherever it stands, as "x\ry" becoming "xy" shows. Empty
  // lines are skipped, and a trailing piece without LF is delivered at the end.
  const Case cases[] = {
      {"crlf, empty line skipped, last line without lf", {"a\r\nb\n\nc"}, {"a", "b", "c"}},
      {"line split across chunks comes once, whole", {"hel", "lo wo", "rld\nnext\n"}, {"hello world", "next"}},
      {"carriage return dropped wherever it stands", {"x\ry\r\n\r", "\nz"}, {"xy", "z"}},
      {"only line ends give no line", {"\n\r\n", "\n"}, {}},
      {"empty body gives no line", {}, {}},
  };
  for (const auto& c : cases) {
    json chunks = json::array();
    for (const auto& data : c.chunks) chunks.push_back({{"data", data}, {"delay_ms", 60}});
    // Each case scripts the same path again, so every call sees only that case's chunks.
    ASSERT_TRUE(peer.script("POST", "/lines", {{"chunks", chunks}}));
    Lines got;
    client.post_streaming(peer.url("/lines"), "{}", {}, got.on_line(), got.on_done());
    auto expected = c.lines;
    // Every stream completes once, after its last line.
    expected.push_back("<done ok>");
    EXPECT_EQ(got.events, expected) << c.name;
  }
}

TEST_F(HttpFacadeTest, StreamedErrorStatusDeliversItsLinesThenFails) {
  for (const char* method : {"POST", "GET"}) {
    ASSERT_TRUE(peer.script(method, "/denied", {{"status", 401}, {"chunks", {{{"data", "not\nallowed"}}}}}));
    Lines got;
    if (std::string(method) == "POST") {
      client.post_streaming(peer.url("/denied"), "{}", {}, got.on_line(), got.on_done());
    } else {
      client.get_streaming(peer.url("/denied"), {}, got.on_line(), got.on_done());
    }
    // The lines of the error body are still delivered. Only after them does completion fail, with
    // the text "HTTP 401".
    EXPECT_EQ(got.events, (std::vector<std::string>{"not", "allowed", "<done failed: HTTP 401>"})) << method;
  }
}

TEST_F(HttpFacadeTest, StreamingTransportFailureReportsTheTransportsText) {
  ondrix::test::RefusedPort refused;
  Lines got;
  client.get_streaming("http://127.0.0.1:" + std::to_string(refused.port()) + "/", {}, got.on_line(), got.on_done());
  ASSERT_EQ(got.events.size(), 1u);
  // With no connection no line arrives. The only event is the failure carrying the transport's
  // text.
  EXPECT_NE(got.events[0].find("<done failed: Failed to connect"), std::string::npos) << got.events[0];
}

TEST_F(HttpFacadeTest, DefaultStreamTimeoutOfHalfASecondEndsASilentStream) {
  // The first line arrives, then the peer stays silent. The default stream timeout of 500 ms,
  // checked in the settings test, ends the call with a timeout error.
  ASSERT_TRUE(peer.script("POST", "/quiet", {{"stall", true}, {"chunks", {{{"data", "first\n"}}}}}));
  Lines got;
  auto started = Clock::now();
  client.post_streaming(peer.url("/quiet"), "{}", {}, got.on_line(), got.on_done());
  EXPECT_LT(Clock::now() - started, 20s);  // not the 60 s a zero timeout used to mean
  EXPECT_EQ(got.events, (std::vector<std::string>{"first", "<done failed: Timeout was reached>"}));
}

TEST(HttpFacadeSettings, SetTimeoutReplacesPositiveValuesAndRestoresDefaultsOtherwise) {
  http::HttpClient client;
  EXPECT_EQ(client.stream_timeout_ms(), 500);
  EXPECT_EQ(client.request_timeout_ms(), 30000);
  EXPECT_TRUE(client.keep_alive());
  client.set_timeout(2000, 5000);
  EXPECT_EQ(client.stream_timeout_ms(), 2000);
  EXPECT_EQ(client.request_timeout_ms(), 5000);
  // Zero and negative values are not stored; both fall back to the defaults 500 and 30000.
  client.set_timeout(0, -1);
  EXPECT_EQ(client.stream_timeout_ms(), 500);
  EXPECT_EQ(client.request_timeout_ms(), 30000);
  client.set_keep_alive(false);
  EXPECT_FALSE(client.keep_alive());
}

TEST_F(HttpFacadeTest, BlockingCallsCarryStatusBodyAndHeaders) {
  ASSERT_TRUE(peer.script("POST", "/upload", {{"status", 201}, {"body", "stored"}, {"headers", {{"X-Id", "7"}}}}));
  // Positive values are kept as given for the calls below.
  client.set_timeout(2000, 5000);
  auto posted = client.post(peer.url("/upload"), "payload", {{"Content-Type", "text/plain"}});
  EXPECT_EQ(posted.status_code, 201);
  EXPECT_EQ(posted.body, "stored");
  EXPECT_EQ(posted.headers["X-Id"], "7");
  auto fetched = client.get(peer.url("/nothing"), {});
  EXPECT_EQ(fetched.status_code, 404);

  auto seen = peer.requests("/upload");
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0]["body"], "payload");
  EXPECT_EQ(seen[0]["headers"].value("Content-Type", ""), "text/plain");
}

TEST(HttpFacadeTransport, UnreachableHostGivesStatusZeroAndNothingElse) {
  ondrix::test::RefusedPort refused;
  http::HttpClient client;
  auto response = client.post("http://127.0.0.1:" + std::to_string(refused.port()) + "/", "x", {});
  // An unreachable host gives status 0 with an empty body and no headers.
  EXPECT_EQ(response.status_code, 0);
  EXPECT_TRUE(response.body.empty());
  EXPECT_TRUE(response.headers.empty());
}

TEST_F(HttpFacadeTest, ByteStreamingHandsChunksAndTheCancelFlagThrough) {
  ASSERT_TRUE(peer.script("POST", "/raw", {{"status", 404}, {"chunks", {{{"data", "gone\r\n"}}}}}));
  std::string received;
  std::vector<std::string> done;
  auto record_done = [&](bool ok, const std::string& error) { done.push_back((ok ? "ok:" : "failed:") + error); };

  client.post_streaming_bytes(
      peer.url("/raw"), "{}", {}, [&](const char* data, std::size_t size) { received.append(data, size); },
      record_done, nullptr);
  EXPECT_EQ(received, "gone\r\n");  // raw bytes, and an error status is not a failure here

  // The flag is set before the call, so no bytes are delivered and received stays unchanged. The
  // completion reports "cancelled", after the first call's success.
  auto flag = std::make_shared<std::atomic<bool>>(true);
  client.post_streaming_bytes(
      peer.url("/raw"), "{}", {}, [&](const char* data, std::size_t size) { received.append(data, size); },
      record_done, flag);
  EXPECT_EQ(received, "gone\r\n");
  EXPECT_EQ(done, (std::vector<std::string>{"ok:", "failed:cancelled"}));
}

}  // namespace
