// The virtual desktop's pages: what they fetch through the program's scheme
// handlers, what they make of delivery scripts, and how tests act as them.

#include <gtest/gtest.h>

#include <chrono>

#include "os/virtual/desktop.h"
#include "os/virtual/page_script.h"
#include "os/main_loop.h"
#include "os/web_view.h"

namespace {

using json = nlohmann::json;
using namespace std::chrono_literals;
namespace page_script = os::virtual_desktop::page_script;

// Runs the main loop until `done` holds or 5 s pass, and returns the loop's result.
bool run_until(const std::function<bool()>& done) { return os::MainLoop::instance().run_until(done, 5s); }

TEST(PageScript, DecodesSingleQuotedStringsAsAScriptEngineWould) {
  const std::pair<const char*, const char*> cases[] = {
      {R"(a\'b\\c\nd\re\tf)", "a'b\\c\nd\re\tf"},
      {R"(\x41\u0042\u{43}\"\/)", "ABC\"/"},
      {R"(\uD83D\uDE00)", "\xF0\x9F\x98\x80"},
      {R"(\uD83D!)", "\xEF\xBF\xBD!"},  // a lone surrogate
      {"line\\\ncontinued", "linecontinued"},
      {"ünï ✓", "ünï ✓"},
  };
  for (const auto& [body, value] : cases) EXPECT_EQ(page_script::decode_single_quoted(body), value) << body;
  for (const char* broken : {"a'b", "raw\nbreak", R"(\x4)", R"(\u12)", R"(\1)", "\\"}) {
    EXPECT_FALSE(page_script::decode_single_quoted(broken)) << broken;
  }
}

// Only a single postMessage(JSON.parse('...'), '*') statement counts as a delivery. When its JSON
// does not parse, the delivery is still recognised but ok is false. Any other statement, or
// anything after it, gives no delivery at all.
TEST(PageScript, RecognisesOnlyTheDeliveryOfOneMessage) {
  auto delivery = page_script::read_delivery(R"(window.postMessage(JSON.parse('{"type":"A","t":"it\'s"}'), '*');)");
  ASSERT_TRUE(delivery);
  EXPECT_TRUE(delivery->ok);
  EXPECT_EQ(delivery->message, (json{{"type", "A"}, {"t", "it's"}}));

  auto broken = page_script::read_delivery(R"(window.postMessage(JSON.parse('{"type":'), '*');)");
  ASSERT_TRUE(broken);
  EXPECT_FALSE(broken->ok);  // JSON.parse throws: nothing is posted

  EXPECT_FALSE(page_script::read_delivery("document.title = 'x';"));
  EXPECT_FALSE(page_script::read_delivery(R"(window.postMessage(JSON.parse('{}'), '*'); alert(1);)"));
}

// Each test gets a fresh desktop and a new window. view_with registers the scheme handler under
// "app" and, when given, the message handler under "zunt".
class VirtualPages : public ::testing::Test {
 protected:
  void SetUp() override {
    os::Desktop::instance().reset();
    window_ = os::window::create(os::WindowDescription{});
  }
  void TearDown() override { os::Desktop::instance().reset(); }

  os::WebViewId view_with(os::SchemeHandler handler, os::ScriptMessageHandler on_message = {}) {
    os::WebViewConfiguration configuration;
    configuration.scheme_handlers["app"] = std::move(handler);
    if (on_message) configuration.message_handlers["zunt"] = std::move(on_message);
    return os::web_view::create(window_, {0, 0, 100, 100}, std::move(configuration));
  }

  os::WindowId window_ = 0;
};

os::SchemeResponse page(std::string body, std::string type) {
  os::SchemeResponse response;
  response.headers["Content-Type"] = std::move(type);
  response.body = std::move(body);
  return response;
}

// Resources resolve against the page: the relative a.css joins the page's directory and the rooted
// /js/b.js joins its host, while the img on another host is fetched as written. The anchor's href
// is never fetched, and the upper-case tag and single-quoted src are still found. Only the page
// URL keeps its query.
TEST_F(VirtualPages, LoadingAPageFetchesItAndEveryResourceItsMarkupNames) {
  std::vector<std::string> asked;
  const auto view = view_with([&](const os::SchemeRequest& request) {
    asked.push_back(*request.url);
    if (request.url->find("/ui/index.html") != std::string::npos) {
      return page(R"(<link href="a.css" rel="stylesheet"><SCRIPT type="module" src='/js/b.js'></SCRIPT>
                     <img src="app://other/c.png"><a href="not-a-resource.html">x</a>)",
                  "text/html; charset=utf-8");
    }
    return page("x", "text/plain");
  });
  bool finished = false;
  // Only the second member, the finish callback, is set here.
  os::web_view::set_navigation_delegate(view, os::NavigationDelegate{{}, [&] { finished = true; }, {}});
  os::web_view::load(view, "app://host/ui/index.html?x=1");
  EXPECT_FALSE(finished);  // loading happens later, on the main thread
  ASSERT_TRUE(run_until([&] { return finished; }));
  EXPECT_EQ(asked, (std::vector<std::string>{"app://host/ui/index.html?x=1", "app://host/ui/a.css", "app://host/js/b.js",
                                             "app://other/c.png"}));
  EXPECT_EQ(os::web_view::url(view), "app://host/ui/index.html?x=1");
}

