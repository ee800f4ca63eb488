// The speak feature against the backend and synthesis stand-ins: what is
// played and how it matches the synthesis, the events the views see, the
// usage reports, cancellation, refusal, the rewritten texts and failures.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "common/controller_environment.h"
#include "common/temp_home.h"
#include "common/thread_count.h"
#include "desktop/selection_service.h"
#include "features/text_to_speech/audio_resampler.h"
#include "features/text_to_speech/text_to_speech_feature.h"
#include "os/virtual/desktop.h"
#include "support/entitlements_client.h"
#include "support/http_client.h"
#include "support/keychain_store.h"
#include "support/settings_store.h"
#include "tests/features/speak_feature_fixture.h"

namespace {

using json = nlohmann::json;
using Names = std::vector<std::string>;

// The bytes are copied rather than reinterpreted, so the buffer's alignment does not matter.
// Halving the size drops an odd trailing byte.
std::vector<int16_t> samples_of(const void* bytes, std::size_t size) {
  std::vector<int16_t> samples(size / 2);
  std::memcpy(samples.data(), bytes, samples.size() * 2);
  return samples;
}

// Without digital silence: the output plays silence wherever it waits for
// the stream, so only the sound itself can be compared.
std::vector<int16_t> sound_only(const std::vector<int16_t>& samples) {
  // Every zero sample is dropped, including any inside the speech, so both signals are compared as
  // runs of non-zero samples.
  std::vector<int16_t> sound;
  for (const int16_t sample : samples) {
    if (sample != 0) sound.push_back(sample);
  }
  return sound;
}

// The root-mean-square difference of `count` samples, relative to the
// level of `reference`, at the best alignment within a few milliseconds
// (the two resamplings may start their first sound a few samples apart).
double relative_difference(const std::vector<int16_t>& played, const std::vector<int16_t>& reference,
                           std::size_t count) {
  // 240 samples at 48 kHz are 5 milliseconds.
  constexpr std::size_t kMaxShift = 240;
  double best = 1e9;
  for (std::size_t shift = 0; shift <= kMaxShift; ++shift) {
    // Either signal may lead, so the shift is applied to each in turn.
    for (const bool shift_played : {true, false}) {
      double difference = 0;
      double level = 0;
      // Stopping kMaxShift short of count keeps i + shift below count, so both vectors need hold
      // only count samples.
      for (std::size_t i = 0; i + kMaxShift < count; ++i) {
        const double p = played[shift_played ? i + shift : i];
        const double r = reference[shift_played ? i : i + shift];
        difference += (p - r) * (p - r);
        level += r * r;
      }
      // Silent alignments are skipped to avoid dividing by zero. If every alignment is silent, 1e9
      // is returned and the bound below fails.
      if (level > 0) best = std::min(best, std::sqrt(difference / level));
    }
  }
  return best;
}

class SpeakFeature : public ondrix::test::SpeakFeatureTest {};

TEST_F(SpeakFeature, PlaysTheSynthesisAt48kHzWithTheOverlaySequenceAndOneSuccessReport) {
  ASSERT_TRUE(feature().speak_text("Hello there."));
  ASSERT_TRUE(wait_for_outcomes(1));
  const json outcome = outcomes()[0];
  EXPECT_EQ(outcome["action"], "tts");
  EXPECT_EQ(outcome["success"], true);
  EXPECT_EQ(outcome["result"], "success");
  EXPECT_EQ(outcome["message"], "Playback complete");
  EXPECT_EQ(outcome["reason_code"], "ok");
  EXPECT_GT(outcome["total_ms"].get<int>(), 0);
  EXPECT_EQ(event_names(), (Names{"OVERLAY_STATE:processing", "OVERLAY_TTS_ACTIVE:true", "OVERLAY_STATE:success",
                                  "OVERLAY_TTS_ACTIVE:false", "OVERLAY_STATE:success", "ACTION_COMPLETE"}));
  EXPECT_EQ(report_statuses(), (Names{"success"}));

  const json calls = synthesis().calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0]["text"], "Hello there.");
  const auto sessions = os::Desktop::instance().sound_output().sessions();
  ASSERT_EQ(sessions.size(), 1u);
  // The device runs at 48000 Hz mono while the synthesis is taken as 24000 Hz below, so the
  // feature must resample before playing.
  EXPECT_EQ(sessions[0].format.sample_rate, 48000.0);
  EXPECT_EQ(sessions[0].format.channels, 1u);

  // The stand-in's audio, taken to 48 kHz in one go, against what the
  // device played of it chunk by chunk.
  const std::string synthesised = synthesis().audio();
  ASSERT_FALSE(synthesised.empty());
  const auto input = samples_of(synthesised.data(), synthesised.size());
  zunt::mac::tts_detail::AudioResampler resampler(24000, 48000, 1);
  // One resampling of the whole synthesis serves as the reference for the device's chunk-by-chunk
  // output.
  std::vector<int16_t> reference = resampler.process(input.data(), input.size());
  reference = sound_only(reference);
  const auto played = sound_only(samples_of(sessions[0].played.data(), sessions[0].played.size()));
  // At least 95% of the reference must have been played. For example, a 100000-sample reference
  // needs 95000 non-zero played samples.
  ASSERT_GE(played.size(), reference.size() * 95 / 100);
  const std::size_t compared = std::min(played.size(), reference.size());

  // The root-mean-square difference must stay under 5% of the reference's level at the best
  // alignment.
  EXPECT_LT(relative_difference(played, reference, compared), 0.05);
}

