/*
 * Runs os::WebSocketTask against a local WebSocketPeer from several threads at once, checking
 * ordering, exactly-once completion and teardown. Sends made in parallel must arrive in each
 * thread's own order. Sends, receives and pings that race a cancel must each complete exactly
 * once. A stop must end a receive's wait without the receive losing its place, and completions
 * that outlive their waiters touch only state they share through the completion. Destroying a task
 * at any stage of connecting, plain or TLS, must leave the thread count where it began; every wait
 * that should succeed is bounded by kBound, so a lost completion fails rather than hangs.
 */
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <memory>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "common/stopped_wait.h"
#include "common/test_authority.h"
#include "common/thread_count.h"
#include "common/websocket_peer.h"
#include "os/semaphore.h"
#include "os/websocket_task.h"

namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using ondrix::test::thread_count;
using ondrix::test::WebSocketPeer;

// Long enough for a loaded machine, short enough that a lost completion fails the test instead of
// stalling the suite.
constexpr auto kBound = 10s;

// Counts, per operation, how often its completion ran.
struct CompletionCounts {
  // One atomic per operation index, so a completion that runs twice or never shows up on its own
  // slot and not only in the total.
  explicit CompletionCounts(std::size_t n) : runs(n) {}
  std::vector<std::atomic<int>> runs;
  std::atomic<int> total{0};
  // Signalled by the run that brings total up to expected(); a zero-timeout wait on it then checks
  // that every completion had already run.
  os::Semaphore all_done;
  std::size_t expected() const { return runs.size(); }
  void ran(std::size_t i) {
    runs[i].fetch_add(1);
    // fetch_add returns the count before this run, so adding one gives this run's number; with 200
    // operations only the 200th run signals, and any extra run goes past expected() without
    // signalling again.
    if (static_cast<std::size_t>(total.fetch_add(1) + 1) == expected()) all_done.signal();
  }
};

TEST(WebSocketTaskConcurrency, SendsFromManyThreadsAllArriveInEachThreadsOrder) {
  WebSocketPeer peer;
  ASSERT_TRUE(peer.ok()) << peer.process().ready().dump();
  constexpr int kThreads = 4;
  constexpr int kEach = 50;
  // The completions hold their own shared references, so the counters stay valid whichever thread
  // runs a completion and whenever.
  auto counts = std::make_shared<CompletionCounts>(kThreads * kEach);
  auto failures = std::make_shared<std::atomic<int>>(0);
  os::WebSocketTask task(peer.url("/"));
  task.resume();
  std::vector<std::thread> senders;
  for (int t = 0; t < kThreads; ++t) {
    senders.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) {
        // Message text is "t:i" and the completion index is t * kEach + i, so thread 2's eighth
        // send is "2:7" with index 107, unique among all 200.
        task.send_text(std::to_string(t) + ":" + std::to_string(i), [counts, failures, n = t * kEach + i](const std::string& error) {
          if (!error.empty()) failures->fetch_add(1);
          counts->ran(n);
        });
      }
    });
  }
  // Joining first guarantees every send_text call has been made before waiting for the
  // completions.
  for (auto& s : senders) s.join();
  ASSERT_TRUE(counts->all_done.wait_for(kBound));
  EXPECT_EQ(failures->load(), 0);
  ASSERT_TRUE(peer.wait_for_frames(kThreads * kEach, "text"));
  // next[t] is the message number still expected from thread t; frames of different threads may
  // interleave, but each thread's numbers must come 0, 1, 2, ... in turn.
  std::array<int, kThreads> next{};
  for (const auto& frame : peer.frames("text")) {
    std::string text = frame["text"];
    // The thread number is the text before the colon, the message number the text after it.
    int t = std::stoi(text.substr(0, text.find(':')));
    EXPECT_EQ(std::stoi(text.substr(text.find(':') + 1)), next[t]++) << text;
  }
}

