// A dictation records the virtual microphone: what the overlay is told while
// it records, and the WAV recording of what was captured, from devices of
// different formats.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>

#include "common/captured_output.h"
#include "common/stalled_port.h"
#include "os/virtual/microphone_source.h"
#include "features/voice_to_text/streaming_state.h"
#include "tests/features/dictation_fixture.h"

namespace {

using namespace std::chrono_literals;
using json = nlohmann::json;
using os::virtual_desktop::MicrophoneDevice;
using os::virtual_desktop::MicrophoneSource;

// A 16 kHz mono 16-bit WAV as the recorder writes it.
struct Recording {
  uint16_t channels = 0;
  uint32_t sample_rate = 0;
  uint16_t bits = 0;
  std::vector<int16_t> samples;
};

Recording read_recording(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  const std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  Recording r;
  if (bytes.size() < 44 || std::memcmp(bytes.data(), "RIFF", 4) != 0 || std::memcmp(bytes.data() + 8, "WAVE", 4) != 0) {
    return r;
  }
  std::memcpy(&r.channels, bytes.data() + 22, 2);
  std::memcpy(&r.sample_rate, bytes.data() + 24, 4);
  std::memcpy(&r.bits, bytes.data() + 34, 2);
  uint32_t data_size = 0;
  std::memcpy(&data_size, bytes.data() + 40, 4);
  if (data_size != bytes.size() - 44) return Recording{};
  r.samples.resize(data_size / 2);
  std::memcpy(r.samples.data(), bytes.data() + 44, r.samples.size() * 2);
  return r;
}

// The stretch of the recording where the signal stands clearly above the
// silence around it.
std::pair<size_t, size_t> audible_span(const std::vector<int16_t>& samples) {
  size_t first = samples.size(), last = 0;
  for (size_t i = 0; i < samples.size(); ++i) {
    if (std::abs(samples[i]) > 1000) {
      first = std::min(first, i);
      last = i;
    }
  }
  return {first, last};
}

// Frequency by counting rising zero crossings over the audible span.
double measured_frequency(const std::vector<int16_t>& samples, size_t first, size_t last, double rate) {
  int crossings = 0;
  size_t first_crossing = 0, last_crossing = 0;
  for (size_t i = first + 1; i <= last; ++i) {
    if (samples[i - 1] < 0 && samples[i] >= 0) {
      if (crossings == 0) first_crossing = i;
      last_crossing = i;
      ++crossings;
    }
  }
  if (crossings < 2) return 0;
  return (crossings - 1) * rate / static_cast<double>(last_crossing - first_crossing);
}

class DictationCaptureTest : public ondrix::test::DictationTest {
 protected:
  // A backend that takes the token request and never answers: the
  // dictation records while its connect waits.
  ondrix::test::StalledPort stalled_backend_;
};

TEST_F(DictationCaptureTest, ToneReportsStatesLevelEveryTenthOfASecondAndWholeSeconds) {
  auto& dictation = make_feature(stalled_backend_.url());
  microphone().play(MicrophoneSource::tone(440, 0.2, 3s));
  ASSERT_TRUE(dictation.start());
  EXPECT_TRUE(dictation.is_recording());
  // The timer has passed one whole second and the meter has been read a
  // dozen times.
  ASSERT_TRUE(messages().wait_for([](const std::vector<json>& all) {
    int levels = 0;
    bool second = false;
    for (const auto& m : all) {
      levels += m["type"] == "OVERLAY_AUDIO_LEVEL" ? 1 : 0;
      second = second || (m["type"] == "OVERLAY_TIMER" && m["payload"]["seconds"] == 1);
    }
    return second && levels >= 12;
  }));
  ASSERT_TRUE(dictation.stop());
  finish_background_work();

  // The connection never opened: that is what the stop reports.
  EXPECT_EQ(messages().recording_states(),
            (std::vector<std::string>{"initializing", "recording", "processing", "error", "idle"}));
  std::vector<std::string> overlay;
  for (const auto& p : messages().payloads("OVERLAY_STATE")) overlay.push_back(p["state"]);
  EXPECT_EQ(overlay, (std::vector<std::string>{"initializing", "recording", "processing", "error", "idle"}));

  // A sine of peak 0.2 has an RMS of 0.2/sqrt(2); the meter shows three
  // times the RMS.
  const double expected = 3 * 0.2 / std::sqrt(2.0);
  const auto levels = messages().payloads("OVERLAY_AUDIO_LEVEL");
  ASSERT_GE(levels.size(), 12u);
  // The first comes from the meter's reset, the next before audio arrives.
  int at_tone_level = 0;
  for (const auto& p : levels) at_tone_level += std::abs(p["level"].get<double>() - expected) < 0.02 ? 1 : 0;
  EXPECT_GE(at_tone_level, static_cast<int>(levels.size()) - 4);

  // The timer goes 0 (reset), then each whole second once, then 0 again
  // when the meter stops.
  std::vector<int> seconds;
  for (const auto& p : messages().payloads("OVERLAY_TIMER")) seconds.push_back(p["seconds"]);
  ASSERT_GE(seconds.size(), 4u);
  EXPECT_EQ(seconds.front(), 0);
  EXPECT_EQ(seconds.back(), 0);
  for (size_t i = 2; i + 1 < seconds.size(); ++i) EXPECT_EQ(seconds[i], seconds[i - 1] + 1);
}

class DictationRecordingFormats : public DictationCaptureTest,
                                  public testing::WithParamInterface<std::pair<const char*, os::AudioFormat>> {};

TEST_P(DictationRecordingFormats, TwoSecondToneIsRecordedAs16kMonoAtItsPitch) {
  const os::AudioFormat format = GetParam().second;
  microphone().set_format(format);
  microphone().set_pace(MicrophoneDevice::Pace::free_running);
  // Free-running, the two seconds pass in a blink: toggled, no stop is too
  // short.
  auto& dictation =
      make_feature(stalled_backend_.url(), {{"behavior", {{"voice_to_text", {{"recordingMode", "toggle"}}}}}});
  microphone().play(MicrophoneSource::sequence({MicrophoneSource::tone(440, 0.5, 2s), MicrophoneSource::silence(200ms)}));
  ASSERT_TRUE(dictation.start());
  ASSERT_TRUE(microphone().wait_until_played(20s));
  ASSERT_TRUE(dictation.stop());
  finish_background_work();

  const auto files = recordings();
  ASSERT_EQ(files.size(), 1u);
  const std::string name = files[0].filename().string();
  EXPECT_EQ(name.rfind("zunt_recording_", 0), 0u) << name;
  const Recording r = read_recording(files[0]);
  EXPECT_EQ(r.channels, 1);
  EXPECT_EQ(r.sample_rate, 16000u);
  EXPECT_EQ(r.bits, 16);
  const auto [first, last] = audible_span(r.samples);
  ASSERT_LT(first, last);
  // One tap buffer of the device, in output samples.
  const double buffer = 512.0 * 16000.0 / format.sample_rate;
  EXPECT_NEAR(static_cast<double>(last - first + 1), 32000.0, buffer);
  EXPECT_NEAR(measured_frequency(r.samples, first, last, 16000), 440.0, 440.0 * 0.02);
}

INSTANTIATE_TEST_SUITE_P(
    Devices, DictationRecordingFormats,
    testing::Values(std::make_pair("Float48kMono", os::AudioFormat{48000, 1, os::PcmSampleType::float32}),
                    std::make_pair("Float44k1Stereo", os::AudioFormat{44100, 2, os::PcmSampleType::float32}),
                    std::make_pair("Int16At16kMono", os::AudioFormat{16000, 1, os::PcmSampleType::int16})),
    [](const auto& info) { return std::string(info.param.first); });

TEST_F(DictationCaptureTest, FortySecondsBeforeTheSocketKeepOneMebibyteForItAndAllInTheRecording) {
  // 16 kHz 16-bit audio passes unconverted: 32,000 bytes a second.
  microphone().set_format({16000, 1, os::PcmSampleType::int16});
  microphone().set_pace(MicrophoneDevice::Pace::free_running);
  // Toggled: the forty free-running seconds pass in a blink, too short for
  // a hold.
  auto& dictation =
      make_feature(stalled_backend_.url(), {{"behavior", {{"voice_to_text", {{"recordingMode", "toggle"}}}}}});
  microphone().play(MicrophoneSource::tone(300, 0.3, 40s));
  ASSERT_TRUE(dictation.start());
  ASSERT_TRUE(microphone().wait_until_played(20s));
  EXPECT_EQ(dictation.pre_session_audio_bytes_pending(), 1048576u);
  ASSERT_TRUE(dictation.stop());
  finish_background_work();
  const auto files = recordings();
  ASSERT_EQ(files.size(), 1u);
  const Recording r = read_recording(files[0]);
  const auto [first, last] = audible_span(r.samples);
  // The sine starts at zero, so the first audible sample is the second.
  EXPECT_LE(first, 1u);
  EXPECT_EQ(last + 1, 40u * 16000u);
}

TEST(StreamingStateBuffers, RecordingKeepsOneHundredMebibytesAndTheSocketOne) {
  zunt::mac::VoiceToTextStreamingState state(false);
  const std::vector<uint8_t> chunk(1000000, 0x11);
  for (int i = 0; i < 110; ++i) {
    zunt::mac::vtt_detail::append_to_recording(state, chunk);
    zunt::mac::vtt_detail::hold_for_socket(state, chunk);
  }
  EXPECT_EQ(state.recorded_pcm.size(), 104857600u);
  EXPECT_EQ(state.pre_session_bytes.load(), 1048576u);
  // The chunk that crosses the bound is cut, the ones after it dropped.
  ASSERT_EQ(state.pre_session_chunks.size(), 2u);
  EXPECT_EQ(state.pre_session_chunks[1].size(), 48576u);
}

TEST_F(DictationCaptureTest, NoStorageRecordingWritesNoFile) {
  auto& dictation = make_feature(stalled_backend_.url(), {{"privacy", {{"noStorage", true}}}});
  microphone().set_pace(MicrophoneDevice::Pace::free_running);
  microphone().play(MicrophoneSource::tone(440, 0.3, 500ms));
  ASSERT_TRUE(dictation.start());
  ASSERT_TRUE(microphone().wait_until_played(20s));
  EXPECT_GT(dictation.pre_session_audio_bytes_pending(), 0u);
  ASSERT_TRUE(dictation.stop());
  EXPECT_TRUE(recordings().empty());
}

TEST_F(DictationCaptureTest, KeptSessionIsReusedInItsLanguageAndClosedForAnother) {
  auto& dictation = make_feature(stalled_backend_.url());
  ASSERT_TRUE(dictation.start());
  ASSERT_TRUE(dictation.stop());
  EXPECT_EQ(microphone().open_input_count(), 0u) << "the microphone is released between dictations";

  // Kept, but never connected: reused, and closed at its stop since it
  // must reconnect.
  ondrix::test::CapturedOutput captured;
  ASSERT_TRUE(dictation.start());
  EXPECT_EQ(microphone().open_input_count(), 1u);
  ASSERT_TRUE(dictation.stop());
  std::string log = captured.take();
  EXPECT_NE(log.find("[STT_DIAG] session_reuse_reconnect\n"), std::string::npos) << log;

  ASSERT_TRUE(dictation.start());
  ASSERT_TRUE(dictation.stop());
  log = captured.take();
  EXPECT_EQ(log.find("session_reuse"), std::string::npos) << log;

  // A recording in a fixed language does not take the session of another.
  settings().set_json("behavior.voice_to_text.languages", json::array({"de"}));
  ASSERT_TRUE(dictation.start());
  ASSERT_TRUE(dictation.stop());
  log = captured.stop();
  EXPECT_NE(log.find("[STT_DIAG] session_reuse_skip reason=language_mismatch idle_s="), std::string::npos) << log;
}

}  // namespace
