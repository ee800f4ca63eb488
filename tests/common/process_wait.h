#pragma once
// Bounded waits for child processes, and command-line tools run to their end.

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace ondrix::test {

// Waits for `pid` to exit, at most until `deadline`, and reaps it. The exit
// status as waitpid reports it, or nullopt when it did not exit in time.
std::optional<int> reap_by(pid_t pid, std::chrono::steady_clock::time_point deadline);

// Milliseconds left until `deadline`, never negative.
int remaining_ms(std::chrono::steady_clock::time_point deadline);

// A null-ended array of pointers into `args` (which must outlive it), as
// exec takes its arguments and its environment.
std::vector<char*> exec_argv(std::vector<std::string>& args);

// Runs `executable` with `args`, input from /dev/null, output and errors
// appended to `log`, and waits for it at most `timeout` (then kills it).
// "" when it exited with 0; else what went wrong, with the log's text.
std::string run_tool(const std::string& executable, const std::vector<std::string>& args,
                     const std::filesystem::path& log, std::chrono::milliseconds timeout);

}  // namespace ondrix::test