// The policy refuses the https URL, which is recorded as cancelled and leaves no failure. The
// missing page's error reaches did_fail_provisional as text. Neither navigation replaces the
// loaded page or fires another finish.
TEST_F(VirtualPages, RefusedAndFailedNavigationsKeepTheCurrentPage) {
  const auto view = view_with([](const os::SchemeRequest& request) {
    if (request.url->ends_with("missing")) {
      os::SchemeResponse failed;
      failed.error_code = os::url_error::file_does_not_exist;
      return failed;
    }
    return page("<p>", "text/html");
  });
  std::vector<std::string> failures;
  int finished = 0;
  os::NavigationDelegate delegate;
  // The optional is dereferenced without a check; this test only navigates to known URLs.
  delegate.decide_policy = [](const std::optional<std::string>& url) { return url->starts_with("app:"); };
  delegate.did_finish = [&] { ++finished; };
  delegate.did_fail_provisional = [&](const std::string& text) { failures.push_back(text); };
  os::web_view::set_navigation_delegate(view, delegate);
  os::web_view::load(view, "app://h/index.html");
  ASSERT_TRUE(run_until([&] { return finished == 1; }));
  auto& pages = os::Desktop::instance().web_views();
  pages.navigate(view, "https://elsewhere.example/");
  pages.navigate(view, "app://h/missing");
  ASSERT_TRUE(run_until([&] { return failures.size() == 1; }));
  EXPECT_EQ(failures[0], "The requested URL was not found on this server.");
  EXPECT_EQ(pages.get(view)->cancelled_navigations, std::vector<std::string>{"https://elsewhere.example/"});
  EXPECT_EQ(os::web_view::url(view), "app://h/index.html");
  EXPECT_EQ(finished, 1);
}

// The scripted failures are used up in order. The first evaluation fails before running; the
// second runs and then fails, yet its message is still received; the third succeeds. The malformed
// parse never runs, and the unknown view's script is not recorded, so the view keeps 4 scripts and
// 2 messages.
TEST_F(VirtualPages, EvaluationsAreRecordedAndCompleteLaterWithTheirScriptedOutcome) {
  const auto view = view_with([](const os::SchemeRequest&) { return page("", "text/html"); });
  auto& pages = os::Desktop::instance().web_views();
  pages.fail_next_scripts(view, 1, os::virtual_desktop::ScriptFailure::before_running);
  pages.fail_next_scripts(view, 1, os::virtual_desktop::ScriptFailure::after_running);
  std::vector<os::ScriptResult> results;
  const std::string delivery = R"(window.postMessage(JSON.parse('{"n":1}'), '*');)";
  for (int i = 0; i < 3; ++i) {
    os::web_view::evaluate_script(view, delivery, [&](const os::ScriptResult& r) { results.push_back(r); });
  }
  os::web_view::evaluate_script(view, R"(window.postMessage(JSON.parse('{'), '*');)",
                                [&](const os::ScriptResult& r) { results.push_back(r); });
  os::web_view::evaluate_script(view + 1000, delivery, [&](const os::ScriptResult& r) { results.push_back(r); });
  // Completions arrive later, on the main loop, so none has come before run_until.
  EXPECT_TRUE(results.empty());
  ASSERT_TRUE(run_until([&] { return results.size() == 5; }));
  EXPECT_FALSE(results[0].ok);
  EXPECT_FALSE(results[0].ran);
  EXPECT_FALSE(results[1].ok);
  EXPECT_TRUE(results[1].ran);
  EXPECT_TRUE(results[2].ok);
  EXPECT_FALSE(results[3].ok);  // the parse threw
  EXPECT_FALSE(results[3].ran);
  EXPECT_FALSE(results[4].ran);  // no such web view
  EXPECT_EQ(pages.get(view)->scripts.size(), 4u);
  EXPECT_EQ(pages.get(view)->received_messages, (std::vector<json>{{{"n", 1}}, {{"n", 1}}}));
  const auto deliveries = pages.deliveries_since(0);
  ASSERT_EQ(deliveries.size(), 2u);
  EXPECT_EQ(deliveries[0].web_view, view);
  EXPECT_TRUE(deliveries[0].on_main_thread);
}