TEST_F(SpeakFeature, CancelMidUtteranceEndsIdleWithOneCancelReportAndRefusesASecondRequestMeanwhile) {
  // The first call stalls after two chunks, so the utterance is still playing at the cancel. The
  // second call answers the later Again. request.
  ASSERT_TRUE(synthesis().script_calls(json::array({{{"stall_after_chunks", 2}}, short_speech()})));
  ASSERT_TRUE(feature().speak_text("Read this slowly, please."));
  ASSERT_TRUE(wait_for_event("OVERLAY_STATE:success"));  // audio is playing
  // A second request is refused while one utterance is in progress.
  EXPECT_FALSE(feature().speak_text("Me too."));
  feature().cancel();
  ASSERT_TRUE(wait_for_outcomes(1));
  const json outcome = outcomes()[0];
  EXPECT_EQ(outcome["success"], false);
  EXPECT_EQ(outcome["result"], "cancel");
  EXPECT_EQ(outcome["reason_code"], "cancelled");
  // A cancelled utterance ends on idle where a completed one ends on success.
  EXPECT_EQ(event_names(), (Names{"OVERLAY_STATE:processing", "OVERLAY_TTS_ACTIVE:true", "OVERLAY_STATE:success",
                                  "OVERLAY_TTS_ACTIVE:false", "OVERLAY_STATE:idle", "ACTION_COMPLETE"}));
  EXPECT_EQ(report_statuses(), (Names{"cancel"}));
  // The synthesis call itself is ended as cancelled rather than left running.
  ASSERT_TRUE(synthesis().wait_for_calls(1, true));
  EXPECT_EQ(synthesis().calls()[0]["state"], "cancelled");

  // The cancel does not outlast its utterance.
  forget_events();
  ASSERT_TRUE(feature().speak_text("Again."));
  ASSERT_TRUE(wait_for_outcomes(1));
  EXPECT_EQ(outcomes()[0]["success"], true);
}

