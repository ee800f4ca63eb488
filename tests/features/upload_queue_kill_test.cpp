// The upload queue killed at random moments, as a crash or a force quit
// kills the program: while it loads what an earlier run left, queues a
// report, sends one or deletes what was sent.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>

#include "common/child_process.h"
#include "common/interrupted_saves.h"
#include "tests/features/upload_queue_fixture.h"

namespace {

using namespace std::chrono_literals;

class UploadQueueKillTest : public ondrix::test::UploadQueueTest {
 protected:
  // Transcripts of the reports the backend has received, with how often.
  std::map<std::string, int> received() {
    std::map<std::string, int> counts;
    for (const auto& report : backend.reports()) ++counts[report["fields"].value("transcript", "")];
    return counts;
  }
  // Transcripts of the jobs on disk; every manifest must read.
  std::set<std::string> on_disk() {
    std::set<std::string> texts;
    for (const auto& path : manifests()) {
      const auto read = read_manifest(path);
      EXPECT_TRUE(read.entry) << path << ": " << read.error;
      if (read.entry) texts.insert(read.entry->job.transcript);
    }
    return texts;
  }
  // The transcripts whose queuing had returned, one complete line each.
  std::set<std::string> queued() const {
    std::set<std::string> texts;
    std::istringstream lines(ondrix::test::read_text(queued_log()));
    std::string all = lines.str();
    std::string line;
    while (std::getline(lines, line)) {
      if (lines.eof() && all.back() != '\n') break;  // cut off by the kill
      texts.insert(line);
    }
    return texts;
  }
  std::filesystem::path queued_log() const {
    return queue_folder().parent_path() / (queue_folder().filename().string() + ".queued");
  }
};

// What one killed run of the program does: start the queue (loading what
// the last one left), then queue reports one after another, each sent
// before the next is made.
struct KilledRun {
  std::unique_ptr<ondrix::test::UploadServices> services;
  std::unique_ptr<features::stt_uploader::UploadQueue> queue;
  int reports = 0;
};

TEST_F(UploadQueueKillTest, KilledAHundredTimesItLosesNoQueuedReportAndResendsAtMostTheOneInFlight) {
  constexpr int kKills = 100;
  services();
  std::unique_ptr<KilledRun> run;  // made in each forked child only
  const auto save = [&] {
    if (!run) {
      run = std::make_unique<KilledRun>();
      run->services = std::make_unique<ondrix::test::UploadServices>(user_settings_path());
      run->queue = std::make_unique<features::stt_uploader::UploadQueue>(run->services->settings,
                                                                         run->services->entitlements);
      run->queue->set_folder_for_testing(queue_folder());
      run->queue->set_timings_for_testing({10ms, 5000ms});
      run->queue->initialize_stt_uploader();
    }
    // Two at a time, so that one waits behind the one in flight.
    for (int i = 0; i < 2; ++i) {
      const std::string text = "report " + std::to_string(::getpid()) + "-" + std::to_string(run->reports++);
      run->queue->upload_stt_audio_async(job(text, record(0.05)));
      const std::string line = text + "\n";
      const int fd = ::open(queued_log().c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
      if (fd >= 0) {
        (void)!::write(fd, line.data(), line.size());
        ::close(fd);
      }
    }
    run->queue->wait_until_empty(5s);
  };

  ondrix::test::SaveKiller killer(20250117);
  int resent_allowance = 0;
  int kills_with_jobs_queued = 0;
  for (int kill = 0; kill < kKills; ++kill) {
    ASSERT_EQ(ondrix::test::running_thread_count(), 1);
    ASSERT_TRUE(killer.kill_while_saving(save));
    // Whatever the killed run had sent has been heard to its end.
    ASSERT_TRUE(backend.wait_connections_closed());
    const auto sent = received();
    const auto stored = on_disk();
    if (!stored.empty()) ++kills_with_jobs_queued;
    for (const auto& text : queued()) {
      EXPECT_TRUE(sent.count(text) == 1 || stored.count(text) == 1) << "lost at kill " << kill << ": " << text;
    }
    int sent_and_stored = 0;
    for (const auto& text : stored) sent_and_stored += sent.count(text) != 0 ? 1 : 0;
    EXPECT_LE(sent_and_stored, 1) << "kill " << kill;
    resent_allowance += sent_and_stored;
  }

  // The program starts once more and runs to the end of its queue.
  ASSERT_TRUE(queue().wait_until_empty(30s));
  const auto sent = received();
  int resent = 0;
  for (const auto& [text, count] : sent) resent += count - 1;
  for (const auto& text : queued()) EXPECT_EQ(sent.count(text), 1u) << text;
  EXPECT_LE(resent, resent_allowance);
  EXPECT_TRUE(manifests().empty());
  // The kills did find the queue at work.
  EXPECT_GT(kills_with_jobs_queued, 0);
  EXPECT_FALSE(sent.empty());
}

}  // namespace
