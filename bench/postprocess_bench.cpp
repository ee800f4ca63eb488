// The local cleanup runs on the stop worker between the end of speech and
// the paste, on every dictation the language model does not format, so it
// must cost far less than the user can notice. The figure is microseconds
// per 300-word transcript through the whole deterministic chain as one
// dictation builds it afresh: category detection, the snippet rules loaded
// from the settings text, identity corrections, expansion and the sanitiser.

#include <benchmark/benchmark.h>

#include <chrono>
#include <string>

#include <nlohmann/json.hpp>

#include "postprocess/app_category.h"
#include "postprocess/passthrough_cleanup.h"
#include "postprocess/snippet_expander.h"
#include "postprocess/transcript_words.h"
#include "postprocess/user_identity.h"
#include "sample_transcript.h"

namespace {

using zunt::snippet_expansion::SnippetExpander;

std::string behavior_with_snippets() {
  const nlohmann::json snippets = nlohmann::json::array({
      {{"trigger", "sign off"}, {"aliases", {"sign-off", "signature"}}, {"output", "Best regards,\n{{fullName}}"}},
      {{"trigger", "my address"}, {"output", "1 Main Street, Springfield"}},
      {{"trigger", "my phone number"}, {"aliases", {"my number"}}, {"output", "{{phone}}"}},
      {{"trigger", "my website"}, {"output", "{{websiteUrl}}"}},
      {{"trigger", "calendar link"}, {"output", "https://cal.example.com/john"}, {"priority", 2}},
      {{"trigger", "out of office"}, {"output", "I am out of the office until Monday."}},
  });
  return nlohmann::json{{"voice_to_text", {{"snippets", snippets}}}}.dump();
}

void BM_PostprocessPassthrough300Words(benchmark::State& state) {
  const std::string transcript = ondrix::bench::transcript_of_300_words();
  if (zunt::count_transcript_words(transcript) < 300) {
    state.SkipWithError("the transcript is not about 300 words");
    return;
  }
  const std::string behavior = behavior_with_snippets();
  const zunt::UserIdentity identity{"John", "Smith", "john.smith@example.com"};
  const zunt::snippet_expansion::SnippetUserProfile profile{identity.first_name, identity.last_name, identity.email,
                                                            "+1 555 0100", "https://john.example.com"};
  const auto started = std::chrono::steady_clock::now();
  for (auto _ : state) {
    std::string reason;
    const std::string category = zunt::detect_app_category("chrome.exe", "Inbox - Compose", "", &transcript, &reason);
    const SnippetExpander expander = SnippetExpander::from_behavior_json(behavior, profile, true);
    zunt::PassthroughText cleaned = zunt::passthrough_cleanup_text(transcript, identity, expander, category);
    benchmark::DoNotOptimize(cleaned.text.data());
  }
  // Wall time per transcript, as the paste waits for it; a plain number,
  // since an inverted rate would print as seconds.
  state.counters["postprocess_300_words_us"] =
      std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - started).count() /
      static_cast<double>(state.iterations());
}
BENCHMARK(BM_PostprocessPassthrough300Words);

}  // namespace
