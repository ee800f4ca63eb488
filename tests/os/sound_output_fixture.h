#pragma once
// A fresh virtual sound output for every test, left fresh behind it, and
// the format speech is played in.

#include <gtest/gtest.h>

#include "os/audio_format.h"
#include "os/virtual/desktop.h"

namespace ondrix::test {

inline constexpr os::AudioFormat kMono16At48k{48000.0, 1, os::PcmSampleType::int16};

class SoundOutputTest : public ::testing::Test {
 protected:
  using SoundOutput = os::virtual_desktop::SoundOutput;

  void SetUp() override { os::Desktop::instance().reset(); }
  void TearDown() override { os::Desktop::instance().reset(); }

  SoundOutput& output = os::Desktop::instance().sound_output();
};

}  // namespace ondrix::test
