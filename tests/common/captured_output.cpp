/*
 * Redirects one standard descriptor of the process into an unlinked temporary file and reads the
 * text back from it. The constructor flushes pending buffers, keeps a duplicate of the stream's
 * descriptor and points the stream at the file. Each take reads on from the offset where the
 * previous one stopped. stop puts the saved descriptor back, and the destructor calls it before
 * closing the file.
 */
#include "common/captured_output.h"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <iostream>

namespace ondrix::test {
namespace {

// Buffered output written before a switch belongs to the side it was
// written on.
void flush_streams() {
  std::cout.flush();
  std::cerr.flush();
  std::fflush(nullptr);
}

}  // namespace

CapturedOutput::CapturedOutput(Stream stream)
    : stream_fd_(stream == Stream::standard_output ? STDOUT_FILENO : STDERR_FILENO) {
  auto pattern = (std::filesystem::temp_directory_path() / "ondrix-output-XXXXXX").string();
  // mkstemp rewrites the XXXXXX in place, which is why the pattern is kept as a mutable string;
  // the resulting name is needed once more for unlink.
  capture_fd_ = ::mkstemp(pattern.data());
  if (capture_fd_ < 0) {
    ADD_FAILURE() << "no temporary file to capture output in";
    return;
  }
  ::unlink(pattern.c_str());
  flush_streams();
  saved_fd_ = ::dup(stream_fd_);
  if (saved_fd_ < 0 || ::dup2(capture_fd_, stream_fd_) < 0) {
    ADD_FAILURE() << "the stream could not be redirected";
    if (saved_fd_ >= 0) ::close(saved_fd_);
    saved_fd_ = -1;
  }
}

CapturedOutput::~CapturedOutput() {
  stop();
  if (capture_fd_ >= 0) ::close(capture_fd_);
}

std::string CapturedOutput::take() {
  if (capture_fd_ < 0) return {};
  flush_streams();
  std::string text;
  char buffer[4096];
  for (;;) {
    // pread at read_ leaves alone the shared file offset, which the redirected stream keeps
    // advancing as it writes; the loop reads until end of file.
    const ssize_t n = ::pread(capture_fd_, buffer, sizeof buffer, static_cast<off_t>(read_));
    if (n <= 0) break;
    text.append(buffer, static_cast<std::size_t>(n));
    read_ += static_cast<std::size_t>(n);
  }
  return text;
}

std::string CapturedOutput::stop() {
  std::string text = take();
  if (saved_fd_ >= 0) {
    ::dup2(saved_fd_, stream_fd_);
    ::close(saved_fd_);
    saved_fd_ = -1;
  }
  return text;
}

std::string stderr_of(const std::function<void()>& body) {
  CapturedOutput captured(CapturedOutput::Stream::standard_error);
  body();
  return captured.stop();
}

std::string stdout_of(const std::function<void()>& body) {
  CapturedOutput captured(CapturedOutput::Stream::standard_output);
  body();
  return captured.stop();
}

}  // namespace ondrix::test