TEST(WebSocketTaskConcurrency, CancelRacingOperationsCompletesEachOfThemExactlyOnce) {
  WebSocketPeer peer;
  ASSERT_TRUE(peer.ok()) << peer.process().ready().dump();
  // The peer answers with an "echo" text frame, so some receives can complete with a message
  // rather than through the cancel.
  ASSERT_TRUE(peer.behave({{"replies", {{{"frames", {{{"text", "echo"}}}}}}}}));
  constexpr int kThreads = 3;
  constexpr int kEach = 60;
  // Thread 0 cancels after operation kEach / 2 + round * 5, that is 30, 35, 40, 45 and 50, so each
  // round's cancel meets a different mix of queued, running and finished work.
  for (int round = 0; round < 5; ++round) {
    auto counts = std::make_shared<CompletionCounts>(kThreads * kEach);
    {
      os::WebSocketTask task(peer.url("/"));
      task.resume();
      std::vector<std::thread> callers;
      for (int t = 0; t < kThreads; ++t) {
        callers.emplace_back([&, t] {
          for (int i = 0; i < kEach; ++i) {
            std::size_t n = t * kEach + i;
            // (t + i) % 3 rotates each thread through send, receive and ping, with the threads
            // offset from one another so all three kinds race the cancel.
            switch ((t + i) % 3) {
              case 0:
                task.send_text("hi", [counts, n](const std::string&) { counts->ran(n); });
                break;
              case 1:
                task.receive([counts, n](os::WebSocketReceiveResult) { counts->ran(n); });
                break;
              default:
                task.send_ping([counts, n](const std::string&) { counts->ran(n); });
            }
            // Later operations are still submitted after the cancel; they too must complete
            // exactly once.
            if (t == 0 && i == kEach / 2 + round * 5) task.cancel();
          }
        });
      }
      for (auto& c : callers) c.join();
    }
    // The task was destroyed at the closing brace above, so a zero-length wait passing means every
    // completion had run before the destructor returned.
    EXPECT_TRUE(counts->all_done.wait_for(0ms)) << "round " << round;
    // Counting per index catches a completion run twice that another operation's missing run would
    // hide in the total.
    for (std::size_t n = 0; n < counts->expected(); ++n) EXPECT_EQ(counts->runs[n].load(), 1) << "operation " << n;
  }
}

// A loop told to stop leaves its wait for a message at once, without the
// receive losing its place: the next message still goes to it. The wait is
// far longer than the test's own time limit; only the stop can end it.
TEST(WebSocketTaskConcurrency, AStopEndsAWaitForAMessageAndTheReceiveKeepsItsPlace) {
  WebSocketPeer peer;
  ASSERT_TRUE(peer.ok()) << peer.process().ready().dump();
  os::WebSocketTask task(peer.url("/"));
  task.resume();
  ASSERT_TRUE(peer.wait_for_sockets(1));
  // The socket is open, but the peer sends nothing, so this receive stays outstanding.
  const os::WebSocketReceive outstanding = task.receive();
  // False here means the wait ended through the stop and not through the receive completing.
  EXPECT_FALSE(ondrix::test::result_of_stopped_wait(
      [&](const std::stop_token& stop) { return outstanding.wait_for(std::chrono::hours(1), stop); }));
  EXPECT_FALSE(outstanding.is_complete());

  // The first message must go to the receive whose wait was stopped, the second to the next
  // receive made, which shows the stopped receive kept its place.
  ASSERT_TRUE(peer.push({{{"text", "first"}}, {{"text", "second"}}}));
  ASSERT_TRUE(outstanding.wait_for(kBound));
  EXPECT_EQ(outstanding.result().message.value_or(os::WebSocketMessage{}).content, "first");
  // A message already there is taken even by a wait whose stop was asked.
  std::stop_source stop;
  stop.request_stop();
  const os::WebSocketReceive next = task.receive();
  // Waiting first without a stop makes sure the message is there before the stopped wait is tried.
  ASSERT_TRUE(next.wait_for(kBound));
  EXPECT_TRUE(next.wait_for(std::chrono::hours(1), stop.get_token()));
  EXPECT_EQ(next.result().message.value_or(os::WebSocketMessage{}).content, "second");
}

