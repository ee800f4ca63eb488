// The overlay's global mouse monitors ask for the hit region from their own
// threads while the main thread changes it.

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "desktop/web_view_host.h"
#include "tests/desktop/web_view_test_support.h"

namespace {

using zunt::mac::WebViewHost;

class HitRegionConcurrency : public ondrix::test::WebViewTest {};

TEST_F(HitRegionConcurrency, ReadersAlwaysSeeAWholeRegion) {
  os::Desktop::instance().screens().set_screens({os::Screen{1, {0, 0, 1440, 900}, {0, 0, 1440, 875}}});
  WebViewHost host;
  ASSERT_TRUE(host.create(overlay_options(), {}));
  host.snap_to_anchor("bottom");  // (520, 2, 400, 120)

  std::atomic<bool> stop{false};
  std::atomic<int> wrong{0};
  std::atomic<long> reads{0};
  std::vector<std::thread> readers;
  for (int i = 0; i < 4; ++i) {
    readers.emplace_back([&] {
      while (!stop.load()) {
        // Inside both regions the main thread switches between, and inside
        // the window when no region is set: always a hit.
        if (!host.contains_hit_region_screen_point(530, 112)) ++wrong;
        // Outside the window: never.
        if (host.contains_hit_region_screen_point(100, 100)) ++wrong;
        host.contains_hit_region_screen_point(900, 10);
        ++reads;
      }
    });
  }
  for (int i = 0; i < 2000 || reads.load() < 1000; ++i) {
    if (i % 3 == 0) {
      host.clear_hit_region();
    } else if (i % 3 == 1) {
      host.set_hit_region(0, 0, 100, 40);
    } else {
      host.set_hit_region(0, 0, 400, 120);
    }
  }
  stop = true;
  for (auto& reader : readers) reader.join();
  EXPECT_EQ(wrong.load(), 0);
}

}  // namespace
