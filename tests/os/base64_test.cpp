#include "os/base64.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace std::string_literals;

TEST(Base64, EncodesTheStandardAlphabetWithPadding) {
  EXPECT_EQ(os::base64_encode(""), "");
  EXPECT_EQ(os::base64_encode("f"), "Zg==");
  EXPECT_EQ(os::base64_encode("fo"), "Zm8=");
  EXPECT_EQ(os::base64_encode("foo"), "Zm9v");
  EXPECT_EQ(os::base64_encode("\xFB\xFF\0"s), "+/8A");
  EXPECT_EQ(os::base64_decode("+/8A"), "\xFB\xFF\0"s);
  EXPECT_EQ(os::base64_decode("Zm8="), "fo");
}

TEST(Base64, DecodingRefusesWhatEncodingNeverGives) {
  const std::vector<std::string> malformed = {
      "Zg",     // not a multiple of four
      "Zg=a",   // data after padding
      "Z===",   // padding where data must be
      "Zh==",   // stray bits in the last group
      "Zm 9",   // outside the alphabet
      "Zm9-",   // base64url, not standard
      "Zg==Zg==",
  };
  for (const auto& text : malformed) EXPECT_FALSE(os::base64_decode(text)) << text;
}

}  // namespace
