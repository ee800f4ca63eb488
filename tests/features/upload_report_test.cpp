// The pieces of a report that need no network: its identifiers, the waits
// between attempts, the name the recording is sent under, the JSON body and
// the manifest text.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "features/voice_to_text/upload_job.h"
#include "features/voice_to_text/upload_manifest.h"
#include "features/voice_to_text/upload_report.h"

namespace {

namespace up = features::stt_uploader;

// With a base of 1000 ms the wait is 2000 ms at attempt 1 and doubles each attempt: attempt 8
// gives 2000 × 2^7 = 256000, and every later attempt stays at that cap. Attempt 0 waits like
// attempt 1, and INT32_MAX expects the cap, not some other value.
TEST(UploadReport, RetryWaitsDoubleFromTwoUnitsAndStayAtTwoHundredFiftySix) {
  const struct {
    int32_t attempts;
    int64_t wait_ms;
  } cases[] = {{1, 2000},   {2, 4000},   {3, 8000},   {4, 16000},  {5, 32000},         {6, 64000},
               {7, 128000}, {8, 256000}, {9, 256000}, {40, 256000}, {INT32_MAX, 256000}, {0, 2000}};
  // Streaming c.attempts after the check names the failing row, because every row goes through
  // this one line.
  for (const auto& c : cases) EXPECT_EQ(up::upload_retry_delay_ms(c.attempts, 1000), c.wait_ms) << c.attempts;
}

// Both identifiers come from the same millisecond, so only the part after the timestamp can make
// them differ. rfind with position 0 matches only at the start, which turns it into a prefix test.
TEST(UploadReport, IdentifiersOfOneMillisecondDifferInTheirCounter) {
  const std::string first = up::make_upload_job_id(1733702400000);
  const std::string second = up::make_upload_job_id(1733702400000);
  EXPECT_EQ(first.rfind("job_1733702400000_", 0), 0u) << first;
  EXPECT_NE(first, second);
}

// Both '/' and '\\' count as separators, even mixed in one path. An empty final name falls back to
// "audio.wav". A quote, CR or LF becomes '_', so "a\"b\r\n.wav" gives "a_b__.wav".
TEST(UploadReport, RecordingIsSentUnderWhatFollowsTheLastSeparator) {
  const struct {
    const char* path;
    const char* name;
  } cases[] = {
      {"/tmp/zunt_recording_1_a.wav", "zunt_recording_1_a.wav"},
      {"C:\\Temp\\take.wav", "take.wav"},
      {"/tmp/dir\\mixed.wav", "mixed.wav"},
      {"bare.wav", "bare.wav"},
      {"/tmp/", "audio.wav"},
      {"", "audio.wav"},
      {"/tmp/a\"b\r\n.wav", "a_b__.wav"},
  };
  for (const auto& c : cases) EXPECT_EQ(up::upload_file_name(c.path), c.name) << c.path;
}

// With only the transcript set, the body still carries audio_ms 0 and the default provider. The
// empty strings and the latency_ms of 0 are left out. Keys appear in alphabetical order in both
// bodies.
TEST(UploadReport, JsonReportHoldsTheFieldsThatHaveAValue) {
  up::SttUploadJob job;
  job.transcript = "hello";
  EXPECT_EQ(up::json_report_body(job), R"({"audio_ms":0,"provider":"elevenlabs","transcript":"hello"})");
  job.audio_ms = 1500;
  job.provider = "p";
  job.model_id = "m";
  job.language = "de";
  job.latency_ms = 1;
  EXPECT_EQ(up::json_report_body(job),
            R"({"audio_ms":1500,"language":"de","latency_ms":1,"model_id":"m","provider":"p","transcript":"hello"})");
}

// Unlike the report, the manifest writes every key, empty strings and zeros included, sorted at
// both levels. UTF-8 text passes through unescaped. Reading the text back must reproduce it byte
// for byte and mark the entry as written.
TEST(UploadManifest, EveryKeyIsWrittenInOrderAndReadsBackAsItWas) {
  up::QueuedUploadJob entry;
  entry.id = "job_5_1f";
  entry.job.transcript = "caf\xC3\xA9";
  entry.job.account_id = "acct-1";
  entry.job.no_store = false;
  entry.attempts = 3;
  entry.next_attempt_ms = 1733702400000;
  const std::string text = up::upload_manifest_text(entry);
  EXPECT_EQ(text,
            "{\"attempts\":3,\"id\":\"job_5_1f\",\"job\":{\"account_id\":\"acct-1\",\"audio_ms\":0,\"audio_path\":\"\","
            "\"language\":\"\",\"latency_ms\":0,\"model_id\":\"\",\"no_store\":false,\"provider\":\"\","
            "\"transcript\":\"caf\xC3\xA9\"},\"next_attempt_ms\":1733702400000}");
  const auto read = up::read_upload_manifest(text, "job_5_1f", 99);
  ASSERT_TRUE(read.entry) << read.error;
  EXPECT_EQ(up::upload_manifest_text(*read.entry), text);
  EXPECT_TRUE(read.entry->manifest_written);
}

// The third argument of read_upload_manifest, 77 here, becomes next_attempt_ms when that key is
// missing or 0. Negative attempts become 0, and fractions truncate (2.9 gives 2, 5.5 gives 5). A
// value of the wrong type gives an error naming the key and no entry.
TEST(UploadManifest, ValuesAreReadAsTheRulesSay) {
  const struct {
    const char* name;
    const char* text;
    const char* error;  // "" when it reads
    int32_t attempts;
    int64_t next_attempt_ms;
  } cases[] = {
      {"due_at_once", R"({"next_attempt_ms":0,"job":{"transcript":"t"}})", "", 0, 77},
      {"negative_attempts", R"({"attempts":-3,"job":{"transcript":"t"}})", "", 0, 77},
      {"fractional_numbers", R"({"attempts":2.9,"next_attempt_ms":5.5,"job":{"transcript":"t"}})", "", 2, 5},
      {"attempts_as_text", R"({"attempts":"2","job":{"transcript":"t"}})", "\"attempts\" is not a number", 0, 0},
      {"transcript_as_number", R"({"job":{"transcript":5}})", "\"transcript\" is not a string", 0, 0},
      {"no_store_as_text", R"({"job":{"transcript":"t","no_store":"yes"}})", "\"no_store\" is not a boolean", 0, 0},
  };
  for (const auto& c : cases) {
    const auto read = up::read_upload_manifest(c.text, "from_file", 77);
    EXPECT_EQ(read.error, c.error) << c.name;
    // The first character of the expected error tells the rows that must fail from those that must
    // read, because only the failing rows carry a non-empty message.
    if (*c.error != '\0') {
      EXPECT_FALSE(read.entry) << c.name;
      continue;
    }
    ASSERT_TRUE(read.entry) << c.name;
    EXPECT_EQ(read.entry->attempts, c.attempts) << c.name;
    EXPECT_EQ(read.entry->next_attempt_ms, c.next_attempt_ms) << c.name;
  }
}

// The id is taken from the second argument, the file the manifest lives in, not from the "id"
// inside the text. A path-like id in the text therefore cannot change which job the entry is.
TEST(UploadManifest, TheJobIsTheFileItLivesInWhateverItsIdSays) {
  const auto read = up::read_upload_manifest(R"({"id":"../../elsewhere","job":{"transcript":"t"}})", "job_1_2", 1);
  ASSERT_TRUE(read.entry);
  EXPECT_EQ(read.entry->id, "job_1_2");
}

}  // namespace
