#pragma once
// What this process writes to standard error or standard output while the
// object lives, caught at the file descriptor, so that every writer counts:
// iostreams, stdio and plain write(2), from any thread. The stream goes
// where it went before when the object ends (or at `stop`). Captures nest:
// an inner one hands the stream back to the outer one.

#include <cstddef>
#include <functional>
#include <string>

namespace ondrix::test {

class CapturedOutput {
 public:
  enum class Stream { standard_error, standard_output };

  explicit CapturedOutput(Stream stream = Stream::standard_error);
  ~CapturedOutput();
  CapturedOutput(const CapturedOutput&) = delete;
  CapturedOutput& operator=(const CapturedOutput&) = delete;

  // What was written since the capture began or since the last `take`;
  // the capture goes on.
  std::string take();
  // Ends the capture and returns what `take` would.
  std::string stop();

 private:
  int stream_fd_;
  int saved_fd_ = -1;    // where the stream went before; -1 once restored
  int capture_fd_ = -1;  // the unlinked temporary file that catches it
  std::size_t read_ = 0;
};

// What `body` wrote to standard error, or to standard output, while it ran.
std::string stderr_of(const std::function<void()>& body);
std::string stdout_of(const std::function<void()>& body);

}  // namespace ondrix::test
