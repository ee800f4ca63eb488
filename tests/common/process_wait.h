#pragma once
// Bounded waits for child processes.

#include <sys/types.h>

#include <chrono>
#include <optional>

namespace ondrix::test {

// Waits for `pid` to exit, at most until `deadline`, and reaps it. The exit
// status as waitpid reports it, or nullopt when it did not exit in time.
std::optional<int> reap_by(pid_t pid, std::chrono::steady_clock::time_point deadline);

// Milliseconds left until `deadline`, never negative.
int remaining_ms(std::chrono::steady_clock::time_point deadline);

}  // namespace ondrix::test