// A long session keeps only the newest of what its pages received, and
// every delivery keeps its number, so that marks taken earlier still count.
TEST_F(VirtualPages, APageKeepsOnlyItsNewestMessagesAndScriptsAndDeliveriesKeepTheirNumbers) {
  using os::virtual_desktop::kKeptPageMessages;
  // Both pages take turns, so each receives kKeptPageMessages + 5 messages.
  const auto view = view_with([](const os::SchemeRequest&) { return page("", "text/html"); });
  const auto other = view_with([](const os::SchemeRequest&) { return page("", "text/html"); });
  auto& pages = os::Desktop::instance().web_views();
  // Both pages get one more than the bound, five times over.
  const std::size_t sent = 2 * kKeptPageMessages + 10;
  for (std::size_t n = 0; n < sent; ++n) {
    // Each delivery's number equals its n, starting at 0. delivery_count is read right after the
    // loop, without running the main loop, so deliveries are counted as the scripts are evaluated.
    os::web_view::evaluate_script(n % 2 == 0 ? view : other,
                                  "window.postMessage(JSON.parse('{\"n\":" + std::to_string(n) + "}'), '*');", {});
  }
  EXPECT_EQ(pages.delivery_count(), sent);
  const auto kept = pages.deliveries_since(0);
  ASSERT_EQ(kept.size(), 2 * kKeptPageMessages);
  // Overall the oldest 10 deliveries are dropped, so the first kept has number 10 and the newest
  // has sent - 1; since(sent - 3) returns the last three.
  EXPECT_EQ(kept.front().number, 10u);
  EXPECT_EQ(kept.front().message["n"], 10);
  EXPECT_EQ(kept.back().number, sent - 1);
  const auto since = pages.deliveries_since(sent - 3);
  ASSERT_EQ(since.size(), 3u);
  EXPECT_EQ(since.front().message["n"], sent - 3);
  EXPECT_TRUE(pages.deliveries_since(sent).empty());
  EXPECT_TRUE(pages.wait_for_deliveries(sent, 0ms));
  EXPECT_FALSE(pages.wait_for_deliveries(sent + 1, 0ms));

  // Per page: the newest, in order; the even numbers went to `view`.
  const auto record = pages.get(view);
  // `view` got the even numbers 0 up to sent - 2; dropping its oldest five (0 to 8) leaves 10
  // first, and its scripts are trimmed to the same bound.
  ASSERT_EQ(record->received_messages.size(), kKeptPageMessages);
  EXPECT_EQ(record->received_messages.front()["n"], 10);
  EXPECT_EQ(record->received_messages.back()["n"], sent - 2);
  ASSERT_EQ(record->scripts.size(), kKeptPageMessages);
  EXPECT_NE(record->scripts.back().find(std::to_string(sent - 2)), std::string::npos);

  // Reset clears the count as well as the record, so numbering restarts.
  pages.reset();
  EXPECT_EQ(pages.delivery_count(), 0u);
  EXPECT_TRUE(pages.deliveries_since(0).empty());
}

// Posting to "other" is refused because only "zunt" is registered. A post made before the handler
// is removed is accepted but never delivered, because delivery waits for the main loop; after
// removal, posting is refused.
TEST_F(VirtualPages, PageMessagesReachTheHandlerOnTheMainThreadUntilItIsRemoved) {
  std::vector<json> got;
  const auto view = view_with([](const os::SchemeRequest&) { return page("", "text/html"); },
                              [&](const json& body) { got.push_back(body); });
  auto& pages = os::Desktop::instance().web_views();
  EXPECT_TRUE(pages.post_message(view, {{"type", "A"}}));
  EXPECT_FALSE(pages.post_message(view, {{"type", "A"}}, "other"));
  EXPECT_TRUE(got.empty());
  ASSERT_TRUE(run_until([&] { return got.size() == 1; }));
  EXPECT_TRUE(pages.post_message(view, "late"));
  os::web_view::remove_message_handler(view, "zunt");  // before the page's message is delivered
  // The loop runs for 20 ms with a predicate that never holds, giving the late message time to
  // arrive if it were going to.
  os::MainLoop::instance().run_until([] { return false; }, 20ms);
  EXPECT_EQ(got.size(), 1u);
  EXPECT_FALSE(pages.post_message(view, "after"));
}

}  // namespace
