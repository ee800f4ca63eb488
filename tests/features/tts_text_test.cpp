// The small text functions of the text-to-speech calls, and the service's
// time stamps read as the instants they name.

#include <gtest/gtest.h>

#include <chrono>
#include <set>
#include <string>

#include "features/text_to_speech/rfc3339_time.h"
#include "features/text_to_speech/tts_service_requests.h"
#include "features/text_to_speech/tts_text.h"

namespace {

using namespace std::chrono;
using zunt::mac::tts_detail::TtsTimePoint;

// "batch" is matched in any case. Every other value, even the empty string or "batches", becomes
// "streaming".
TEST(TtsText, OnlyBatchInAnyCaseStaysBatch) {
  using zunt::mac::tts_detail::normalize_tts_mode;
  EXPECT_EQ(normalize_tts_mode("BaTcH"), "batch");
  for (const char* other : {"Streaming", "speak", "", "batches"}) EXPECT_EQ(normalize_tts_mode(other), "streaming");
}

// Fifty keys in a row, each 32 lowercase hex digits. A set of size 50 shows that none of them
// repeats.
TEST(TtsText, IdempotencyKeysAre32LowerHexDigitsAndFresh) {
  std::set<std::string> keys;
  for (int i = 0; i < 50; ++i) {
    const std::string key = zunt::mac::tts_detail::generate_idempotency_key();
    EXPECT_EQ(key.size(), 32u);
    EXPECT_EQ(key.find_first_not_of("0123456789abcdef"), std::string::npos) << key;
    keys.insert(key);
  }
  EXPECT_EQ(keys.size(), 50u);
}

TEST(TtsText, RetryableUsageReportStatuses) {
  // Status 0 counts as retryable along with 408, 425 and 429 and the 5xx codes. Of those, 501 is
  // the one kept out.
  for (int status : {0, 408, 425, 429, 500, 502, 503, 504}) {
    EXPECT_TRUE(zunt::mac::tts_detail::is_retryable_tts_complete_status(status)) << status;
  }
  for (int status : {200, 204, 400, 401, 404, 501}) {
    EXPECT_FALSE(zunt::mac::tts_detail::is_retryable_tts_complete_status(status)) << status;
  }
}

TEST(Rfc3339Time, ReadsFractionsOfAnyLengthAndZoneOffsets) {
  // The instant every case must name: 2025-06-01 12:30:05 UTC.
  const TtsTimePoint base = sys_days{2025y / June / 1} + hours{12} + minutes{30} + seconds{5};
  const struct {
    const char* text;
    TtsTimePoint expected;
  } cases[] = {
      {"2025-06-01T12:30:05Z", base},
      {"2025-06-01T12:30:05.250Z", base + milliseconds{250}},
      // One digit is five tenths, not five milliseconds.
      {"2025-06-01T12:30:05.5Z", base + milliseconds{500}},
      {"2025-06-01T12:30:05.123456789Z", base + microseconds{123456}},
      {"2025-06-01T14:30:05+02:00", base},
      {"2025-06-01T07:00:05.25-05:30", base + milliseconds{250}},
      {"2025-06-01t12:30:05z", base},
      {"2025-06-01 12:30:05Z", base},
      // Without a zone: read as UTC, as such replies have always been.
      {"2025-06-01T12:30:05", base},
      {"2025-06-01T12:30:05-00:00", base},
      {"2024-02-29T00:00:00Z", sys_days{2024y / February / 29}},
      {"2025-12-31T23:59:60Z", sys_days{2026y / January / 1}},
  };
  // Offsets are taken off to reach UTC: 14:30:05+02:00 minus two hours is 12:30:05, and
  // 07:00:05.25-05:30 plus 5 h 30 min is 12:30:05.25. Nine fraction digits are cut to microseconds
  // (123456789 gives 123456 µs), and second 60 rolls over to the next midnight.
  for (const auto& c : cases) EXPECT_EQ(zunt::mac::tts_detail::parse_iso8601(c.text), c.expected) << c.text;
}

TEST(Rfc3339Time, AnythingElseGivesTheEpoch) {
  // Each of these is refused: date only, no seconds, month 13, 29 February in a non-leap year,
  // hour 24, an offset without its colon, a dot with no digits, trailing text, unpadded fields, a
  // leading sign and an offset of 24 hours.
  for (const char* text : {"", "2025-06-01", "2025-06-01T12:30Z", "2025-13-01T00:00:00Z", "2025-02-29T00:00:00Z",
                           "2025-06-01T24:00:00Z", "2025-06-01T12:30:05+0200", "2025-06-01T12:30:05.Z",
                           "2025-06-01T12:30:05Z trailing", "2025-6-1T12:30:05Z", "+2025-06-01T12:30:05Z",
                           "2025-06-01T12:30:05+24:00"}) {
    EXPECT_EQ(zunt::mac::tts_detail::parse_iso8601(text), TtsTimePoint{}) << text;
  }
}

TEST(TtsServiceRequests, ErrorTextPrefersTheServicesOwnWords) {
  using zunt::mac::HttpResponse;
  const struct {
    HttpResponse response;
    const char* expected;
  } cases[] = {
      {{422, R"({"detail": "text too long"})", {}, ""}, "text too long"},
      {{500, R"({"detail": {"code": 1}, "message": "busy"})", {}, ""}, "busy"},
      {{500, R"({"error": "down"})", {}, ""}, "down"},
      {{500, R"(["detail"])", {}, ""}, "Failed to fetch Google TTS token (HTTP 500)"},
      {{500, "", {}, ""}, "Failed to fetch Google TTS token (HTTP 500)"},
      {{0, "", {}, "Connection refused"}, "Connection refused"},
  };
  // A string detail wins. A non-string detail falls through to message, then to error. An array or
  // empty body gives the fallback text plus " (HTTP status)", and status 0 gives the transport
  // error text.
  for (const auto& c : cases) {
    EXPECT_EQ(zunt::mac::tts_detail::extract_http_error(c.response, "Failed to fetch Google TTS token"), c.expected)
        << c.response.body;
  }
}

}  // namespace
