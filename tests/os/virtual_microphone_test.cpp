// The virtual microphone heard through os/audio_engine.h: buffers in the
// device's format, what the script plays (tones, WAV files, sequences),
// its pace, and the ways starting can fail.

#include <gtest/gtest.h>

#include <chrono>

#include "common/temp_home.h"
#include "os/audio_engine.h"
#include "os/virtual/desktop.h"
#include "tests/os/microphone_test_support.h"

namespace {

using namespace std::chrono_literals;
using ondrix::test::measured_frequency;
using ondrix::test::peak;
using ondrix::test::TapRecording;
using os::AudioFormat;
using os::PcmSampleType;
using os::virtual_desktop::MicrophoneDevice;
using os::virtual_desktop::MicrophoneSource;

// Each tap call carries this many frames; at the 48,000 Hz rate most tests assume, one buffer
// lasts 512 / 48000 ≈ 10.7 ms.
constexpr uint32_t kFrames = 512;

// Every test starts and ends with a reset desktop, so a format, pace, hook or scripted failure set
// by one test cannot reach the next.
class VirtualMicrophone : public ::testing::Test {
 protected:
  void SetUp() override { os::Desktop::instance().reset(); }
  void TearDown() override {
    // The engine goes first: once its destruction returns its tap no longer runs, so nothing
    // writes into `heard` or reads the device while the desktop is reset.
    engine.reset();
    os::Desktop::instance().reset();
  }

  // Taps the device in its current format and starts.
  void listen() {
    // The tap must name the device's current format exactly and bus 0, or it is refused. An ASSERT
    // here ends only this helper, not the calling test, so callers go on even after a failure.
    ASSERT_TRUE(engine->install_input_tap(0, kFrames, engine->input_format(0), heard.tap()));
    ASSERT_TRUE(engine->start());
  }
  // Plays `source` free-running to a tap until it was all heard; what the
  // tap heard on its first channel, silence after the source included.
  const std::vector<float>& hear_all_of(const MicrophoneSource& source) {
    // Free-running, a five-second source is delivered without taking five seconds.
    microphone.set_pace(MicrophoneDevice::Pace::free_running);
    // Playing before listening makes the source's first sample the first one the tap hears, so
    // tests can measure from index 0.
    microphone.play(source);
    listen();
    EXPECT_TRUE(microphone.wait_until_played(30s));
    // `heard` is read only after this, since the tap never runs once stop returned.
    engine->stop();
    // If the tap never ran there are no channels to take a first one from; a static empty vector
    // keeps the returned reference valid.
    static const std::vector<float> nothing;
    return heard.channels.empty() ? nothing : heard.mono();
  }

