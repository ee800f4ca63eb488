// The browser-host probe scans whole documents read from the accessibility
// interface on the dictation's stop worker: the scan must stay linear in the
// document's length (and must not recurse per character).

#include <benchmark/benchmark.h>

#include <string>

#include "desktop/url_host_scanner.h"

namespace {

// Prose with dotted names that are not hosts ("v1.2 ..."), the address last.
std::string document_of(std::size_t bytes) {
  std::string text;
  text.reserve(bytes + 64);
  while (text.size() < bytes) text += "Release v1.2 notes: see section 3.4.5 and the e-mail thread. Lorem ipsum dolor. ";
  text += "https://archive.example.com/doc";
  return text;
}

void BM_ExtractHostFromDocument(benchmark::State& state) {
  const std::string text = document_of(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(zunt::mac::vtt_detail::extract_url_host_from_text(text));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(text.size()));
  state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_ExtractHostFromDocument)->RangeMultiplier(4)->Range(1 << 10, 4 << 20)->Complexity(benchmark::oN);

}  // namespace
