#pragma once
// Saves cut short the way a crash or a force quit cuts them: a forked copy
// of the test process saves over and over and is killed with SIGKILL at a
// random moment, mostly in the middle of a save. Fork only while the test
// process runs no other threads.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <vector>

namespace ondrix::test {

class SaveKiller {
 public:
  explicit SaveKiller(std::uint32_t seed) : random_(seed) {}

  // Forks a child that runs `save` in a loop, kills it at a random moment
  // within the span of one save from the start of its second (the first
  // may set the child up), and reaps it. The span is timed on the child's
  // second save of the first call.
  // False when the child could not be started.
  bool kill_while_saving(const std::function<void()>& save);

 private:
  std::mt19937 random_;
  std::chrono::microseconds save_span_{0};
};

// The temporary files of saves of `file` ("<name>.tmp-<pid>-<n>") lying
// beside it.
std::vector<std::filesystem::path> temporaries_of(const std::filesystem::path& file);

// Leaves beside `file` the temporary file of a save of it by a process that
// has ended, holding `contents`, as a killed save leaves it; its path.
std::filesystem::path leave_abandoned_temporary(const std::filesystem::path& file, const std::string& contents);

// Whether to try kill number `kill` of `kills`: while none of them has left
// a temporary behind (`caught` is 0), up to five times as many are tried,
// since a busy machine stretches a save unevenly and the kills may miss the
// moments when a temporary exists.
inline bool more_kills(int kill, int kills, int caught) { return kill < kills || (caught == 0 && kill < 5 * kills); }

}  // namespace ondrix::test
