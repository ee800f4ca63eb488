// The upload queue used from many threads at once while its worker sends:
// queuing, clearing, account changes, the settings read while the worker
// looks at them, and starting and stopping the queue.

#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "common/captured_output.h"
#include "tests/features/upload_queue_fixture.h"

namespace {

using namespace std::chrono_literals;

class UploadQueueConcurrency : public ondrix::test::UploadQueueTest {};

TEST_F(UploadQueueConcurrency, ReportsQueuedFromManyThreadsAreEachSentOnce) {
  constexpr int kThreads = 4;
  constexpr int kEach = 10;
  auto& q = queue();
  std::atomic<bool> queuing{true};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) q.upload_stt_audio_async(job(std::to_string(t) + "-" + std::to_string(i)));
    });
  }
  // Account checks and counts while the worker sends.
  std::thread watcher([&] {
    while (queuing.load()) {
      q.account_changed();
      (void)q.pending_count();
    }
  });
  for (auto& thread : threads) thread.join();
  queuing = false;
  watcher.join();
  ASSERT_TRUE(q.wait_until_empty(30s));

  std::multiset<std::string> sent;
  for (const auto& report : backend.reports()) sent.insert(report["json"].value("transcript", ""));
  EXPECT_EQ(sent.size(), static_cast<std::size_t>(kThreads * kEach));
  EXPECT_EQ(std::set<std::string>(sent.begin(), sent.end()).size(), sent.size());
  EXPECT_TRUE(manifests().empty());
}

TEST_F(UploadQueueConcurrency, StopsStartsAndClearsAmidQueuingLeaveEveryJobSentOrStored) {
  // Answers slow enough that stops catch reports in flight.
  ASSERT_TRUE(backend.script("POST", kJsonPath, {{"pass", true}, {"delay_ms", 20}}));
  auto& q = queue();
  constexpr int kJobs = 30;
  std::atomic<int> queued{0};
  std::thread queuer([&] {
    for (int i = 0; i < kJobs; ++i) {
      q.upload_stt_audio_async(job("job " + std::to_string(i)));
      queued = i + 1;
      queued.notify_all();
    }
  });
  // A restart amid each job's queuing, not a spin of restarts: a mutex is not
  // fair, and a restarter that takes it back at once would starve the queuer
  // for minutes under ThreadSanitizer.
  std::thread restarter([&] {
    for (int seen = 0; seen < kJobs; seen = queued.load()) {
      q.shutdown_stt_uploader();
      q.initialize_stt_uploader();
      queued.wait(seen);
    }
  });
  queuer.join();
  restarter.join();
  q.clear();
  q.upload_stt_audio_async(job("after the clear"));
  ASSERT_TRUE(q.wait_until_empty(30s));
  EXPECT_TRUE(manifests().empty());
  bool last_sent = false;
  for (const auto& report : backend.reports()) last_sent |= report["json"].value("transcript", "") == "after the clear";
  EXPECT_TRUE(last_sent);
}

TEST_F(UploadQueueConcurrency, JobsOfTheLastRunWaitForTheSettingsReadWhileTheWorkerRunsAndAreEachSentOnce) {
  constexpr int kJobs = 3;
  for (int i = 0; i < kJobs; ++i) leave_job_of_an_earlier_run("left " + std::to_string(i));
  services({}, kAccount, /*loaded=*/false);
  ondrix::test::CapturedOutput errors;
  auto& q = restart_queue();
  // The worker is woken again and again while the settings are read.
  std::atomic<bool> reading{true};
  std::thread waker([&] {
    while (reading.load()) q.account_changed();
  });
  settings().load();
  q.account_changed();
  reading = false;
  waker.join();
  ASSERT_TRUE(q.wait_until_empty(30s));

  std::multiset<std::string> sent;
  for (const auto& report : backend.reports()) sent.insert(report["fields"].value("transcript", ""));
  EXPECT_EQ(sent, (std::multiset<std::string>{"left 0", "left 1", "left 2"}));
  EXPECT_TRUE(manifests().empty());
  EXPECT_TRUE(recordings().empty());
  EXPECT_EQ(errors.stop().find("Dropping job"), std::string::npos);
}

}  // namespace
