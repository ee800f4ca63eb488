/*
 * These tests check UrlSession against a scripted HttpPeer. They cover the idle timeout per
 * request and the total timeout per transfer, and they check when and on which thread the delegate
 * is called. They also check that setting a header replaces any header of the same name in another
 * case, and that a POST is sent without an Expect header. The remaining tests cover redirects,
 * invalidation and cancelling before resume. Most tests drive their task through run_task, which
 * waits for the completion handler with a time limit and returns the handler's result.
 */
#include "os/url_session.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <thread>

#include "common/http_peer.h"
#include "os/semaphore.h"

namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using Clock = std::chrono::steady_clock;

// The state shared between a test and its completion handler. It is held by shared_ptr so that it
// outlives run_task if the handler runs late.
struct Finished {
  os::Semaphore done;
  os::UrlTaskResult result;
};

// Runs one data task to its end (bounded) and returns what it ended with.
os::UrlTaskResult run_task(os::UrlSession& session, os::UrlRequest request) {
  auto finished = std::make_shared<Finished>();
  auto task = session.data_task(std::move(request), [finished](os::UrlTaskResult r) {
    finished->result = std::move(r);
    finished->done.signal();
  });
  task.resume();
  // If 30 s pass, the task is cancelled and given 5 s more. A task that still has not ended fails
  // the test, and the default result is returned.
  if (!finished->done.wait_for(30s)) {
    task.cancel();
    EXPECT_TRUE(finished->done.wait_for(5s)) << "the task never ended";
  }
  return finished->result;
}

class UrlSessionTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(peer.ok()) << peer.process().ready().dump(); }

  // Every request gets a 10-second timeout unless a test passes another value.
  os::UrlRequest request(const std::string& path, double timeout_seconds = 10) {
    os::UrlRequest r;
    r.url = peer.url(path);
    r.timeout_seconds = timeout_seconds;
    return r;
  }

  ondrix::test::HttpPeer peer;
};

TEST_F(UrlSessionTest, RequestTimeoutEndsATaskThatHearsNothingForThatLong) {
  // The peer goes silent in two ways: before sending any headers, and after sending the headers
  // and some body bytes. The 0.4-second timeout must end the task in both cases.
  const json silent_before_headers = {{"stall", "before_headers"}};
  const json silent_after_headers = {{"stall", true}, {"body", "first bytes"}};
  for (const json& answer : {silent_before_headers, silent_after_headers}) {
    ASSERT_TRUE(peer.script("GET", "/silent", answer));
    // The session's 60-second request timeout is far longer than the request's 0.4 seconds, and
    // the 10-second check shows that the request's own value decides.
    os::UrlSession session({.request_timeout_seconds = 60});
    auto started = Clock::now();
    auto result = run_task(session, request("/silent", 0.4));
    EXPECT_EQ(result.error, "Timeout was reached") << answer.dump();
    EXPECT_LT(Clock::now() - started, 10s) << answer.dump();
    // The stalled connections are released before the next scripted answer replaces this one.
    ASSERT_TRUE(peer.release_stalls());
  }
}

TEST_F(UrlSessionTest, BytesKeepATaskAlivePastItsRequestTimeout) {
  json chunks = json::array();
  // Six chunks sent 150 ms apart take about 0.9 s in total, longer than the 0.5-second request
  // timeout. No gap between chunks reaches 0.5 s, so the transfer must finish: the timeout
  // measures silence, not total time.
  for (int i = 0; i < 6; ++i) chunks.push_back({{"data", "tick\n"}, {"delay_ms", 150}});
  ASSERT_TRUE(peer.script("GET", "/ticks", {{"chunks", chunks}}));
  os::UrlSession session({});
  auto result = run_task(session, request("/ticks", 0.5));
  EXPECT_EQ(result.error, "");
  EXPECT_EQ(result.response.status_code, 200);
  EXPECT_EQ(result.data, "tick\ntick\ntick\ntick\ntick\ntick\n");
}

TEST_F(UrlSessionTest, ResourceTimeoutEndsATransferEvenWhileBytesFlow) {
  json chunks = json::array();
  for (int i = 0; i < 40; ++i) chunks.push_back({{"data", "tick\n"}, {"delay_ms", 100}});
  ASSERT_TRUE(peer.script("GET", "/ticks", {{"chunks", chunks}}));
  // 40 chunks 100 ms apart take about 4 s, while the 0.5-second resource limit caps the whole
  // transfer. The request timeout of 10 s never runs out, because bytes keep arriving.
  os::UrlSession session({.resource_timeout_seconds = 0.5});
  auto result = run_task(session, request("/ticks", 10));
  EXPECT_FALSE(result.error.empty());
  // Rules out the ending coming from run_task's own cancel after 30 s.
  EXPECT_NE(result.error, "cancelled");
}

