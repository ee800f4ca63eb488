// Dictations reported to the backend: spoken into the virtual microphone,
// transcribed by the realtime stand-in, reported to the backend stand-in.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "features/voice_to_text/upload_queue.h"
#include "tests/features/realtime_stream_fixture.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;
using os::virtual_desktop::MicrophoneDevice;

constexpr const char* kMultipartPath = "/v1/transcription/complete";
constexpr const char* kJsonPath = "/v1/transcription/complete/json";

// Builds dictation features on the realtime fixture and drives one dictation through the virtual
// microphone; queued_manifests lists the upload queue folder, so each test can check what a
// dictation left on disk.
class TranscriptionReportTest : public ondrix::test::RealtimeDictationTest {
 protected:
  // Toggled, so that no stop is too short; English only, so that the
  // report names its language.
  zunt::mac::VoiceToTextFeature& make_dictation(json settings = json::object()) {
    // merge_patch merges nested objects key by key, so a caller's {"privacy": ...} is added beside
    // this behavior block, and a caller's voice_to_text keys replace only the keys they name.
    json base = {{"behavior", {{"voice_to_text", {{"recordingMode", "toggle"}, {"languages", {"en"}}}}}}};
    base.merge_patch(settings);
    return make_streaming_feature(base);
  }
  // Says `phrase` and stops once it has been heard.
  void dictate(zunt::mac::VoiceToTextFeature& dictation, const std::string& phrase) {
    // A 16 kHz mono int16 format, which the first test's WAV checks (one channel, sample rate
    // 16000) expect to find again in the report.
    microphone().set_format({16000, 1, os::PcmSampleType::int16});
    microphone().set_pace(MicrophoneDevice::Pace::free_running);
    microphone().play(spoken(phrase));
    // Under gtest a failed ASSERT here ends only this helper, not the calling test, so the test's
    // own checks still run afterwards.
    ASSERT_TRUE(dictation.start());
    ASSERT_TRUE(microphone().wait_until_played(10s));
    ASSERT_TRUE(dictation.stop());
    finish_background_work();
  }
  static std::vector<fs::path> queued_manifests() {
    std::vector<fs::path> found;
    std::error_code ec;
    // The error_code overload makes a missing queue folder end the loop without throwing, so an
    // absent folder reads as no manifests.
    for (const auto& entry : fs::directory_iterator(features::stt_uploader::UploadQueue::default_folder(), ec)) {
      found.push_back(entry.path());
    }
    return found;
  }
};

TEST_F(TranscriptionReportTest, DictationIsReportedWithItsRecordingWhichThenGoesWithTheManifest) {
  auto& dictation = make_dictation();
  dictate(dictation, "the build is green");
  ASSERT_TRUE(dictation.upload_queue_for_testing().wait_until_empty(10s));

  const json reports = backend.reports();
  ASSERT_EQ(reports.size(), 1u) << reports.dump();
  const json& report = reports[0];
  EXPECT_EQ(report["path"], kMultipartPath);
  std::vector<std::string> names;
  for (const auto& part : report["parts"]) names.push_back(part["name"]);
  // latency_ms comes before the audio when the transcript took a millisecond or more.
  if (names.size() == 7) names.erase(names.begin() + 5);
  EXPECT_EQ(names,
            (std::vector<std::string>{"transcript", "audio_ms", "provider", "model_id", "language", "audio_file"}));
  // The expected transcript ends in a period that the spoken phrase lacks.
  EXPECT_EQ(report["fields"]["transcript"], "the build is green.");
  EXPECT_EQ(report["fields"]["provider"], "elevenlabs");
  EXPECT_EQ(report["fields"]["model_id"], "realtime_scribe");
  EXPECT_EQ(report["fields"]["language"], "en");
  const json& wav = report["audio"]["wav"];
  EXPECT_EQ(wav["valid"], true) << wav.dump();
  EXPECT_EQ(wav["channels"], 1);
  EXPECT_EQ(wav["sample_rate"], 16000);
  // At 16 kHz mono int16 one second is 32000 bytes, so more than 16000 data bytes means more than
  // half a second of audio.
  EXPECT_GT(wav["data_size"].get<int>(), 16000);

  // Once the upload has gone through, neither the recording nor its manifest is left behind.
  EXPECT_TRUE(recordings().empty());
  EXPECT_TRUE(queued_manifests().empty());
}

TEST_F(TranscriptionReportTest, NoStorageDictationSendsOnlyTheJsonReportAndLeavesNothingOnDisk) {
  // Held at the backend while the disk is looked at.
  ASSERT_TRUE(backend.script("POST", kJsonPath, json::array({{{"stall", "before_headers"}, {"status", 503}},
                                                             {{"pass", true}}})));
  auto& dictation = make_dictation({{"privacy", {{"noStorage", true}}}});
  dictate(dictation, "the build is green");
  // The disk is checked while the first report is still held, so a no-storage dictation writes
  // nothing even while a report is still pending.
  ASSERT_TRUE(backend.wait_for_requests(1, kJsonPath));
  EXPECT_TRUE(recordings().empty());
  EXPECT_TRUE(queued_manifests().empty());
  ASSERT_TRUE(backend.release_stalls());
  ASSERT_TRUE(dictation.upload_queue_for_testing().wait_until_empty(10s));

  const json reports = backend.reports();
  ASSERT_EQ(reports.size(), 2u);
  for (const auto& report : reports) {
    EXPECT_EQ(report["path"], kJsonPath);
    EXPECT_EQ(report["no_store"], "1");
    EXPECT_EQ(report["json"]["transcript"], "the build is green.");
  }
  EXPECT_TRUE(recordings().empty());
  EXPECT_TRUE(queued_manifests().empty());
}

TEST_F(TranscriptionReportTest, ReportTheBackendRefusedForNowIsSentByTheNextStart) {
  // Every multipart report gets 503 until the script is changed, so the report stays queued.
  ASSERT_TRUE(backend.script("POST", kMultipartPath, {{"status", 503}}));
  dictate(make_dictation(), "send the report tomorrow");
  ASSERT_TRUE(backend.wait_for_requests(1, kMultipartPath));

  // The program quits before the retry, and starts again with the backend
  // answering.
  ASSERT_TRUE(backend.script("POST", kMultipartPath, {{"pass", true}}));
  // A new feature plays the restarted program. Its queue finds the manifest and recording that the
  // refused report left on disk.
  auto& restarted = make_dictation();
  ASSERT_EQ(queued_manifests().size(), 1u);
  ASSERT_EQ(recordings().size(), 1u);
  ASSERT_TRUE(restarted.upload_queue_for_testing().wait_until_empty(20s));
  const json reports = backend.reports();
  // At least two reports: the first program may have retried more than once before the script was
  // changed.
  ASSERT_GE(reports.size(), 2u);
  EXPECT_EQ(reports.back()["fields"]["transcript"], "send the report tomorrow");
  EXPECT_EQ(reports.back()["audio"]["wav"]["valid"], true);
  EXPECT_TRUE(recordings().empty());
  EXPECT_TRUE(queued_manifests().empty());
}

}  // namespace
