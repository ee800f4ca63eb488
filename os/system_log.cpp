#include "os/system_log.h"

#include <cstdio>
#include <string>

namespace os {

void write_log_line(LogStream stream, std::string_view line) {
  std::FILE* out = stream == LogStream::standard_output ? stdout : stderr;
  std::string text;
  text.reserve(line.size() + 1);
  text.append(line);
  text.push_back('\n');
  // fwrite holds the stream's lock for the whole line, and the streams of
  // the standard library write through the same lock, so nothing lands in
  // the middle of it; the flush keeps standard output, buffered when it is
  // a file, as prompt as standard error.
  std::fwrite(text.data(), 1, text.size(), out);
  std::fflush(out);
}

}  // namespace os