  MicrophoneDevice& microphone = os::Desktop::instance().microphone();
  // Held by pointer so that TearDown can destroy the engine before the desktop is reset.
  std::unique_ptr<os::AudioEngine> engine = std::make_unique<os::AudioEngine>();
  TapRecording heard;  // read once the engine stopped
};

class VirtualMicrophoneFormats : public VirtualMicrophone, public ::testing::WithParamInterface<AudioFormat> {};

// Four buffers of 512 frames, 2,048 in all, counted from zero after SetUp's reset. Every buffer
// must then have exactly the tap's frame count and the device's format, and the recording one
// channel per device channel.
TEST_P(VirtualMicrophoneFormats, BuffersHaveTheTapsFrameCountInTheDeviceFormat) {
  microphone.set_format(GetParam());
  EXPECT_EQ(engine->input_format(0), GetParam());
  listen();
  ASSERT_TRUE(microphone.wait_for_frames_delivered(4 * kFrames, 10s));
  engine->stop();

  ASSERT_GE(heard.buffer_frames.size(), 4u);
  for (std::size_t i = 0; i < heard.buffer_frames.size(); ++i) {
    EXPECT_EQ(heard.buffer_frames[i], kFrames);
    EXPECT_EQ(heard.formats[i], GetParam());
  }
  EXPECT_EQ(heard.channels.size(), GetParam().channels);
}

TEST_P(VirtualMicrophoneFormats, AToneIsASineAtItsFrequencyAndLevelOnEveryChannel) {
  const AudioFormat format = GetParam();
  microphone.set_format(format);
  const auto& mono = hear_all_of(MicrophoneSource::tone(440, 0.5, 1s));

  // A one-second tone lasts as many frames as the rate, for example 44,100 at 44,100 Hz.
  const auto tone_frames = static_cast<std::size_t>(format.sample_rate);
  ASSERT_GT(mono.size(), tone_frames);
  // A tolerance of 0.001 also covers the int16 case, whose steps are 1/32768.
  EXPECT_NEAR(peak(mono, 0, tone_frames), 0.5, 0.001);
  EXPECT_NEAR(measured_frequency(mono, 0, tone_frames, format.sample_rate), 440, 2);
  // The ASSERT above guarantees at least one frame after the tone for this check to cover.
  EXPECT_EQ(peak(mono, tone_frames, mono.size()), 0.0f) << "silence once the tone ends";
  // Every channel carries the same samples as the first.
  for (const auto& channel : heard.channels) EXPECT_EQ(channel, mono);
}

INSTANTIATE_TEST_SUITE_P(VirtualMicrophone, VirtualMicrophoneFormats,
                         ::testing::Values(AudioFormat{48000, 1, PcmSampleType::float32},
                                           AudioFormat{44100, 2, PcmSampleType::float32},
                                           AudioFormat{16000, 1, PcmSampleType::int16}),
                         [](const auto& info) {
                           // The name, for example 44100Hz_2ch_float32, keeps to the letters,
                           // digits and underscores that gtest allows in parameter names.
                           const AudioFormat& f = info.param;
                           return std::to_string(static_cast<int>(f.sample_rate)) + "Hz_" +
                                  std::to_string(f.channels) + "ch_" +
                                  (f.sample_type == PcmSampleType::float32 ? "float32" : "int16");
                         });

TEST_F(VirtualMicrophone, AWavFilePlaysAtTheDeviceRateForItsDuration) {
  // Half a second of 1 kHz at a quarter of full scale, 22,050 Hz 16-bit mono.
  std::vector<int16_t> samples(11025);
  for (std::size_t i = 0; i < samples.size(); ++i) {
    // 0.25 × 32767 rounds to about 8192, which reads back as roughly 0.25. That is why the peak
    // check below allows 0.005.
    samples[i] = static_cast<int16_t>(std::lround(0.25 * 32767 * std::sin(2 * M_PI * 1000 * i / 22050.0)));
  }
  ondrix::test::TempDir dir;
  const auto path = dir.path() / "speech.wav";
  ondrix::test::write_text(
      path, ondrix::test::wav_file({ondrix::test::wav_chunk("fmt ", ondrix::test::wav_format(1, 1, 22050, 16)),
                                    ondrix::test::wav_chunk("data", ondrix::test::int16_samples(samples))}));
  const auto source = MicrophoneSource::wav_file(path);
  ASSERT_TRUE(source.has_value());
  // 11,025 samples at 22,050 Hz is exactly half a second.
  EXPECT_EQ(source->duration(), 500ms);
  // A file that does not exist gives an empty optional rather than a source.
  EXPECT_FALSE(MicrophoneSource::wav_file(dir.path() / "missing.wav").has_value());

  const auto& mono = hear_all_of(*source);
  // Half a second at the device's 48,000 Hz is 24,000 frames, so the 22,050 Hz file must have been
  // converted to the device rate rather than played sample for sample.
  ASSERT_GT(mono.size(), 24000u);
  EXPECT_NEAR(peak(mono, 0, 24000), 0.25, 0.005);
  EXPECT_NEAR(measured_frequency(mono, 0, 24000, 48000), 1000, 4);
  // Sound in the last 100 frames shows that the conversion did not cut the recording short.
  EXPECT_GT(peak(mono, 23900, 24000), 0.0f) << "the recording lasts to its end";
  EXPECT_EQ(peak(mono, 24000, mono.size()), 0.0f);
}

TEST_F(VirtualMicrophone, ASequencePlaysItsPartsInOrderThenSilence) {
  const auto source = MicrophoneSource::sequence({MicrophoneSource::tone(1000, 0.5, 100ms),
                                                  MicrophoneSource::silence(50ms),
                                                  MicrophoneSource::tone(2000, 0.25, 100ms)});
  // 100 + 50 + 100 ms. At 48,000 Hz the parts span frames 0–4800, 4800–7200 and 7200–12000.
  EXPECT_EQ(source.duration(), 250ms);
  const auto& mono = hear_all_of(source);
  ASSERT_GT(mono.size(), 12000u);
  EXPECT_NEAR(peak(mono, 0, 4800), 0.5, 0.001);
  EXPECT_EQ(peak(mono, 4800, 7200), 0.0f);
  EXPECT_EQ(mono[7200], 0.0f) << "each tone starts at phase zero";
  // One sample into the second tone: sin(2π·2000/48000) scaled by 0.25. The second tone does not
  // continue the first tone's phase.
  EXPECT_FLOAT_EQ(mono[7201], static_cast<float>(0.25 * std::sin(2 * M_PI * 2000 / 48000)));
  EXPECT_NEAR(peak(mono, 7200, 12000), 0.25, 0.001);
  EXPECT_EQ(peak(mono, 12000, mono.size()), 0.0f);
}

TEST_F(VirtualMicrophone, PlayingWhileRunningStartsAtTheNextBuffer) {
  // Nothing is playing yet, so the device delivers silence, at the default pace.
  listen();
  ASSERT_TRUE(microphone.wait_for_frames_delivered(3 * kFrames, 10s));
  EXPECT_TRUE(microphone.finished_playing()) << "nothing to play";
  microphone.play(MicrophoneSource::tone(1000, 0.5, 50ms));
  EXPECT_FALSE(microphone.finished_playing());
  ASSERT_TRUE(microphone.wait_until_played(10s));
  engine->stop();

  const auto& mono = heard.mono();
  std::size_t start = 0;
  while (start < mono.size() && mono[start] == 0.0f) ++start;
  // The tone's first sample is sin 0 = 0, so the first nonzero sample lies one past a buffer
  // boundary. For example, 2561 − 2561 % 512 = 2560. If nothing was heard, start ends at
  // mono.size() and the size check below fails.
  start -= start % kFrames;  // the tone's first sample is zero
  // Three buffers had already been delivered before play was called.
  ASSERT_GE(start, 3 * kFrames);
  // 50 ms at 48,000 Hz is 2,400 frames.
  ASSERT_GE(mono.size(), start + 2400);
  EXPECT_FLOAT_EQ(mono[start + 1], static_cast<float>(0.5 * std::sin(2 * M_PI * 1000 / 48000)));
  EXPECT_NEAR(peak(mono, start, start + 2400), 0.5, 0.001);
  EXPECT_EQ(peak(mono, start + 2400, mono.size()), 0.0f);
}

// Pacing shown without timing anything's speed: a real-time device cannot
// have delivered 300 ms of sound in much less than 300 ms.
TEST_F(VirtualMicrophone, RealTimePaceTakesTheSourcesOwnTime) {
  microphone.play(MicrophoneSource::tone(440, 0.5, 300ms));
  const auto began = std::chrono::steady_clock::now();
  listen();
  ASSERT_TRUE(microphone.wait_until_played(10s));
  const auto took = std::chrono::steady_clock::now() - began;
  // 1,000,000 × 512 / 48000 = 10,666 µs of slack, about one buffer's length.
  EXPECT_GE(took, 300ms - std::chrono::microseconds(1'000'000 * kFrames / 48000));
  // 300 ms at 48,000 Hz.
  EXPECT_GE(microphone.frames_delivered(), 14400u);
}

TEST_F(VirtualMicrophone, FreeRunningDeliversALongSourceWithoutWaitingForIt) {
  const auto& mono = hear_all_of(MicrophoneSource::tone(440, 0.5, 5s));
  // Five seconds at 48,000 Hz is 240,000 frames; the peak is checked in the last 5,000 of them.
  ASSERT_GE(mono.size(), 240000u);
  EXPECT_NEAR(peak(mono, 235000, 240000), 0.5, 0.001);
  EXPECT_EQ(peak(mono, 240000, mono.size()), 0.0f);
  // The tap was installed before start, so every delivered frame reached it.
  EXPECT_EQ(microphone.frames_delivered(), mono.size());
}

TEST_F(VirtualMicrophone, StartFailsAsScripted) {
  struct Case {
    const char* name;
    bool device_present;
    std::optional<std::string> failure;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"no device", false, std::nullopt, "No audio input device is connected."},
      {"scripted", true, "The input is in use by another application.",
       "The input is in use by another application."},
      {"no device and scripted", false, "The input is in use.", "No audio input device is connected."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    microphone.set_input_device_present(c.device_present);
    microphone.set_start_failure(c.failure);
    os::AudioEngine failing;
    std::string error;
    EXPECT_FALSE(failing.start(&error));
    EXPECT_EQ(error, c.error);
    EXPECT_FALSE(failing.is_running());
    // A failed start leaves no input session behind.
    EXPECT_TRUE(microphone.input_sessions().empty());
  }
  // Restoring both settings lets a start succeed again.
  microphone.set_input_device_present(true);
  microphone.set_start_failure(std::nullopt);
  EXPECT_TRUE(engine->start());
}

TEST_F(VirtualMicrophone, ATapTakesOnlyTheDevicesFormatOnBusZero) {
  const AudioFormat format = engine->input_format(0);
  const auto ignore = [](const os::AudioBuffer&) {};
  struct Case {
    const char* name;
    int bus;
    uint32_t frames;
    AudioFormat format;
  };
  const std::vector<Case> refused = {
      {"bus 1", 1, kFrames, format},
      {"no format", 0, kFrames, AudioFormat{}},
      {"another rate", 0, kFrames, AudioFormat{44100, 1, PcmSampleType::float32}},
      {"another channel count", 0, kFrames, AudioFormat{48000, 2, PcmSampleType::float32}},
      {"another sample type", 0, kFrames, AudioFormat{48000, 1, PcmSampleType::int16}},
      {"empty buffers", 0, 0, format},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(engine->install_input_tap(c.bus, c.frames, c.format, ignore));
  }
  // A null callback is refused even with an acceptable format.
  EXPECT_FALSE(engine->install_input_tap(0, kFrames, format, nullptr));
  EXPECT_TRUE(engine->install_input_tap(0, kFrames, format, ignore));
  EXPECT_FALSE(engine->install_input_tap(0, kFrames, format, ignore)) << "one tap per bus";
}

// Free-running with a 100 ms tone, 4,800 frames.
TEST_F(VirtualMicrophone, ATapInstalledOnARunningEngineHearsFromThen) {
  microphone.set_pace(MicrophoneDevice::Pace::free_running);
  microphone.play(MicrophoneSource::tone(440, 0.5, 100ms));
  ASSERT_TRUE(engine->start());
  ASSERT_TRUE(engine->install_input_tap(0, kFrames, engine->input_format(0), heard.tap()));
  ASSERT_TRUE(microphone.wait_until_played(10s));
  // After removal the engine keeps running, and the tap no longer runs once this returns, so
  // `heard` can be read below.
  engine->remove_input_tap(0);
  EXPECT_TRUE(engine->is_running());

  EXPECT_NEAR(peak(heard.mono(), 0, 4800), 0.5, 0.001);
  // The session was opened by start while no tap was installed.
  EXPECT_EQ(microphone.input_sessions().at(0).tap_buffer_frames, 0u) << "the tap came after the start";
}

TEST_F(VirtualMicrophone, ResetRestoresTheDefaults) {
  std::thread::id hook_ran_on;
  // Every setting that reset must undo is changed here: the format, the pace, the hook, something
  // left to play and a scripted failure.
  microphone.set_format(AudioFormat{16000, 1, PcmSampleType::int16});
  microphone.set_pace(MicrophoneDevice::Pace::free_running);
  microphone.set_before_open([&] { hook_ran_on = std::this_thread::get_id(); });
  microphone.play(MicrophoneSource::tone(440, 0.5, 100ms));
  listen();
  ASSERT_TRUE(microphone.wait_until_played(10s));
  engine->stop();
  microphone.play(MicrophoneSource::tone(440, 0.5, 100ms));
  microphone.set_start_failure("The input is in use.");

  microphone.reset();
  EXPECT_EQ(microphone.input_format(), MicrophoneDevice::kDefaultFormat);
  EXPECT_EQ(microphone.frames_delivered(), 0u);
  EXPECT_TRUE(microphone.finished_playing()) << "nothing plays";
  // Cleared, so that any later value could come only from a hook that survived the reset.
  hook_ran_on = {};
  os::AudioEngine fresh;
  // This succeeds although a start failure was scripted before the reset.
  EXPECT_TRUE(fresh.start());
  EXPECT_EQ(hook_ran_on, std::thread::id{});
}

}  // namespace