TEST_F(SpeakFeature, SpokenTextIsWhatTheExplainServiceReturnedWhenOneIsWanted) {
  struct Case {
    const char* name;
    const char* target_language;
    bool from_selection;  // explain the selection, else speak the text
    std::string expected;
    bool explained;  // the explain service was asked
  };
  const Case cases[] = {
      {"plain speech", "", false, "Good morning.", false},
      {"translation", "de", false, "[de] Good morning.", true},
      {"explanation of the selection", "", true, "Explained: Good morning.", true},
  };
  auto editor = os::Desktop::instance().applications().launch({.name = "TextEdit", .bundle_id = "com.apple.TextEdit"});
  os::Desktop::instance().applications().bring_to_front(editor);
  // The range {0, 13} selects all 13 characters of the text, for the case that explains the
  // selection.
  editor.focus_text_field("Good morning.", {0, 13});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Both services are reset in each case, so calls()[0] and the explain request list belong to
    // that case alone.
    ASSERT_TRUE(backend().reset());
    ASSERT_TRUE(synthesis().reset());
    ASSERT_TRUE(synthesis().script_calls(json::array({short_speech()})));
    forget_events();
    // The translation case shows that a non-empty target language sends even plain speech through
    // the explain service.
    settings().set("behavior.quick_summarize.explainTargetLanguage", std::string(c.target_language));
    if (c.from_selection) {
      feature().summarize_and_speak();
    } else {
      ASSERT_TRUE(feature().speak_text("Good morning."));
    }
    ASSERT_TRUE(wait_for_outcomes(1));
    EXPECT_EQ(outcomes()[0]["success"], true);
    ASSERT_EQ(synthesis().calls().size(), 1u);
    EXPECT_EQ(synthesis().calls()[0]["text"], c.expected);
    EXPECT_EQ(!backend().requests("/v1/tts/explain").empty(), c.explained);
  }
}

