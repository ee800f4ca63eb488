/*
 * Tests the three hold-release predicates: enabling depends on hold mode alone, activation needs
 * hold mode plus a true start flag, and suppression needs all five of its conditions.
 */
#include "desktop/hold_release_intercept.h"

#include <gtest/gtest.h>

namespace {

using zunt::mac::SttRecordingMode;

TEST(HoldReleaseIntercept, EnabledOnlyInHoldMode) {
  EXPECT_TRUE(zunt::mac::should_enable_hold_release_intercept(SttRecordingMode::hold));
  EXPECT_FALSE(zunt::mac::should_enable_hold_release_intercept(SttRecordingMode::toggle));
}

TEST(HoldReleaseIntercept, ActiveOnlyForAHoldModeStart) {
  EXPECT_TRUE(zunt::mac::should_activate_hold_release_intercept(SttRecordingMode::hold, true));
  EXPECT_FALSE(zunt::mac::should_activate_hold_release_intercept(SttRecordingMode::hold, false));
  EXPECT_FALSE(zunt::mac::should_activate_hold_release_intercept(SttRecordingMode::toggle, true));
  EXPECT_FALSE(zunt::mac::should_activate_hold_release_intercept(SttRecordingMode::toggle, false));
}

TEST(HoldReleaseIntercept, SuppressesOnlyWhenAllFiveHold) {
  // Each value of bits from 0 to 31 sets a different combination of the five flags through its low
  // bits. Only 31, with all five set, may suppress.
  for (int bits = 0; bits < 32; ++bits) {
    const bool expected = bits == 31;
    EXPECT_EQ(zunt::mac::should_suppress_hold_release_event(bits & 1, bits & 2, bits & 4, bits & 8, bits & 16),
              expected)
        << bits;
  }
}

}  // namespace