// The waiting thread gives up and ends long before the receive completes;
// the completion then touches only what it shares with nobody but the slot.
TEST(WebSocketTaskConcurrency, CompletionsThatRunAfterTheirWaitersLeftAreSafe) {
  WebSocketPeer peer;
  ASSERT_TRUE(peer.ok()) << peer.process().ready().dump();
  // Each connection's greeting sends "late" 30 ms after opening, so the 1 ms wait below normally
  // gives up before it.
  ASSERT_TRUE(peer.behave({{"greeting", {{{"delay_ms", 30}}, {{"text", "late"}}}}}));
  std::vector<os::WebSocketReceive> abandoned;
  auto completions = std::make_shared<std::atomic<int>>(0);
  for (int i = 0; i < 8; ++i) {
    auto task = std::make_unique<os::WebSocketTask>(peer.url("/"));
    task->resume();
    std::thread waiter([&] {
      auto receive = task->receive();
      EXPECT_FALSE(receive.wait_for(1ms));
      // The handle is kept so its result can be read after the task and the waiter thread are both
      // gone.
      abandoned.push_back(receive);
      // Only the completion's capture holds mine once this thread has ended.
      auto mine = std::make_shared<os::Semaphore>();
      // This second receive is left outstanding; destroying the task later completes it with no
      // waiter left.
      task->receive([mine, completions](os::WebSocketReceiveResult) {
        mine->signal();
        completions->fetch_add(1);
      });
    });
    waiter.join();
    // On even rounds the message arrives before teardown; on odd rounds the task may be destroyed
    // first and the first receive then ends as "cancelled".
    if (i % 2 == 0) {
      ASSERT_TRUE(abandoned.back().wait_for(kBound));  // let the message arrive first
    }
    // Destroying the task runs the second receive's completion, one per round, which the count
    // below checks.
    task.reset();
  }
  EXPECT_EQ(completions->load(), 8);
  int delivered = 0;
  for (const auto& receive : abandoned) {
    ASSERT_TRUE(receive.is_complete());
    auto result = receive.result();
    if (result.message) {
      EXPECT_EQ(result.message->content, "late");
      ++delivered;
    } else {
      EXPECT_EQ(result.error, "cancelled");
    }
  }
  // The four even rounds waited for the message, so at least four results carry it; odd rounds may
  // show either outcome.
  EXPECT_GE(delivered, 4);
}

TEST(WebSocketTaskConcurrency, DestroyingTasksAtAnyStageOfConnectingLeavesNoThread) {
  ondrix::test::TestAuthority authority;
  ASSERT_EQ(authority.error(), "");
  // Trusting only the test authority lets the secure peer's certificate verify for "localhost".
  ondrix::test::TrustOnly trust(authority.certificate());
  WebSocketPeer plain;
  WebSocketPeer secure(authority.server_certificate(), authority.server_key());
  ASSERT_TRUE(plain.ok()) << plain.process().ready().dump();
  ASSERT_TRUE(secure.ok()) << secure.process().ready().dump();
  ASSERT_TRUE(plain.behave({{"greeting", {{{"text", "hello"}}}}}));
  ASSERT_TRUE(secure.behave({{"greeting", {{{"text", "hello"}}}}}));

  // Taken before any task exists, so the count at the end must return exactly to it.
  const auto threads_before = thread_count();
  for (WebSocketPeer* peer : {&plain, &secure}) {
    for (int i = 0; i < 12; ++i) {
      struct Outcome {
        std::atomic<int> runs{0};
        os::Semaphore done;
      };
      auto outcome = std::make_shared<Outcome>();
      // The host "localhost" is used so the TLS peer's certificate matches the name in the URL.
      auto task = std::make_unique<os::WebSocketTask>(peer->url("/", "localhost"));
      // Registered before resume, so an operation is outstanding at every stage where the
      // destroyer may strike.
      task->receive([outcome](os::WebSocketReceiveResult) {
        outcome->runs.fetch_add(1);
        outcome->done.signal();
      });
      task->resume();
      // For i = 3, 7 and 11 the connection opens and the greeting arrives before destruction; the
      // other tasks die while connecting or upgrading.
      if (i % 4 == 3) {
        EXPECT_TRUE(outcome->done.wait_for(kBound));  // open, message in
      }
      // Destroyed at once or a little later, from another thread than the
      // one that made it.
      std::thread destroyer([&] {
        // The yield count grows with i, from 0 for the first task to 550 for the twelfth,
        // spreading destruction over the stages of connecting.
        for (int spin = 0; spin < i * 50; ++spin) std::this_thread::yield();
        task.reset();
      });
      destroyer.join();
      // Exactly once: either with the greeting or with the error the destruction gives.
      EXPECT_EQ(outcome->runs.load(), 1);
    }
  }
  // Every thread a task started, plain or TLS, must have been joined by its destructor.
  EXPECT_EQ(thread_count(), threads_before);
}

}  // namespace
