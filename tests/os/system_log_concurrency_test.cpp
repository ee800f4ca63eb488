/*
 * Eight threads each log 200 long lines through os::system_log at the same moment while standard
 * error is captured. The captured text is split into lines and compared, after sorting, with the
 * 1,600 lines the threads should have produced. A line cut into by another thread's line cannot
 * match any expected line. Sorting both sides removes the order between threads, which is not
 * fixed.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <latch>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "common/captured_output.h"
#include "os/system_log.h"

namespace {

constexpr int kThreads = 8;
constexpr int kLinesEach = 200;

// Long enough that a line written in pieces would be cut by another's.
std::string line_of(int thread, int i) {
  return "[Thread" + std::to_string(thread) + "] line " + std::to_string(i) + " " +
         std::string(120, static_cast<char>('a' + thread));
}

TEST(SystemLogConcurrency, LinesOfManyThreadsNeverInterleave) {
  ondrix::test::CapturedOutput stderr_capture;
  {
    // Every writer calls arrive_and_wait before its loop, so no thread starts logging until all
    // eight exist. This makes the writes overlap as much as possible.
    std::latch start(kThreads);
    std::vector<std::thread> writers;
    for (int t = 0; t < kThreads; ++t) {
      writers.emplace_back([&start, t] {
        start.arrive_and_wait();
        for (int i = 0; i < kLinesEach; ++i) {
          os::system_log("[Thread", t, "] line ", i, ' ', std::string(120, static_cast<char>('a' + t)));
        }
      });
    }
    // Every writer is joined before stop() runs, so the capture holds all 1,600 lines.
    for (auto& writer : writers) writer.join();
  }
  const std::string captured = stderr_capture.stop();

  std::vector<std::string> lines;
  std::istringstream in(captured);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  std::vector<std::string> expected;
  for (int t = 0; t < kThreads; ++t) {
    for (int i = 0; i < kLinesEach; ++i) expected.push_back(line_of(t, i));
  }
  // Each (thread, index) pair gives a different text, so after sorting an equal vector means every
  // line came out whole, exactly once.
  std::sort(lines.begin(), lines.end());
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(lines, expected);
  // getline also accepts a last line with no newline, so this check confirms that the final line
  // was ended too.
  EXPECT_EQ(captured.back(), '\n');
}

}  // namespace
