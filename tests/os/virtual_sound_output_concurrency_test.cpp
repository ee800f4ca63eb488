// The output queue's player thread and the default-device listeners
// against their owners: the callback never runs once an immediate stop,
// dispose or destruction returned, and a listener never runs once its
// removal returned, while the script changes the default device.

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include "os/audio_output_device.h"
#include "os/audio_output_queue.h"
#include "os/virtual/desktop.h"
#include "tests/os/sound_output_fixture.h"

namespace {

using namespace std::chrono_literals;
using os::AudioOutputBuffer;
using os::AudioOutputQueue;
using ondrix::test::kMono16At48k;

class VirtualSoundOutputConcurrency : public ondrix::test::SoundOutputTest {};

enum class Ending { stop, dispose, destroy };

class QueueEnding : public VirtualSoundOutputConcurrency, public ::testing::WithParamInterface<Ending> {};

// The callback writes memory that nothing but that guarantee protects, and
// the test frees it as soon as the call returns: a late callback is a data
// race or a use after free for the sanitizers to see.
TEST_P(QueueEnding, TheCallbackNeverRunsAfterTheCallReturns) {
  output.set_pace(SoundOutput::Pace::free_running);
  for (int round = 0; round < 20; ++round) {
    SCOPED_TRACE(round);
    auto calls = std::make_unique<std::vector<uint32_t>>();
    std::optional<AudioOutputQueue> queue;
    queue = AudioOutputQueue::create(kMono16At48k, [&calls, &queue](AudioOutputBuffer& buffer) {
      calls->push_back(buffer.size);
      (void)queue->enqueue(buffer);  // keeps the device busy
    });
    ASSERT_TRUE(queue.has_value());
    for (int i = 0; i < 3; ++i) {
      AudioOutputBuffer* buffer = queue->allocate_buffer(512);
      ASSERT_NE(buffer, nullptr);
      buffer->size = 512;
      ASSERT_TRUE(queue->enqueue(*buffer));
    }
    ASSERT_TRUE(queue->start());
    ASSERT_TRUE(output.wait_for_bytes_played(output.bytes_played() + 8 * 512, 10s));
    switch (GetParam()) {
      case Ending::stop: queue->stop(true); break;
      case Ending::dispose: queue->dispose(); break;
      case Ending::destroy: queue.reset(); break;
    }
    EXPECT_GE(calls->size(), 4u);
    calls.reset();
  }
  EXPECT_EQ(output.open_session_count(), 0u);
}

INSTANTIATE_TEST_SUITE_P(VirtualSoundOutputConcurrency, QueueEnding,
                         ::testing::Values(Ending::stop, Ending::dispose, Ending::destroy),
                         [](const auto& info) {
                           switch (info.param) {
                             case Ending::stop: return "Stop";
                             case Ending::dispose: return "Dispose";
                             case Ending::destroy: return "Destroy";
                           }
                           return "";
                         });

TEST_F(VirtualSoundOutputConcurrency, AListenerNeverRunsAfterItsRemovalReturned) {
  const uint32_t headphones = output.add_device("Headphones");
  std::atomic<bool> done{false};
  std::thread script([&] {
    for (int i = 0; i < 5000 && !done.load(); ++i) {
      output.set_default_device(i % 2 ? headphones : SoundOutput::kBuiltInOutput);
    }
  });
  for (int round = 0; round < 200; ++round) {
    auto heard = std::make_unique<int>(0);
    int* counter = heard.get();
    const uint64_t listener = os::audio_output::add_default_device_listener([counter] { ++*counter; });
    ASSERT_NE(listener, 0u);
    os::audio_output::remove_default_device_listener(listener);
    heard.reset();
  }
  done = true;
  script.join();
  os::Desktop::instance().platform_queue().sync([] {});
}

}  // namespace
