// Several dictations formatted at once, each with its own client on its own
// thread, and request ids drawn from many threads: nothing is shared but
// the process-wide schema switch and the stand-in.

#include <gtest/gtest.h>

#include <cstdlib>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "common/chat_completions_peer.h"
#include "postprocess/formatter_client.h"
#include "support/request_id.h"

namespace {

TEST(FormatterConcurrency, RequestIdsFromManyThreadsAreWellFormedAndDistinct) {
  constexpr int kThreads = 8;
  constexpr int kEach = 2000;
  std::vector<std::vector<std::string>> drawn(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&drawn, t] {
      for (int i = 0; i < kEach; ++i) drawn[t].push_back(support::generate_request_id());
    });
  }
  for (auto& thread : threads) thread.join();
  std::set<std::string> all;
  for (const auto& ids : drawn) {
    for (const auto& id : ids) {
      ASSERT_EQ(id.size(), 12u);
      ASSERT_EQ(id.find_first_not_of("0123456789abcdef"), std::string::npos) << id;
      all.insert(id);
    }
  }
  // 48 random bits each: a repeat among 16000 would be a broken engine.
  EXPECT_EQ(all.size(), static_cast<std::size_t>(kThreads * kEach));
}

TEST(FormatterConcurrency, ConcurrentDictationsEachGetTheirOwnAnswer) {
  ondrix::test::ChatCompletionsPeer vendor;
  ASSERT_TRUE(vendor.ok());
  ::setenv("ONDRIX_CHAT_COMPLETIONS_URL", vendor.base_url().c_str(), 1);
  // A quarter of the requests are refused for their schema, so the switch
  // flips while others are in flight.
  ASSERT_TRUE(vendor.script_faults({{{"status_if_schema", 422}}, {{"delta_chars", 1}}, {{"chunk_bytes", 2}}}));
  constexpr int kThreads = 6;
  std::vector<zunt::CleanupResult> results(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&results, &vendor, t] {
      zunt::CerebrasPostProcessor formatter(vendor.api_key());
      formatter.set_timeout(8000);
      results[t] = formatter.process("dictation number " + std::to_string(t) + " for the team", "slack.exe", "",
                                     nullptr, "casual", "");
    });
  }
  for (auto& thread : threads) thread.join();
  int formatted = 0;
  for (int t = 0; t < kThreads; ++t) {
    const std::string dictated = "dictation number " + std::to_string(t) + " for the team";
    if (results[t].success) {
      ++formatted;
      EXPECT_EQ(results[t].text, ondrix::test::model_reply("chat", "casual", dictated));
    } else {
      EXPECT_EQ(results[t].text, dictated);
    }
  }
  EXPECT_GE(formatted, kThreads - 1);
  EXPECT_TRUE(zunt::formatter_response_format_disabled());
  zunt::reset_formatter_response_format_for_testing();
  ::unsetenv("ONDRIX_CHAT_COMPLETIONS_URL");
}

}  // namespace
