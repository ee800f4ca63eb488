/*
 * Tests the two-way message bridge between a WebViewHost and its page, using the page registry
 * from WebViewTest. Page messages are posted as the page would post them and delivered through the
 * main queue. There the host parses each one, turns JS_ERROR into WEBVIEW_ERROR and hands it to
 * the message callback, and drops malformed ones silently. Outgoing messages reach the page as
 * script evaluations. Settings pages get them at once, while overlay pages hold them in a capped
 * queue until the page posts OVERLAY_READY. Evaluations that fail before running are retried a
 * limited number of times and never reach a rebuilt page or a destroyed host.
 */
#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>

#include "common/captured_output.h"
#include "desktop/web_view_host.h"
#include "tests/desktop/web_view_test_support.h"

namespace {

using json = nlohmann::json;
using ondrix::test::run_main_for;
using ondrix::test::drain_main_queue;
using ondrix::test::run_main_until;
using os::virtual_desktop::ScriptFailure;
using zunt::mac::WebViewHost;
using zunt::mac::WebViewOptions;
using namespace std::chrono_literals;

class ScriptBridge : public ondrix::test::WebViewTest {
 protected:
  // Posts as the page and lets the main loop deliver.
  void post(const WebViewHost& host, json body) {
    ASSERT_TRUE(pages().post_message(host.web_view(), std::move(body)));
    // The page's message is a task of the main queue by now; run it and
    // what it posts.
    drain_main_queue();
  }

