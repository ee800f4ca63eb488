#pragma once
// A dictation feature streaming to the stand-ins over loopback: the backend
// issues the realtime tokens, and the realtime stand-in, trusting the same
// key, recognises the speech it is sent. ONDRIX_STT_REALTIME_URL points the
// feature at it for the test's duration.

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "common/accounts_peer.h"
#include "common/realtime_stt_peer.h"
#include "common/spoken_phrase.h"
#include "os/base64.h"
#include "os/virtual/microphone_source.h"
#include "tests/features/dictation_fixture.h"

namespace ondrix::test {

class RealtimeDictationTest : public DictationTest {
 protected:
  static inline const std::vector<std::string> kPhrases = {"Dear team,", "the build is green.",
                                                           "send the report tomorrow"};

  RealtimeDictationTest() : options_(shared_key()), backend(options_), realtime(options_) {}

  void SetUp() override {
    DictationTest::SetUp();
    ASSERT_TRUE(backend.ok()) << backend.process().ready().dump();
    ASSERT_TRUE(realtime.ok()) << realtime.process().ready().dump();
    ::setenv("ONDRIX_STT_REALTIME_URL", realtime.base_url().c_str(), 1);
    ASSERT_TRUE(realtime.set_phrases(kPhrases));
  }
  void TearDown() override {
    DictationTest::TearDown();
    ::unsetenv("ONDRIX_STT_REALTIME_URL");
  }

  // A feature signed in with an account token of the backend.
  zunt::mac::VoiceToTextFeature& make_streaming_feature(nlohmann::json settings = nlohmann::json::object()) {
    return make_feature(backend.base_url(), std::move(settings), /*signed_in=*/true, backend.token());
  }

  // The spoken phrase as the virtual microphone plays it.
  os::virtual_desktop::MicrophoneSource spoken(const std::string& phrase) {
    const auto path = recordings_folder() / "spoken.wav.source";
    std::string error;
    EXPECT_TRUE(write_spoken_wav(phrase, path, &error)) << error;
    auto source = os::virtual_desktop::MicrophoneSource::wav_file(path);
    EXPECT_TRUE(source.has_value());
    return source ? *source : os::virtual_desktop::MicrophoneSource::silence({});
  }

  // The samples of the one recording the backend has been sent with a
  // report (waiting for it); empty when there is none or its WAV file is
  // not valid.
  std::string recorded_pcm() {
    if (!backend.wait_for_requests(1, "/v1/transcription/complete")) return {};
    const auto reports = backend.reports();
    if (reports.size() != 1 || !reports[0]["audio"].is_object()) return {};
    const auto& audio = reports[0]["audio"];
    if (audio["wav"]["valid"] != true) return {};
    const auto wav = os::base64_decode(audio["data_base64"].get<std::string>());
    return wav && wav->size() >= 44 ? wav->substr(44) : std::string();
  }

  // The overlay's live text, in order.
  std::vector<std::string> overlay_texts() {
    std::vector<std::string> texts;
    for (const auto& p : messages().payloads("OVERLAY_TRANSCRIPT")) texts.push_back(p.value("text", ""));
    return texts;
  }

 private:
  static PeerOptions shared_key() {
    PeerOptions options;
    options.token_key = random_token_key();
    return options;
  }

  PeerOptions options_;

 protected:
  AccountsPeer backend;
  RealtimeSttPeer realtime;
};

}  // namespace ondrix::test