TEST_F(UrlSessionTest, DelegateSeesStatusAndHeadersBeforeTheBodyOffTheCallersThread) {
  ASSERT_TRUE(peer.script("GET", "/created",
                          {{"status", 201}, {"headers", {{"X-Trace", "t-1"}}}, {"chunks", {{{"data", "hello"}}}}}));
  struct Seen {
    os::Semaphore done;
    int status_at_first_byte = -1;
    std::string trace_at_first_byte;
    std::string body;
    std::string error = "not completed";
    bool on_caller_thread = false;
  } seen;
  const auto caller = std::this_thread::get_id();

  os::UrlSessionDelegate delegate;
  delegate.did_receive_data = [&](os::UrlSessionTask& task, const char* data, std::size_t size) {
    // The first data callback reads the response, so status 201 and the X-Trace header must
    // already be set before any body byte arrives.
    if (seen.body.empty()) {
      auto head = task.response();
      seen.status_at_first_byte = head.status_code;
      seen.trace_at_first_byte = head.headers["X-Trace"];
    }
    seen.body.append(data, size);
    // The results are ORed together, so one callback on the test's thread is enough to fail the
    // check at the end.
    seen.on_caller_thread = seen.on_caller_thread || std::this_thread::get_id() == caller;
  };
  delegate.did_complete = [&](os::UrlSessionTask&, const std::string& error) {
    seen.error = error;
    seen.on_caller_thread = seen.on_caller_thread || std::this_thread::get_id() == caller;
    seen.done.signal();
  };
  os::UrlSession session({}, std::move(delegate));
  auto task = session.data_task(request("/created"));
  task.resume();
  ASSERT_TRUE(seen.done.wait_for(20s));

  EXPECT_EQ(seen.status_at_first_byte, 201);
  EXPECT_EQ(seen.trace_at_first_byte, "t-1");
  EXPECT_EQ(seen.body, "hello");
  EXPECT_EQ(seen.error, "");
  EXPECT_FALSE(seen.on_caller_thread);
  // The response stays readable from the task after it completes.
  EXPECT_EQ(task.response().status_code, 201);
}

TEST_F(UrlSessionTest, SetHeaderReplacesAFieldWhateverItsLetterCase) {
  auto r = request("/h");
  // The second call uses a different letter case and must replace "first", so the peer receives
  // one X-Token header whose value is "second".
  r.set_header("x-token", "first");
  r.set_header("Accept", "text/plain");
  r.set_header("X-Token", "second");
  os::UrlSession session({});
  // /h has no script, so the peer answers 404. The test only needs the request that the peer
  // recorded.
  ASSERT_EQ(run_task(session, r).response.status_code, 404);
  auto seen = peer.requests("/h");
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0]["headers"].value("X-Token", ""), "second");
  EXPECT_FALSE(seen[0]["headers"].contains("x-token"));
  EXPECT_EQ(seen[0]["headers"].value("Accept", ""), "text/plain");
}

TEST_F(UrlSessionTest, PostSendsItsBodyWithoutWaitingForContinue) {
  os::UrlSession session({});
  auto r = request("/upload");
  r.method = "POST";
  // A 200,000-byte body that waits for a 100-continue reply would stall, so the request must
  // finish within 5 s and send no Expect header.
  r.body = std::string(200000, 'x');
  auto started = Clock::now();
  EXPECT_EQ(run_task(session, r).response.status_code, 404);
  EXPECT_LT(Clock::now() - started, 5s);
  auto seen = peer.requests("/upload");
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0]["body"].get<std::string>().size(), 200000u);
  EXPECT_FALSE(seen[0]["headers"].contains("Expect"));
}

TEST_F(UrlSessionTest, FollowsRedirects) {
  // The Location is a relative path, which the session must resolve against the original URL.
  ASSERT_TRUE(peer.script("GET", "/old", {{"status", 302}, {"headers", {{"Location", "/new"}}}}));
  ASSERT_TRUE(peer.script("GET", "/new", {{"status", 200}, {"body", "moved here"}}));
  os::UrlSession session({});
  auto result = run_task(session, request("/old"));
  EXPECT_EQ(result.response.status_code, 200);
  EXPECT_EQ(result.data, "moved here");
}

TEST_F(UrlSessionTest, InvalidateCancelsOutstandingTasksAndRefusesNewOnes) {
  ASSERT_TRUE(peer.script("GET", "/stall", {{"stall", true}}));
  os::UrlSession session({});
  auto finished = std::make_shared<Finished>();
  auto task = session.data_task(request("/stall", 30), [finished](os::UrlTaskResult r) {
    finished->result = std::move(r);
    finished->done.signal();
  });
  task.resume();
  ASSERT_TRUE(peer.wait_for_requests(1, "/stall"));

  session.invalidate_and_cancel();
  ASSERT_TRUE(finished->done.wait_for(5s));
  EXPECT_EQ(finished->result.error, "cancelled");

  // A task created after invalidation ends as "cancelled" without ever reaching the peer.
  auto late = run_task(session, request("/anything"));
  EXPECT_EQ(late.error, "cancelled");
  EXPECT_EQ(peer.requests("/anything").size(), 0u);
}

TEST_F(UrlSessionTest, CancelBeforeResumeEndsTheTaskWithoutSendingIt) {
  os::UrlSession session({});
  auto finished = std::make_shared<Finished>();
  auto task = session.data_task(request("/never"), [finished](os::UrlTaskResult r) {
    finished->result = std::move(r);
    finished->done.signal();
  });
  // Cancelling before resume ends the task, and the later resume sends nothing.
  task.cancel();
  task.resume();
  ASSERT_TRUE(finished->done.wait_for(5s));
  EXPECT_EQ(finished->result.error, "cancelled");
  EXPECT_EQ(peer.requests("/never").size(), 0u);
}

}  // namespace