  std::vector<json> seen_;
  // Every message handed to record_ is appended to seen_, so tests compare seen_ against what the
  // page posted.
  WebViewHost::MessageCallback record_ = [this](const json& message) { seen_.push_back(message); };
};

TEST_F(ScriptBridge, PageMessagesReachTheCallbackAsJson) {
  WebViewHost host;
  create_loaded(host, WebViewOptions{}, record_);
  post(host, {{"type", "GET_SETTINGS"}, {"payload", {{"x", 1}}}});
  post(host, R"({"type":"SAVE","payload":{"text":"ünï"}})");  // a string holding JSON
  post(host, {{"payload", {{"a", true}}}});                    // no type: passed on unchanged
  ASSERT_EQ(seen_.size(), 3u);
  EXPECT_EQ(seen_[0], (json{{"type", "GET_SETTINGS"}, {"payload", {{"x", 1}}}}));
  EXPECT_EQ(seen_[1], (json{{"type", "SAVE"}, {"payload", {{"text", "ünï"}}}}));
  EXPECT_EQ(seen_[2], (json{{"payload", {{"a", true}}}}));
}

TEST_F(ScriptBridge, MalformedPageMessagesAreDroppedWithoutAWord) {
  WebViewHost host;
  create_loaded(host, WebViewOptions{}, record_);
  // Each body fails at a different point: text that is not JSON, JSON that is not an object, a
  // discarded value, a type that is not a string, invalid UTF-8, an empty string, or nesting too
  // deep to copy.
  const json bodies[] = {
      "not json at all",
      "[1, 2, 3]",
      json::array({1, 2}),
      5,
      nullptr,
      true,
      json(json::value_t::discarded),
      {{"type", 5}},
      {{"type", "X"}, {"text", "bad \xff byte"}},  // cannot be serialised
      "{\"type\":\"\xff\"}",
      "",
      // Parses, but the message would overflow the stack wherever it is copied.
      R"({"type":"SAVE","payload":)" + std::string(200000, '[') + std::string(200000, ']') + "}",
  };
  // Dropping writes nothing to standard error. The valid message sent afterwards still arrives, so
  // the bridge kept working.
  EXPECT_EQ(ondrix::test::stderr_of([&] {
              for (const auto& body : bodies) post(host, body);
            }),
            "");
  EXPECT_TRUE(seen_.empty());
  post(host, {{"type", "STILL_ALIVE"}});
  ASSERT_EQ(seen_.size(), 1u);
}

TEST_F(ScriptBridge, PageScriptErrorsBecomeWebviewErrors) {
  WebViewHost host;
  create_loaded(host, WebViewOptions{}, record_);
  ondrix::test::CapturedOutput captured;
  post(host, {{"type", "JS_ERROR"}, {"payload", {{"message", "boom"}}}});
  post(host, {{"type", "JS_ERROR"}});
  post(host, {{"type", "JS_ERROR"}, {"payload", {{"message", "x"}, {"source", "app.js"}, {"line", 3}, {"col", 9}}}});
  post(host, {{"type", "JS_ERROR"}, {"payload", {{"line", "three"}}}});  // wrong type: dropped
  const std::string log = captured.stop();
  ASSERT_EQ(seen_.size(), 3u);
  // Missing payload fields get defaults: an empty source, line and col of 0, and "Unknown error"
  // when no message is given.
  EXPECT_EQ(seen_[0], (json{{"type", "WEBVIEW_ERROR"},
                            {"payload", {{"message", "boom"}, {"source", ""}, {"line", 0}, {"col", 0}}}}));
  EXPECT_EQ(seen_[1]["payload"]["message"], "Unknown error");
  EXPECT_EQ(seen_[2]["payload"], (json{{"message", "x"}, {"source", "app.js"}, {"line", 3}, {"col", 9}}));
  // The original message is logged as compact JSON with its keys in sorted order, which is how
  // nlohmann::json serialises its default object type.
  EXPECT_NE(log.find("[WebViewHost] JS ERROR: {\"payload\":{\"message\":\"boom\"},\"type\":\"JS_ERROR\"}\n"),
            std::string::npos)
      << log;
}

TEST_F(ScriptBridge, ACallbackThatThrowsDropsOnlyThatMessage) {
  WebViewHost host;
  int calls = 0;
  create_loaded(host, WebViewOptions{}, [&](const json&) {
    // Only the first call throws. The second message still reaches the callback, so the exception
    // did not stop later deliveries.
    if (++calls == 1) throw std::runtime_error("handler failed");
  });
  post(host, {{"type", "A"}});
  post(host, {{"type", "B"}});
  EXPECT_EQ(calls, 2);
}

TEST_F(ScriptBridge, OverlayMessagesWaitForReadyAndArriveInOrderBeforeTheCallbackSeesIt) {
  WebViewHost host;
  std::size_t received_when_ready = 0;
  create_loaded(host, overlay_options(), [&](const json& message) {
    // Records how many messages the page has received at the moment the callback sees
    // OVERLAY_READY, which shows the held queue is flushed before the callback runs.
    if (message.value("type", "") == "OVERLAY_READY") received_when_ready = received(host).size();
    seen_.push_back(message);
  });
  for (int i = 1; i <= 3; ++i) host.send_message({{"type", "STEP"}, {"payload", {{"n", i}}}});
  // Giving the loop 5 ms shows that the messages are held, not merely slow to arrive.
  run_main_for(5ms);
  EXPECT_TRUE(received(host).empty());
  EXPECT_EQ(host.pending_message_count_for_testing(), 3u);

  post(host, {{"type", "OVERLAY_READY"}});
  EXPECT_TRUE(host.overlay_ready());
  EXPECT_EQ(received_when_ready, 3u);
  ASSERT_EQ(seen_.size(), 1u);  // the callback sees the ready message too
  // Once the page is ready, a new message goes straight out and lands after the three flushed
  // ones, keeping send order 1 to 4.
  host.send_message({{"type", "STEP"}, {"payload", {{"n", 4}}}});
  const auto page = received(host);
  ASSERT_EQ(page.size(), 4u);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(page[i]["payload"]["n"], i + 1);
}

TEST_F(ScriptBridge, SettingsMessagesGoOutAtOnce) {
  WebViewHost host;
  create_loaded(host, WebViewOptions{});
  host.send_message({{"type", "STATUS"}, {"payload", {{"status", "running"}}}});
  EXPECT_EQ(received(host), (std::vector<json>{{{"type", "STATUS"}, {"payload", {{"status", "running"}}}}}));
}

TEST_F(ScriptBridge, TextWithQuotesBackslashesBreaksAndNonAsciiArrivesUnchanged) {
  WebViewHost host;
  create_loaded(host, WebViewOptions{});
  const json message = {{"type", "NOTE"},
                        {"payload", {{"text", "it's a \\ back\\slash\nnew line\r\ttab \"quoted\" ünï ✓ \u2028 😀 </script>"}}}};
  host.send_message(message);
  EXPECT_EQ(received(host), std::vector<json>{message});
}

TEST_F(ScriptBridge, InvalidUtf8IsSentWithReplacementCharacters) {
  WebViewHost settings;
  create_loaded(settings, WebViewOptions{});
  const json message = {{"type", "ERROR"}, {"payload", {{"body", "bad \xff\xfe end"}, {"path", "/tmp/\xc3"}}}};
  settings.send_message(message);
  ASSERT_EQ(received(settings).size(), 1u);
  // Each invalid byte becomes one U+FFFD, encoded as EF BF BD. The bytes FF FE give two, and the
  // lone lead byte C3 at the end gives one.
  EXPECT_EQ(received(settings)[0]["payload"]["body"], "bad \xEF\xBF\xBD\xEF\xBF\xBD end");
  EXPECT_EQ(received(settings)[0]["payload"]["path"], "/tmp/\xEF\xBF\xBD");

  WebViewHost overlay;
  create_loaded(overlay, overlay_options());
  overlay.send_message(message);
  // Overlay messages held before ready are cleaned the same way when they are flushed.
  post(overlay, {{"type", "OVERLAY_READY"}});
  ASSERT_EQ(received(overlay).size(), 1u);
  EXPECT_EQ(received(overlay)[0]["payload"]["body"], "bad \xEF\xBF\xBD\xEF\xBF\xBD end");
}

TEST_F(ScriptBridge, HeldBackOverlayMessagesAreCappedDroppingTheOldest) {
  // Sending cap + 50 messages drops the oldest 50 and logs one line for the whole run, not one per
  // drop. After ready, the page gets n = 50 through n = cap + 49.
  const std::size_t cap = WebViewHost::kMaxPendingOverlayMessages;
  WebViewHost host;
  create_loaded(host, overlay_options());
  const std::string log = ondrix::test::stderr_of([&] {
    for (std::size_t i = 0; i < cap + 50; ++i) host.send_message({{"type", "LEVEL"}, {"payload", {{"n", i}}}});
  });
  EXPECT_EQ(host.pending_message_count_for_testing(), cap);
  EXPECT_EQ(log, "[WebViewHost] Overlay page not ready; dropping its oldest held-back messages\n");

  post(host, {{"type", "OVERLAY_READY"}});
  const auto page = received(host);
  ASSERT_EQ(page.size(), cap);
  EXPECT_EQ(page.front()["payload"]["n"], 50);
  EXPECT_EQ(page.back()["payload"]["n"], cap + 49);
}

TEST_F(ScriptBridge, RecreatedOverlayWaitsForANewReady) {
  WebViewHost host;
  create_loaded(host, overlay_options());
  post(host, {{"type", "OVERLAY_READY"}});
  ASSERT_TRUE(host.overlay_ready());
  ASSERT_TRUE(host.recreate());
  EXPECT_FALSE(host.overlay_ready());
  // Waits for the rebuilt page to load before sending, so AFTER is held because readiness was
  // reset, not because the page was still loading.
  ASSERT_TRUE(run_main_until([&] { return pages().get(host.web_view())->pages_loaded == 1; }));
  host.send_message({{"type", "AFTER"}});
  EXPECT_TRUE(received(host).empty());
  EXPECT_EQ(host.pending_message_count_for_testing(), 1u);
}

// failures is how many upcoming evaluations fail, evaluations is the total the page should see,
// and delivered is how many copies of the message arrive.
struct RetryCase {
  const char* name;
  int failures;
  ScriptFailure failure;
  std::size_t evaluations;
  std::size_t delivered;
};

TEST_F(ScriptBridge, DeliveriesThatDidNotRunAreTriedThreeTimesAtMost) {
  // With before_running failures the host tries at most three times. One miss gives two
  // evaluations and one delivery. Two misses give three evaluations and one delivery. Five misses
  // stop at three evaluations with nothing delivered.
  const RetryCase cases[] = {
      {"one miss", 1, ScriptFailure::before_running, 2, 1},
      {"two misses", 2, ScriptFailure::before_running, 3, 1},
      {"three misses", 5, ScriptFailure::before_running, 3, 0},
      // The script ran and delivered; an error about its result must not
      // deliver the message a second time.
      {"ran, then failed", 1, ScriptFailure::after_running, 1, 1},
  };
  for (const auto& c : cases) {
    WebViewHost host;
    create_loaded(host, WebViewOptions{});
    pages().fail_next_scripts(host.web_view(), c.failures, c.failure);
    host.send_message({{"type", "ONCE"}});
    run_main_until([&] { return pages().get(host.web_view())->scripts.size() == c.evaluations; }, 2s);
    run_main_for(150ms);  // long enough for any further retry to show
    EXPECT_EQ(pages().get(host.web_view())->scripts.size(), c.evaluations) << c.name;
    EXPECT_EQ(received(host).size(), c.delivered) << c.name;
  }
}

TEST_F(ScriptBridge, RetryNeverReachesAPageRebuiltOrAHostDestroyedMeanwhile) {
  WebViewHost host;
  create_loaded(host, WebViewOptions{});
  pages().fail_next_scripts(host.web_view(), 1, ScriptFailure::before_running);
  host.send_message({{"type", "OLD"}});
  run_main_for(5ms);  // the first evaluation has failed; the retry waits 40 ms
  ASSERT_TRUE(host.recreate());
  ASSERT_TRUE(run_main_until([&] { return pages().get(host.web_view())->pages_loaded == 1; }));
  run_main_for(100ms);
  // The retry of OLD was aimed at the old page, so the rebuilt page receives no script at all.
  EXPECT_TRUE(pages().get(host.web_view())->scripts.empty());

  auto doomed = std::make_unique<WebViewHost>();
  create_loaded(*doomed, WebViewOptions{});
  pages().fail_next_scripts(doomed->web_view(), 1, ScriptFailure::before_running);
  doomed->send_message({{"type", "LOST"}});
  run_main_for(5ms);
  // Destroying the host while its retry is pending must leave that retry with nothing to touch.
  doomed.reset();
  run_main_for(100ms);  // the retry finds nobody (AddressSanitizer watches)
}

}  // namespace
