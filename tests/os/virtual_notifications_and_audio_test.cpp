// The virtual desktop's notification center and microphone input, as the
// program sees them through os/user_notifications.h and os/audio_engine.h.

#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "os/audio_engine.h"
#include "os/virtual/desktop.h"
#include "os/user_notifications.h"

namespace {

using namespace std::chrono_literals;

// The desktop is reset on both sides of each test, so one test's scripted answers, recorded
// requests and microphone sessions never reach the next; the counts checked below rely on starting
// from an empty record.
class VirtualDevices : public ::testing::Test {
 protected:
  void SetUp() override { os::Desktop::instance().reset(); }
  void TearDown() override { os::Desktop::instance().reset(); }

  struct Answer {
    bool granted = false;
    std::string error;
    std::thread::id thread;
  };
  // Turns the callback form of request_authorization into a blocking call: the completion fills a
  // promise held on this stack frame by reference, and the caller waits up to 5 s for it, so the
  // completion has to run before ask returns.
  static Answer ask(const os::user_notifications::AuthorizationOptions& options) {
    std::promise<Answer> answer;
    os::user_notifications::request_authorization(options, [&](bool granted, const std::string& error) {
      // The answering thread's id is kept so the test can check that the completion did not run on
      // the thread that asked.
      answer.set_value({granted, error, std::this_thread::get_id()});
    });
    auto future = answer.get_future();
    EXPECT_EQ(future.wait_for(5s), std::future_status::ready);
    return future.get();
  }
  // Same blocking pattern as ask, for delivery; the tests read an empty string as a successful
  // delivery and any other text as the scripted error.
  static std::string add(const os::user_notifications::NotificationRequest& request) {
    std::promise<std::string> error;
    os::user_notifications::add(request, [&](const std::string& e) { error.set_value(e); });
    auto future = error.get_future();
    EXPECT_EQ(future.wait_for(5s), std::future_status::ready);
    return future.get();
  }
};

TEST_F(VirtualDevices, NotificationAuthorisationIsAnsweredAsScriptedOnAPlatformThread) {
  auto& center = os::Desktop::instance().notifications();
  Answer answer = ask({.alert = true, .sound = true, .badge = false});
  EXPECT_TRUE(answer.granted);
  EXPECT_EQ(answer.error, "");
  EXPECT_NE(answer.thread, std::this_thread::get_id());

  // From here the center denies; the error stays empty, so a plain refusal and a failed request
  // can be told apart.
  center.set_authorization_answer(false);
  answer = ask({.alert = true, .sound = false, .badge = false});
  EXPECT_FALSE(answer.granted);
  EXPECT_EQ(answer.error, "");

  center.set_authorization_error("not allowed");
  answer = ask({.alert = false, .sound = false, .badge = true});
  EXPECT_FALSE(answer.granted);
  EXPECT_EQ(answer.error, "not allowed");

  // Every request is recorded in the order asked, including the denied and failed ones, so index 0
  // holds the first options (alert and sound) and index 2 the badge-only third.
  const auto requests = center.authorization_requests();
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_TRUE(requests[0].alert && requests[0].sound && !requests[0].badge);
  EXPECT_TRUE(requests[2].badge && !requests[2].alert);
}

// A request that fails with the scripted error is left out of the record, and setting the error
// back to "" restores delivery, so only ondrix-1 and ondrix-3 end up delivered.
TEST_F(VirtualDevices, DeliveredNotificationsAreRecordedUnlessDeliveryFails) {
  auto& center = os::Desktop::instance().notifications();
  EXPECT_EQ(add({.identifier = "ondrix-1", .title = "T", .body = "B", .default_sound = true}), "");
  center.set_delivery_error("center unavailable");
  EXPECT_EQ(add({.identifier = "ondrix-2", .title = "T2", .body = "B2", .default_sound = false}), "center unavailable");
  center.set_delivery_error("");
  // A null completion is accepted; with no callback to wait on, the test waits on the center's
  // delivered count instead.
  os::user_notifications::add({.identifier = "ondrix-3", .title = "", .body = "no completion", .default_sound = false},
                              nullptr);
  ASSERT_TRUE(center.wait_for_delivered(2, 5s));
  const auto delivered = center.delivered();
  ASSERT_EQ(delivered.size(), 2u);
  EXPECT_EQ(delivered[0].identifier, "ondrix-1");
  EXPECT_EQ(delivered[0].title, "T");
  EXPECT_EQ(delivered[0].body, "B");
  EXPECT_TRUE(delivered[0].default_sound);
  EXPECT_EQ(delivered[1].identifier, "ondrix-3");
  // Only two were delivered, so waiting for a third times out after 10 ms.
  EXPECT_FALSE(center.wait_for_delivered(3, 10ms));
}

TEST_F(VirtualDevices, AnAudioEngineOpensTheMicrophoneInputWhileItRuns) {
  auto& microphone = os::Desktop::instance().microphone();
  {
    os::AudioEngine engine;
    const os::AudioFormat format = engine.input_format(0);
    ASSERT_TRUE(format.valid());
    EXPECT_TRUE(engine.install_input_tap(0, 512, format, [](const os::AudioBuffer&) {}));
    // Bus 0 already has the 512-frame tap, so this second one is refused and the first keeps its
    // buffer size.
    EXPECT_FALSE(engine.install_input_tap(0, 256, format, [](const os::AudioBuffer&) {}));  // one per bus
    engine.prepare();
    ASSERT_TRUE(engine.start());
    EXPECT_TRUE(engine.is_running());
    // Starting the engine opens one input session; stopping it at 101 closes that session again.
    EXPECT_EQ(microphone.open_input_count(), 1u);
    engine.remove_input_tap(0);
    engine.stop();
    EXPECT_EQ(microphone.open_input_count(), 0u);

    // The engine is destroyed at the closing brace while it is still running; the checks below
    // show this second session closed too, with 0 tap frames because the tap was removed at 100.
    ASSERT_TRUE(engine.start());  // again, now without a tap; closed by the destructor
  }
  const auto inputs = microphone.input_sessions();
  ASSERT_EQ(inputs.size(), 2u);
  EXPECT_EQ(inputs[0].tap_buffer_frames, 512u);
  EXPECT_EQ(inputs[1].tap_buffer_frames, 0u);
  EXPECT_FALSE(inputs[0].open);
  EXPECT_FALSE(inputs[1].open);
  // Both sessions are already closed, so a 10 ms wait is enough.
  EXPECT_TRUE(microphone.wait_for_closed_inputs(2, 10ms));
}

// With no input device the format comes back invalid, so the tap is refused, start fails with a
// non-empty error, and no input session is ever recorded.
TEST_F(VirtualDevices, WithoutAnInputDeviceTheEngineCannotStart) {
  auto& microphone = os::Desktop::instance().microphone();
  microphone.set_input_device_present(false);
  os::AudioEngine engine;
  const os::AudioFormat format = engine.input_format(0);
  EXPECT_FALSE(format.valid());
  EXPECT_FALSE(engine.install_input_tap(0, 512, format, [](const os::AudioBuffer&) {}));
  std::string error;
  EXPECT_FALSE(engine.start(&error));
  EXPECT_FALSE(error.empty());
  EXPECT_FALSE(engine.is_running());
  EXPECT_TRUE(microphone.input_sessions().empty());
}

}  // namespace
