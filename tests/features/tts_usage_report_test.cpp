// The usage report of an utterance: its body and headers, the statuses that
// are tried again with their pauses, and the reports never sent.

#include <gtest/gtest.h>

#include <string>

#include "common/captured_output.h"
#include "features/text_to_speech/tts_usage_report.h"
#include "tests/features/tts_backend_fixture.h"

namespace {

using json = nlohmann::json;
// Every request these tests count or inspect is one posted to this path, so each test looks only
// at completion reports.
constexpr const char* kCompletePath = "/v1/tts/complete";

// Each report below goes to the fixture's backend, and the tests then read back what the backend
// recorded.
class TtsUsageReport : public ondrix::test::TtsBackendTest {
 protected:
  // Sends a report and waits for its thread; what it logged.
  std::string report(const std::string& reservation_id = "res-1", const std::string& account_token = "account",
                     int latency_ms = 0) {
    // Output is captured from here until stop(), so the returned log holds only what this one
    // report printed.
    ondrix::test::CapturedOutput captured;
    // The figures 1500 and 2500 come back in the body as audio_duration_ms and total_time_ms, as
    // the first test checks; latency_ms defaults to zero.
    zunt::mac::tts_detail::complete_tts_request_async(base_url(), reservation_id, "success", false, 1500, latency_ms,
                                                      2500, "session-token", account_token, true);
    // The report runs on its own thread, so it must end before the caller reads the backend's
    // requests or the log; otherwise both could still be empty.
    support::ThreadManager::instance().join_all();
    return captured.stop();
  }
};

TEST_F(TtsUsageReport, ReportsTheMeasuredFiguresWithTheGivenTokens) {
  const std::string token = backend().token();
  // A report that succeeds logs nothing.
  EXPECT_EQ(report("res-1", token), "");
  const json requests = backend().requests(kCompletePath);
  ASSERT_EQ(requests.size(), 1u);
  // Unmeasured figures (zero latency) are left out; text_sent false is not.
  EXPECT_EQ(json::parse(requests[0]["body"].get<std::string>()),
            (json{{"reservation_id", "res-1"},
                  {"status", "success"},
                  {"text_sent", false},
                  {"audio_duration_ms", 1500},
                  {"total_time_ms", 2500}}));
  // The account token is sent as a bearer token and the session token in its own header.
  const json& headers = requests[0]["headers"];
  EXPECT_EQ(headers["Authorization"], "Bearer " + token);
  EXPECT_EQ(headers["X-ZUNT-TOKEN"], "session-token");
  EXPECT_EQ(headers["X-ZUNT-NO-STORE"], "1");
  EXPECT_EQ(headers["Content-Type"], "application/json");
}

TEST_F(TtsUsageReport, BusyServiceIsTriedThreeTimesWithGrowingPauses) {
  // The answer is a single object, not an array, and all three attempts get 503, so each attempt's
  // failure logs the same line.
  ASSERT_TRUE(backend().script("POST", kCompletePath, {{"status", 503}, {"body", "busy"}}));
  const std::string log = report();
  const json requests = backend().requests(kCompletePath);
  ASSERT_EQ(requests.size(), 3u);
  // The pauses are measured from the backend's arrival times: at least 200 ms, then at least 400
  // ms. These are lower bounds only, since scheduling can only lengthen a pause.
  const double first_pause = requests[1]["time_ms"].get<double>() - requests[0]["time_ms"].get<double>();
  const double second_pause = requests[2]["time_ms"].get<double>() - requests[1]["time_ms"].get<double>();
  EXPECT_GE(first_pause, 200.0);
  EXPECT_GE(second_pause, 400.0);
  EXPECT_NE(log.find("[TTS] Completion report failed: HTTP 503 body=busy\n"), std::string::npos) << log;
}

// An array of answers is used in order, one per attempt. 400 and 501 end at once and are logged.
// 204 and 200 are accepted. 429 and 504 are retried until the 200. 502 is retried, then 401 ends
// it with a log line.
TEST_F(TtsUsageReport, AttemptsFollowTheAnswer) {
  const struct {
    json answers;
    std::size_t attempts;
    bool logged;
  } cases[] = {
      {{{"status", 400}}, 1, true},
      {{{"status", 501}}, 1, true},
      {{{"status", 204}}, 1, false},
      {{{"status", 200}, {"body", "{}"}}, 1, false},
      {json::array({{{"status", 429}}, {{"status", 504}}, {{"status", 200}}}), 3, false},
      {json::array({{{"status", 502}}, {{"status", 401}}}), 2, true},
  };
  for (const auto& c : cases) {
    // A reset between cases keeps one case's script and request count from carrying over into the
    // next.
    ASSERT_TRUE(backend().reset());
    ASSERT_TRUE(backend().script("POST", kCompletePath, c.answers));
    const std::string log = report();
    EXPECT_EQ(backend().requests(kCompletePath).size(), c.attempts) << c.answers;
    EXPECT_EQ(log.find("[TTS] Completion report failed") != std::string::npos, c.logged) << c.answers << log;
  }
}

TEST_F(TtsUsageReport, NothingIsSentWithoutReservationOrAccount) {
  // With no reservation nothing is sent and nothing is logged; with no account token the skip is
  // logged instead.
  EXPECT_EQ(report(""), "");
  EXPECT_EQ(report("res-1", ""), "[TTS] Skipping completion report: entitlement JWT missing\n");
  // Neither call reached the backend.
  EXPECT_TRUE(backend().requests(kCompletePath).empty());
}

}  // namespace
