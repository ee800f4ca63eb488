// The formatter client's own work on one dictation, everything but the wait
// for the model: the system prompt and the request body, the streamed
// answer read line by line as the chat-completions service sends it (a
// delta of 16 characters per event), and the answer decoded. The figure is
// microseconds per request for a 300-word transcript; the service's latency
// is not in it.

#include <benchmark/benchmark.h>

#include <chrono>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "postprocess/chat_stream_line.h"
#include "postprocess/formatter_answer.h"
#include "postprocess/formatter_prompts.h"
#include "postprocess/formatter_request.h"
#include "sample_transcript.h"

namespace {

// The event lines of the answer {"cleaned": text}, as the stand-in streams them.
std::vector<std::string> event_lines(const std::string& text) {
  const std::string decoded = nlohmann::json{{"cleaned", text}}.dump();
  std::vector<std::string> lines;
  // Cut by characters, never inside one, as the service's deltas are.
  std::size_t at = 0;
  while (at < decoded.size()) {
    std::size_t end = at;
    for (int chars = 0; chars < 16 && end < decoded.size(); ++chars) {
      ++end;
      while (end < decoded.size() && (static_cast<unsigned char>(decoded[end]) & 0xC0) == 0x80) ++end;
    }
    const nlohmann::json event = {{"choices", {{{"index", 0}, {"delta", {{"content", decoded.substr(at, end - at)}}}}}}};
    lines.push_back("data: " + event.dump());
    at = end;
  }
  lines.push_back("data: [DONE]");
  return lines;
}

void BM_FormatterClient300Words(benchmark::State& state) {
  const std::string transcript = ondrix::bench::transcript_of_300_words();
  const std::vector<std::string> lines = event_lines("[email polished] " + transcript);
  const auto started = std::chrono::steady_clock::now();
  for (auto _ : state) {
    const std::string prompt = zunt::build_system_prompt("email", "polished");
    const std::string body = zunt::build_formatter_request_body(prompt, transcript, "0a1b2c3d4e5f", true);
    benchmark::DoNotOptimize(body.data());
    std::string content;
    for (const std::string& line : lines) {
      if (auto delta = zunt::chat_delta_content(line)) content += *delta;
    }
    const zunt::FormatterAnswer answer = zunt::read_formatter_answer(content, "0a1b2c3d4e5f");
    if (!answer.ok()) {
      state.SkipWithError("the answer did not read");
      return;
    }
    benchmark::DoNotOptimize(answer.text.data());
  }
  state.counters["formatter_client_us"] =
      std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - started).count() /
      static_cast<double>(state.iterations());
}
BENCHMARK(BM_FormatterClient300Words);

}  // namespace
