#pragma once
// The account's usage counters for the current period, as the accounts
// service reports them at /v1/usage. Each field is named for its key in the
// reply and is 0 when the reply lacks it.

#include <cstdint>

namespace zunt::mac {

struct UsageSummary {
  int64_t period_start = 0;        // start of the current usage period
  int64_t period_end = 0;          // end of the current usage period
  int64_t stt_ms = 0;              // speech-to-text time, milliseconds
  int64_t tts_chars = 0;           // characters sent to speech synthesis
  int64_t tts_ms = 0;              // speech-synthesis time, milliseconds
  int64_t smart_cmd_tokens = 0;    // language-model tokens used by text commands
  int64_t words = 0;               // words in total
  int64_t stt_words = 0;           // words of dictation
  int64_t tts_words = 0;           // words read aloud
  int64_t smart_cmd_words = 0;     // words of text commands
  int64_t time_saved_minutes = 0;  // time saved, minutes

  bool operator==(const UsageSummary&) const = default;
};

}  // namespace zunt::mac

namespace support {
// The portable layer passes the same record through.
using zunt::mac::UsageSummary;
}  // namespace support