// However the address of the service ends, the reservation, the explain
// call, the usage report and the preview token all reach their own paths.
TEST_F(SpeakFeature, EveryServiceCallJoinsItsPathToTheSameBase) {
  struct Case {
    const char* name;
    std::string setting;
    std::string environment;
  };
  const Case cases[] = {
      {"environment ending in a slash", "", base_url() + "/"},
      {"setting with blanks and slashes", " " + base_url() + "/// ", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(backend().reset());
    ASSERT_TRUE(synthesis().reset());
    ASSERT_TRUE(synthesis().script_calls(json::array({short_speech(), short_speech()})));
    forget_events();
    // Each case leaves the other source empty, so the address comes from one source only. The
    // second case needs its blanks trimmed and its repeated slashes dropped before paths are
    // joined.
    settings().set("backend.ttsUrl", c.setting);
    ::setenv("TTS_SERVICE_URL", c.environment.c_str(), 1);
    // A target language is set so that the explain call is made and its path is checked as well.
    settings().set("behavior.quick_summarize.explainTargetLanguage", std::string("de"));
    ASSERT_TRUE(feature().speak_text("Good morning."));
    ASSERT_TRUE(wait_for_outcomes(1));
    // The preview takes the second scripted answer and fetches its token from its own path.
    ASSERT_TRUE(feature().speak_text_for_onboarding_preview("Hello."));
    ASSERT_TRUE(wait_for_outcomes(2));
    EXPECT_EQ(outcomes()[0]["success"], true);
    EXPECT_EQ(outcomes()[1]["success"], true);
    ASSERT_EQ(synthesis().calls().size(), 2u);
    EXPECT_EQ(synthesis().calls()[0]["text"], "[de] Good morning.");
    // Two successful outcomes but one usage report: the preview adds none.
    EXPECT_EQ(report_statuses(), (Names{"success"}));
    for (const char* path : {"/v1/tts/token", "/v1/tts/explain", "/v1/tts/preview-token"}) {
      EXPECT_FALSE(backend().requests(path).empty()) << path;
    }
  }
}

TEST_F(SpeakFeature, FailuresEndInAnErrorWithTheirReason) {
  struct Case {
    const char* name;
    bool streaming;
    json synthesis_answer;
    const char* reason;
    Names reports;
  };
  // With streaming disabled nothing reaches synthesis, so no answer is scripted and no usage
  // report is expected.
  const Case cases[] = {
      {"streaming disabled", false, nullptr, "streaming_disabled", {}},
      {"synthesis failing", true, {{"error", {{"code", "UNAVAILABLE"}, {"message", "down"}}}}, "tts_failed", {"error"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(backend().reset());
    ASSERT_TRUE(synthesis().reset());
    // The nullptr in the case table becomes a null json, meaning the case scripts nothing.
    if (!c.synthesis_answer.is_null()) {
      ASSERT_TRUE(synthesis().script_calls(json::array({c.synthesis_answer})));
    }
    forget_events();
    feature().set_streaming_enabled(c.streaming);
    ASSERT_TRUE(feature().speak_text("Hello."));
    ASSERT_TRUE(wait_for_outcomes(1));
    const json outcome = outcomes()[0];
    EXPECT_EQ(outcome["success"], false);
    EXPECT_EQ(outcome["result"], "error");
    EXPECT_EQ(outcome["reason_code"], c.reason);
    const Names names = event_names();
    ASSERT_GE(names.size(), 2u);
    // The error state is the second-to-last event, just before the final one.
    EXPECT_EQ(names[names.size() - 2], "OVERLAY_STATE:error");
    EXPECT_EQ(report_statuses(), c.reports);
  }
}

TEST_F(SpeakFeature, InvalidUtf8IsSpokenWithReplacementCharacters) {
  ASSERT_TRUE(synthesis().script_calls(json::array({short_speech()})));
  ASSERT_TRUE(feature().speak_text("caf\xC3 ok\xFF"));
  ASSERT_TRUE(wait_for_outcomes(1));
  EXPECT_EQ(outcomes()[0]["success"], true);
  ASSERT_EQ(synthesis().calls().size(), 1u);
  // Each of the two invalid sequences reaches the service as the same three bytes, so the request
  // text the service parses is valid UTF-8.
  EXPECT_EQ(synthesis().calls()[0]["text"], "caf\xEF\xBF\xBD ok\xEF\xBF\xBD");
}

TEST_F(SpeakFeature, NoSelectionReportsItAndStartsNothing) {
  // With nothing in front there is no selection to read.
  os::Desktop::instance().applications().bring_nothing_to_front();
  feature().speak_selected_text();
  EXPECT_EQ(event_names(), (Names{"OVERLAY_STATE:error", "ACTION_COMPLETE"}));
  const json outcome = outcomes()[0];
  EXPECT_EQ(outcome["reason_code"], "selection_missing");
  EXPECT_EQ(outcome["message"], "Select text first");
  // The refusal comes before any work starts, so its outcome reports zero time and no token is
  // requested.
  EXPECT_EQ(outcome["total_ms"], 0);
  EXPECT_TRUE(backend().requests("/v1/tts/token").empty());
}

TEST(TextToSpeechFeature, DestructionStopsAndJoinsThePlaybackThread) {
  ondrix::test::ControllerEnvironment environment;
  ondrix::test::TempHome home;
  os::Desktop::instance().reset();
  // Settings come from the defaults under the source tree plus a user file in a temporary home.
  zunt::mac::SettingsStore settings(std::string(ONDRIX_SOURCE_DIR) + "/_shared/frontend/native/config/defaults.json",
                                    (home.path() / "user_config.json").string());
  settings.load();
  zunt::mac::HttpClient http;
  zunt::mac::KeychainStore keychain{"Ondrix Speech Test"};
  zunt::mac::EntitlementsClient entitlements{settings, keychain, http};
  zunt::mac::SelectionService selection;

  // Threads are counted before construction. Building the feature starts exactly one thread, and
  // destroying it must leave none behind, so the destructor stops and joins that thread.
  const std::size_t before = ondrix::test::thread_count();
  auto feature = std::make_unique<zunt::mac::TextToSpeechFeature>(settings, entitlements, http, selection);
  EXPECT_EQ(ondrix::test::thread_count(), before + 1);
  feature.reset();
  EXPECT_EQ(ondrix::test::thread_count(), before);
}

}  // namespace
