// The text-to-speech service calls from several threads at once: usage
// reports side by side, and reservations sharing one HTTP client and one
// account client.

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <thread>
#include <vector>

#include "features/text_to_speech/tts_tokens.h"
#include "features/text_to_speech/tts_usage_report.h"
#include "tests/features/tts_backend_fixture.h"

namespace {

using TtsServiceThreads = ondrix::test::TtsBackendTest;

// Four threads each send one usage report with its own reservation id. Joining the threads and
// then ThreadManager's workers makes sure all four requests have reached the backend before they
// are counted.
TEST_F(TtsServiceThreads, UsageReportsRunSideBySide) {
  const std::string token = backend().token();
  std::vector<std::thread> senders;
  for (int i = 0; i < 4; ++i) {
    senders.emplace_back([&token, i] {
      zunt::mac::tts_detail::complete_tts_request_async(base_url(), "res-" + std::to_string(i), "success", true, 10,
                                                        20, 30, "session", token, false);
    });
  }
  for (auto& sender : senders) sender.join();
  support::ThreadManager::instance().join_all();
  EXPECT_EQ(backend().requests("/v1/tts/complete").size(), 4u);
}

// Four reservations are made at once through the fixture's single HTTP client, account client and
// settings. Four distinct ids show that each thread got its own reply.
TEST_F(TtsServiceThreads, ReservationsShareTheClientsSafely) {
  std::vector<zunt::mac::tts_detail::TtsTokenReservation> reservations(4);
  std::vector<std::thread> threads;
  // The vector is sized before any thread starts, so each thread's reference to its own element
  // stays valid, and no two threads write the same element.
  for (auto& reservation : reservations) {
    threads.emplace_back([this, &reservation] {
      std::string error;
      EXPECT_TRUE(zunt::mac::tts_detail::fetch_tts_reservation(http(), account(), settings(), base_url(), "en-US-x",
                                                               1.0f, "streaming", 5, 1, reservation, error))
          << error;
    });
  }
  for (auto& thread : threads) thread.join();
  std::set<std::string> ids;
  for (const auto& reservation : reservations) ids.insert(reservation.reservation_id);
  EXPECT_EQ(ids.size(), 4u);
}

}  // namespace
