// Command runs on several worker threads at once, as the overlay, quick
// summarize and the select command start them: each run keeps its own
// request id and answer, and an account session that expires under all of
// them is renewed for all of them.

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/features/command_fixture.h"

namespace {

using json = nlohmann::json;

constexpr int kRuns = 8;

class SmartCommandRunConcurrency : public ondrix::test::CommandRunTest {
 protected:
  // Runs translate on "text <i>" on kRuns threads at once.
  std::vector<Result> run_together() {
    std::vector<Result> results(kRuns);
    std::vector<std::thread> threads;
    for (int i = 0; i < kRuns; ++i) {
      threads.emplace_back([this, &results, i] {
        results[i] = run("translate", "text " + std::to_string(i), std::string(i % 2 == 0 ? "de" : "it"));
      });
    }
    for (std::thread& thread : threads) thread.join();
    return results;
  }
};

TEST_F(SmartCommandRunConcurrency, EachRunGetsItsOwnAnswerUnderItsOwnRequestId) {
  const std::vector<Result> results = run_together();
  for (int i = 0; i < kRuns; ++i) {
    EXPECT_TRUE(results[i].success) << i << ": " << results[i].error;
    EXPECT_EQ(results[i].output, std::string(i % 2 == 0 ? "[German]" : "[Italian]") + " text " + std::to_string(i));
  }
  std::set<std::string> ids;
  for (const json& answer : backend_.command_answers()) ids.insert(answer["request_id"].get<std::string>());
  EXPECT_EQ(ids.size(), static_cast<std::size_t>(kRuns));
}

TEST_F(SmartCommandRunConcurrency, ASessionThatExpiresUnderEveryRunIsRenewedForAll) {
  // The stand-in forgets the token it issued: every run's first request is
  // refused and each run refreshes the session, one exchange at a time.
  ASSERT_TRUE(backend_.reset());
  const std::vector<Result> results = run_together();
  for (int i = 0; i < kRuns; ++i) EXPECT_TRUE(results[i].success) << i << ": " << results[i].error;
  const int refreshes = backend_.stats()["refreshes"];
  EXPECT_GE(refreshes, 1);
  EXPECT_LE(refreshes, kRuns);
  EXPECT_EQ(backend_.stats()["max_refresh_active"], 1);
  EXPECT_EQ(backend_.command_answers().size(), static_cast<std::size_t>(kRuns));
}

}  // namespace
