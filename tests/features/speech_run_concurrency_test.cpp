// A cancel racing the speech run: made at once after admission (against the
// token and stream start), once the stand-in has the call (against the
// stream), and once audio plays (against playback); two requests racing
// for admission. Every request ends exactly once and frees the feature.

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "tests/features/speak_feature_fixture.h"

namespace {

using json = nlohmann::json;

class SpeechRunConcurrency : public ondrix::test::SpeakFeatureTest {};

TEST_F(SpeechRunConcurrency, CancelRacingStreamAndPlaybackEndsEachRequestOnce) {
  enum class CancelAt { admission, stream, playback };
  const CancelAt moments[] = {CancelAt::admission, CancelAt::stream, CancelAt::playback};
  for (const CancelAt moment : moments) {
    SCOPED_TRACE(static_cast<int>(moment));
    ASSERT_TRUE(synthesis().reset());
    ASSERT_TRUE(synthesis().script_calls(json::array({{{"stall_after_chunks", 1}}})));
    forget_events();

    std::atomic<int> admitted{0};
    std::vector<std::thread> speakers;
    for (int i = 0; i < 2; ++i) {
      speakers.emplace_back([&] { admitted += feature().speak_text("Racing to be heard.") ? 1 : 0; });
    }
    for (auto& speaker : speakers) speaker.join();
    ASSERT_EQ(admitted.load(), 1);

    std::thread canceller([&] {
      if (moment == CancelAt::stream) {
        EXPECT_TRUE(synthesis().wait_for_calls(1, false));
      }
      if (moment == CancelAt::playback) {
        EXPECT_TRUE(wait_for_event("OVERLAY_STATE:success"));
      }
      feature().cancel();
    });
    canceller.join();
    ASSERT_TRUE(wait_for_outcomes(1));
    EXPECT_EQ(outcomes().size(), 1u);
    EXPECT_EQ(outcomes()[0]["result"], "cancel");
    const auto statuses = report_statuses();
    EXPECT_LE(statuses.size(), 1u);
    ASSERT_TRUE(backend().reset());
  }
  // Free again, and nothing of the cancels is left over.
  ASSERT_TRUE(synthesis().reset());
  ASSERT_TRUE(synthesis().script_calls(json::array({short_speech()})));
  forget_events();
  ASSERT_TRUE(feature().speak_text("Done."));
  ASSERT_TRUE(wait_for_outcomes(1));
  EXPECT_EQ(outcomes()[0]["success"], true);
}

}  // namespace
