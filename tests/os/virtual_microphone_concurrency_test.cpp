// The audio engine's feeder thread against its owner: the tap never runs
// once stop, remove_input_tap or destruction returned; starting runs the
// device's before-open hook on the starting thread; engines listening at
// once each hear the whole source.

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <thread>

#include "os/audio_engine.h"
#include "os/virtual/desktop.h"
#include "tests/os/microphone_test_support.h"

namespace {

using namespace std::chrono_literals;
using ondrix::test::peak;
using os::virtual_desktop::MicrophoneDevice;
using os::virtual_desktop::MicrophoneSource;

constexpr uint32_t kFrames = 512;

class VirtualMicrophoneConcurrency : public ::testing::Test {
 protected:
  void SetUp() override { os::Desktop::instance().reset(); }
  void TearDown() override { os::Desktop::instance().reset(); }
  MicrophoneDevice& microphone = os::Desktop::instance().microphone();
};

enum class Ending { stop, remove_tap, destroy };

class TapEnding : public VirtualMicrophoneConcurrency, public ::testing::WithParamInterface<Ending> {};

// The tap writes into memory that nothing but that guarantee protects, and
// the test writes it, then frees it, as soon as the call returns: a late
// tap call is a data race (or a use after free) for the sanitizers to see.
TEST_P(TapEnding, TheTapNeverRunsAfterTheCallReturns) {
  microphone.set_pace(MicrophoneDevice::Pace::free_running);
  for (int round = 0; round < 20; ++round) {
    SCOPED_TRACE(round);
    microphone.play(MicrophoneSource::tone(440, 0.5, 5s));  // keeps the tap busy
    auto calls = std::make_unique<std::vector<uint32_t>>();
    auto engine = std::make_unique<os::AudioEngine>();
    ASSERT_TRUE(engine->install_input_tap(0, kFrames, engine->input_format(0),
                                          [&calls](const os::AudioBuffer& buffer) { calls->push_back(buffer.frames); }));
    ASSERT_TRUE(engine->start());
    ASSERT_TRUE(microphone.wait_for_frames_delivered(microphone.frames_delivered() + 4 * kFrames, 10s));
    switch (GetParam()) {
      case Ending::stop: engine->stop(); break;
      case Ending::remove_tap: engine->remove_input_tap(0); break;
      case Ending::destroy: engine.reset(); break;
    }
    EXPECT_GE(calls->size(), 4u);
    calls->clear();
    calls.reset();
    if (engine) {
      EXPECT_EQ(engine->is_running(), GetParam() == Ending::remove_tap);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(VirtualMicrophoneConcurrency, TapEnding,
                         ::testing::Values(Ending::stop, Ending::remove_tap, Ending::destroy),
                         [](const auto& info) {
                           switch (info.param) {
                             case Ending::stop: return "Stop";
                             case Ending::remove_tap: return "RemoveTap";
                             case Ending::destroy: return "Destroy";
                           }
                           return "";
                         });

// A real-time engine spends nearly all its time waiting for the next
// buffer's deadline; stopping must end that wait, not sit it out.
TEST_F(VirtualMicrophoneConcurrency, StopEndsTheWaitForALongBuffer) {
  os::AudioEngine engine;
  // One buffer lasts ten minutes at this size.
  ASSERT_TRUE(engine.install_input_tap(0, 48000 * 600, engine.input_format(0), [](const os::AudioBuffer&) {}));
  ASSERT_TRUE(engine.start());
  ASSERT_TRUE(microphone.wait_for_opened_inputs(1, 10s));
  engine.stop();  // the test would time out here otherwise
  EXPECT_EQ(microphone.frames_delivered(), 0u);
}

TEST_F(VirtualMicrophoneConcurrency, TheBeforeOpenHookRunsOnTheStartingThreadBeforeTheInputOpens) {
  std::thread::id hook_thread;
  std::size_t inputs_open_in_hook = 99;
  microphone.set_before_open([&] {
    hook_thread = std::this_thread::get_id();
    inputs_open_in_hook = microphone.open_input_count();
  });
  os::AudioEngine engine;
  std::thread::id starter;
  bool started = false;
  std::thread starting([&] {
    starter = std::this_thread::get_id();
    started = engine.start();
  });
  starting.join();
  EXPECT_TRUE(started);
  EXPECT_EQ(hook_thread, starter);
  EXPECT_NE(hook_thread, std::this_thread::get_id());
  EXPECT_EQ(inputs_open_in_hook, 0u);
  EXPECT_EQ(microphone.open_input_count(), 1u);
  engine.stop();
}

// An engine whose tap records under a lock, so that the test can wait
// for what it heard while it runs.
struct WaitableListener {
  os::AudioEngine engine;
  ondrix::test::TapRecording heard;  // guarded by `mutex`
  std::mutex mutex;
  std::condition_variable grew;

  bool listen() {
    return engine.install_input_tap(0, kFrames, engine.input_format(0),
                                    [this](const os::AudioBuffer& buffer) {
                                      {
                                        std::lock_guard<std::mutex> guard(mutex);
                                        heard.record(buffer);
                                      }
                                      grew.notify_all();
                                    }) &&
           engine.start();
  }
  std::size_t frames() {
    std::lock_guard<std::mutex> guard(mutex);
    return heard.buffer_frames.size() * kFrames;
  }
  bool wait_for_frames(std::size_t frames, std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> lock(mutex);
    return grew.wait_for(lock, timeout, [&] { return heard.buffer_frames.size() * kFrames >= frames; });
  }
};

// A short warm-up engine listening when dictation starts must not take
// part of the speech away from it.
TEST_F(VirtualMicrophoneConcurrency, EnginesListeningAtOnceEachHearTheWholeSource) {
  microphone.set_pace(MicrophoneDevice::Pace::free_running);
  WaitableListener warm_up;
  WaitableListener dictation;
  ASSERT_TRUE(warm_up.listen());
  ASSERT_TRUE(warm_up.wait_for_frames(2 * kFrames, 10s));
  microphone.play(MicrophoneSource::tone(440, 0.5, 1s));
  // At most what it heard before the tone: the tone ends within a second after.
  const std::size_t warm_up_before = warm_up.frames();
  ASSERT_TRUE(dictation.listen());
  ASSERT_TRUE(warm_up.wait_for_frames(warm_up_before + 48000 + kFrames, 30s));
  ASSERT_TRUE(dictation.wait_for_frames(48000, 30s));
  warm_up.engine.stop();
  dictation.engine.stop();

  for (const auto* listener : {&warm_up, &dictation}) {
    const auto& mono = listener->heard.mono();
    std::size_t start = 0;
    while (start < mono.size() && mono[start] == 0.0f) ++start;
    ASSERT_LT(start, mono.size());
    --start;  // the tone's first sample is zero
    ASSERT_GE(mono.size(), start + 48000);
    EXPECT_FLOAT_EQ(mono[start + 1], static_cast<float>(0.5 * std::sin(2 * M_PI * 440 / 48000)));
    EXPECT_NEAR(peak(mono, start, start + 48000), 0.5, 0.001);
  }
  EXPECT_TRUE(microphone.finished_playing());
}

}  // namespace
