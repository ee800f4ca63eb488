#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "common/child_process.h"
#include "common/temp_home.h"
#include "os/keychain.h"

namespace {

using os::KeychainStatus;
using ondrix::test::ChildProcess;
using ondrix::test::TempHome;

constexpr const char* kService = "ai.ondrix.zunt.macos";
constexpr int kWriters = 4;
constexpr int kAccountsEach = 30;

std::string account(int writer, int i) { return "writer" + std::to_string(writer) + "-" + std::to_string(i); }
std::string value(int writer, int i) { return std::string("value\0", 6) + account(writer, i); }

// Holds every child back until all have been started, so that their writes
// overlap: each child blocks reading a pipe that reaches end-of-file when the
// parent closes the writing end.
class StartGate {
 public:
  StartGate() { EXPECT_EQ(::pipe(fds_), 0); }
  ~StartGate() {
    open();
    ::close(fds_[0]);
  }
  // In a child.
  void wait_for_open() {
    ::close(fds_[1]);
    char byte;
    while (::read(fds_[0], &byte, 1) < 0 && errno == EINTR) {
    }
  }
  void open() {
    if (fds_[1] >= 0) ::close(fds_[1]);
    fds_[1] = -1;
  }

 private:
  int fds_[2] = {-1, -1};
};

// Every add is a read-modify-write of the service's one file; without the
// lock across it, a process would write back a file that lacks what another
// added meanwhile.
TEST(KeychainConcurrency, ProcessesAddingDifferentAccountsAtOnceLoseNoItem) {
  TempHome home;
  StartGate gate;
  std::vector<ChildProcess> writers;
  writers.reserve(kWriters);
  for (int w = 0; w < kWriters; ++w) {
    writers.emplace_back([&, w] {
      gate.wait_for_open();
      for (int i = 0; i < kAccountsEach; ++i) {
        if (os::Keychain::add_or_replace(kService, account(w, i), value(w, i)) != KeychainStatus::success) return 1;
      }
      return 0;
    });
  }
  gate.open();
  for (auto& writer : writers) EXPECT_EQ(writer.wait(), 0);
  for (int w = 0; w < kWriters; ++w) {
    for (int i = 0; i < kAccountsEach; ++i) {
      auto found = os::Keychain::copy_matching(kService, account(w, i));
      EXPECT_EQ(found.status, KeychainStatus::success) << account(w, i);
      EXPECT_EQ(found.data, value(w, i));
    }
  }
}

// Threads of one process each open the lock file themselves, so they exclude
// each other as processes do. Readers never take the lock and must still
// only ever see whole items.
TEST(KeychainConcurrency, ThreadsAddingDeletingAndReadingAtOnceLoseNoItem) {
  TempHome home;
  std::atomic<int> writers_running{kWriters};
  std::atomic<int> bad_reads{0};
  std::vector<std::thread> threads;
  for (int w = 0; w < kWriters; ++w) {
    threads.emplace_back([&, w] {
      for (int i = 0; i < kAccountsEach; ++i) {
        EXPECT_EQ(os::Keychain::add_or_replace(kService, account(w, i), value(w, i)), KeychainStatus::success);
        if (i % 2 == 1) {
          EXPECT_EQ(os::Keychain::delete_item(kService, account(w, i)), KeychainStatus::success);
        }
      }
      writers_running.fetch_sub(1);
    });
  }
  for (int r = 0; r < 2; ++r) {
    threads.emplace_back([&, r] {
      int i = 0;
      while (writers_running.load() > 0) {
        int w = (r + i) % kWriters;
        int n = i % kAccountsEach;
        auto found = os::Keychain::copy_matching(kService, account(w, n));
        bool whole = (found.status == KeychainStatus::success && found.data == value(w, n)) ||
                     found.status == KeychainStatus::item_not_found;
        if (!whole) bad_reads.fetch_add(1);
        ++i;
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(bad_reads.load(), 0);
  for (int w = 0; w < kWriters; ++w) {
    for (int i = 0; i < kAccountsEach; ++i) {
      auto found = os::Keychain::copy_matching(kService, account(w, i));
      if (i % 2 == 1) {
        EXPECT_EQ(found.status, KeychainStatus::item_not_found) << account(w, i);
      } else {
        EXPECT_EQ(found.status, KeychainStatus::success) << account(w, i);
        EXPECT_EQ(found.data, value(w, i));
      }
    }
  }
}

}  // namespace
