// The upload queue against the backend stand-in: what goes on the wire,
// how each answer is taken, what stays on disk and for how long.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <algorithm>
#include <future>
#include <string>
#include <vector>

#include "common/captured_output.h"
#include "common/file_watch.h"
#include "os/base64.h"
#include "tests/features/upload_queue_fixture.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;
using ondrix::test::read_text;
using ondrix::test::write_text;
using ::testing::HasSubstr;

// Extends the shared fixture with helpers that reset the backend and list the order in which
// reports reached it.
class UploadQueueTest : public ondrix::test::UploadQueueTest {
 protected:
  // A backend that forgot every request and script, and the account signed
  // in anew (the tokens it issued before are forgotten too).
  void fresh_backend() {
    // The reset invalidates the signed-in token, and services() builds new services with a fresh
    // one. It also drops the queue, so the next queue() builds and starts a new queue.
    ASSERT_TRUE(backend.reset());
    services();
  }
  // The paths of the reports received, in order.
  std::vector<std::string> report_paths() {
    std::vector<std::string> paths;
    // Reports are listed in the order the backend received them, so the comparisons below also
    // check the order of attempts and fallbacks.
    for (const auto& report : backend.reports()) paths.push_back(report["path"]);
    return paths;
  }
};

TEST_F(UploadQueueTest, MultipartReportCarriesTheFieldsInOrderAndTheRecordingThenBothAreGone) {
  // Half a second at 32000 bytes per second gives 16000 bytes of 16 kHz mono 16-bit samples, the
  // data_size the WAV check below expects.
  const std::string recording = record(0.5);
  // The bytes are read now because a successful upload deletes the recording.
  const std::string wav = read_text(recording);
  queue().upload_stt_audio_async(job("the build is green", recording));
  ASSERT_TRUE(queue().wait_until_empty(10s));

  const json reports = backend.reports();
  ASSERT_EQ(reports.size(), 1u) << reports.dump();
  const json& report = reports[0];
  EXPECT_EQ(report["path"], kMultipartPath);
  // A report without an error key is one that the backend parsed as well-formed.
  EXPECT_FALSE(report.contains("error")) << report.dump();
  EXPECT_EQ(report["authorization"], "Bearer " + account_token());
  std::vector<std::string> names;
  for (const auto& part : report["parts"]) names.push_back(part["name"]);
  // The test checks the order of the parts as well as their contents: the six fields in a fixed
  // order, then the audio file last.
  EXPECT_EQ(names, (std::vector<std::string>{"transcript", "audio_ms", "provider", "model_id", "language", "latency_ms",
                                             "audio_file"}));
  // Multipart fields arrive as text, so the numbers are strings here; the JSON route sends them as
  // numbers.
  EXPECT_EQ(report["fields"], (json{{"transcript", "the build is green"},
                                    {"audio_ms", "1500"},
                                    {"provider", "elevenlabs"},
                                    {"model_id", "realtime_scribe"},
                                    {"language", "en"},
                                    {"latency_ms", "420"}}));
  // An ordinary job carries no no-store header, unlike the no-store job further down.
  EXPECT_TRUE(report["no_store"].is_null());
  const json& audio = report["audio"];
  EXPECT_EQ(audio["filename"], fs::path(recording).filename().string());
  EXPECT_EQ(audio["content_type"], "audio/wav");
  EXPECT_EQ(audio["wav"], (json{{"valid", true}, {"channels", 1}, {"sample_rate", 16000}, {"bits_per_sample", 16},
                                {"data_size", 16000}}));
  // The audio on the wire matches the file on disk byte for byte.
  EXPECT_EQ(os::base64_decode(audio["data_base64"].get<std::string>()), wav);

  // After a success, the recording and the manifest are both gone.
  EXPECT_FALSE(fs::exists(recording));
  EXPECT_TRUE(manifests().empty());
}

TEST_F(UploadQueueTest, WithTheBackendDownManifestsStayAndTheNextStartSendsThem) {
  services(refusing_backend());
  // One failure, then a long wait: the queue keeps the jobs on disk.
  set_timings({1h, 5000ms});
  const std::string first = record();
  const std::string second = record();
  // The time is taken before queuing, so any due time the queue computes falls at or after
  // before_ms plus the delay.
  const auto before_ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                             std::chrono::system_clock::now().time_since_epoch())
                             .count();
  queue().upload_stt_audio_async(job("first report", first));
  queue().upload_stt_audio_async(job("second report", second));
  ASSERT_EQ(manifests().size(), 2u) << "queued means on disk";
  // Sent in order, so the second has failed once when both have.
  std::vector<fs::path> saved = manifests();
  // Sorting the file names assumes they order the jobs as they were queued; saved[1] is then the
  // second job.
  std::sort(saved.begin(), saved.end());
  ASSERT_TRUE(ondrix::test::wait_for_file_to_contain(saved[1], "\"attempts\":1", 10s));
  ASSERT_TRUE(ondrix::test::wait_for_file_to_contain(saved[0], "\"attempts\":1", 10s));
  // Destroying the queue stops its worker; the manifests stay on disk.
  stop_queue();

  for (const auto& path : manifests()) {
    const auto read = read_manifest(path);
    ASSERT_TRUE(read.entry) << read.error;
    EXPECT_EQ(read.entry->attempts, 1);
    // The first retry waits two units.
    EXPECT_GE(read.entry->next_attempt_ms, before_ms + 2 * 3600 * 1000);
    EXPECT_LE(read.entry->next_attempt_ms, before_ms + 2 * 3600 * 1000 + 60 * 1000);
  }
  // The recordings stay too, since a later start still needs them.
  EXPECT_EQ(recordings().size(), 2u);

  // The backend is back and the program starts again, once the jobs are due.
  for (const auto& path : manifests()) make_due(path);
  services();
  ASSERT_TRUE(restart_queue().wait_until_empty(10s));
  std::vector<std::string> texts;
  for (const auto& report : backend.reports()) texts.push_back(report["fields"].value("transcript", ""));
  // The reload keeps the queue's order.
  EXPECT_EQ(texts, (std::vector<std::string>{"first report", "second report"}));
  EXPECT_TRUE(manifests().empty());
  EXPECT_TRUE(recordings().empty());
}

// Each case scripts both routes. The expected paths show the outcome: one multipart call ends the
// job, a second multipart call is a retry, and a JSON call is the fallback after a permanent
// multipart failure.
TEST_F(UploadQueueTest, EachAnswerEndsTheJobRetriesItOrFallsBackToTheJsonReport) {
  struct Case {
    const char* name;
    json multipart;  // answers of the multipart route
    json json_route;  // answers of the JSON route
    std::vector<std::string> paths;
    const char* logged;  // a line the first answer leaves; "" for none
  };
  const json accepted = {{"pass", true}};
  const std::string m = kMultipartPath;
  const std::string j = kJsonPath;
  // In json_retried, the JSON route's 500 leads to a retry of the whole job from the multipart
  // route, giving four calls.
  const Case cases[] = {
      {"queued", accepted, accepted, {m}, ""},
      {"created_queued", {{"status", 201}, {"body", R"({"queued":true})"}}, accepted, {m}, ""},
      {"accepted_queued", {{"status", 202}, {"body", R"({"queued":true})"}}, accepted, {m}, ""},
      {"queue_full", json::array({{{"status", 202}, {"body", R"({"queued":false})"}}, accepted}), accepted, {m, m},
       "Multipart /v1/transcription/complete accepted request but queue is full, retrying"},
      {"flag_as_text", json::array({{{"body", R"({"queued":"true"})"}}, accepted}), accepted, {m, m},
       "response missing queued flag, retrying"},
      {"empty_body", json::array({{{"status", 200}}, accepted}), accepted, {m, m}, "returned empty body, retrying"},
      {"not_json", json::array({{{"body", "<html>"}}, accepted}), accepted, {m, m}, "response parse failed, retrying"},
      {"unavailable", json::array({{{"status", 503}}, accepted}), accepted, {m, m},
       "retryable failure (HTTP 503)"},
      {"too_many", json::array({{{"status", 429}}, accepted}), accepted, {m, m}, "retryable failure (HTTP 429)"},
      {"too_early", json::array({{{"status", 425}}, accepted}), accepted, {m, m}, "retryable failure (HTTP 425)"},
      {"timeout", json::array({{{"status", 408}}, accepted}), accepted, {m, m}, "retryable failure (HTTP 408)"},
      // The transport may try a dropped request again by itself.
      {"dropped", json::array({{{"drop", "before_headers"}}, accepted}), accepted, {m, m}, ""},
      {"bad_request", {{"status", 400}}, accepted, {m, j}, "permanent failure (HTTP 400)"},
      {"moved", {{"status", 301}}, accepted, {m, j}, "permanent failure (HTTP 301)"},
      {"both_refused", {{"status", 413}}, {{"status", 422}}, {m, j},
       "JSON /v1/transcription/complete/json permanent failure (HTTP 422)"},
      {"json_retried", {{"status", 400}}, json::array({{{"status", 500}}, accepted}), {m, j, m, j},
       "JSON /v1/transcription/complete/json retryable failure (HTTP 500)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts with a clean backend and a new queue, so the paths and manifests seen are
    // this case's alone.
    fresh_backend();
    ASSERT_TRUE(backend.script("POST", kMultipartPath, c.multipart));
    ASSERT_TRUE(backend.script("POST", kJsonPath, c.json_route));
    const std::string recording = record(0.1);
    ondrix::test::CapturedOutput errors;
    // The case name doubles as the transcript.
    queue().upload_stt_audio_async(job(c.name, recording));
    ASSERT_TRUE(queue().wait_until_empty(10s));
    EXPECT_EQ(report_paths(), c.paths);
    // Whatever ended the job, the recording and the manifest went with it.
    EXPECT_FALSE(fs::exists(recording));
    EXPECT_TRUE(manifests().empty());
    // A case with an empty logged line skips the log check.
    if (*c.logged != '\0') {
      EXPECT_THAT(errors.stop(), HasSubstr(c.logged));
    }
  }
}

TEST_F(UploadQueueTest, RefusedAccountTokenIsExchangedOnceAndTheSameReportSentAgain) {
  // The first 401 triggers one token exchange with the backend, and the second answer accepts the
  // report.
  ASSERT_TRUE(backend.script("POST", kMultipartPath, json::array({{{"status", 401}}, {{"pass", true}}})));
  queue().upload_stt_audio_async(job("again with a new token", record(0.1)));
  ASSERT_TRUE(queue().wait_until_empty(10s));
  const json reports = backend.reports();
  ASSERT_EQ(reports.size(), 2u);
  EXPECT_EQ(backend.stats()["refreshes"], 1);
  // Different Authorization headers show that the retry used the new token, while the fields and
  // audio show that the same report was sent.
  EXPECT_NE(reports[0]["authorization"], reports[1]["authorization"]);
  EXPECT_EQ(reports[0]["fields"], reports[1]["fields"]);
  EXPECT_EQ(reports[0]["audio"]["data_base64"], reports[1]["audio"]["data_base64"]);
}

TEST_F(UploadQueueTest, NoStoreJobSendsOnlyTheJsonReportAndNothingReachesTheDisk) {
  // Held at the backend, so that the disk can be looked at while it is queued.
  ASSERT_TRUE(backend.script("POST", kJsonPath, json::array({{{"stall", "before_headers"}, {"status", 503}},
                                                             {{"pass", true}}})));
  SttUploadJob secret = job("private words");
  secret.no_store = true;
  queue().upload_stt_audio_async(secret);
  // Waiting until the first request is held means the queue is mid-send when the folder is
  // checked.
  ASSERT_TRUE(backend.wait_for_requests(1, kJsonPath));
  EXPECT_TRUE(fs::is_empty(queue_folder()));
  // The released 503 makes the queue retry the job.
  ASSERT_TRUE(backend.release_stalls());
  ASSERT_TRUE(queue().wait_until_empty(10s));

  const json reports = backend.reports();
  ASSERT_EQ(reports.size(), 2u);
  // Both attempts use the JSON route, and both carry the no-store header with numbers as JSON
  // numbers.
  for (const auto& report : reports) {
    EXPECT_EQ(report["path"], kJsonPath);
    EXPECT_EQ(report["no_store"], "1");
    EXPECT_EQ(report["json"], (json{{"transcript", "private words"},
                                    {"audio_ms", 1500},
                                    {"provider", "elevenlabs"},
                                    {"model_id", "realtime_scribe"},
                                    {"language", "en"},
                                    {"latency_ms", 420}}));
  }
  // No manifest appears at any point, not even after the retry.
  EXPECT_TRUE(fs::is_empty(queue_folder()));
}

TEST_F(UploadQueueTest, RecordingThatCannotBeSentGoesAsTheJsonReportAndIsDeleted) {
  struct Case {
    const char* name;
    std::uintmax_t size;  // of the file made in place of the recording
    const char* logged;
  };
  // 104857601 is 100 × 1,048,576 + 1, one byte over 100 MiB.
  const Case cases[] = {
      {"empty", 0, "[STT Upload] Failed to read audio file, using JSON fallback"},
      {"over_100_mib", 104857601, "[STT Upload] Audio file too large (104857601 bytes), using JSON fallback"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fresh_backend();
    // The path is made as a real recording path, so only the file's size or content can reject it.
    const std::string recording = zunt::mac::vtt_detail::make_recording_path();
    write_text(recording, "");
    fs::resize_file(recording, c.size);  // sparse: nothing is written
    ondrix::test::CapturedOutput errors;
    queue().upload_stt_audio_async(job(c.name, recording));
    ASSERT_TRUE(queue().wait_until_empty(10s));
    // The recording is never sent; only the JSON report goes out.
    EXPECT_EQ(report_paths(), std::vector<std::string>{kJsonPath});
    // The file is deleted even though its audio was not sent.
    EXPECT_FALSE(fs::exists(recording));
    EXPECT_THAT(errors.stop(), HasSubstr(c.logged));
  }
}

TEST_F(UploadQueueTest, ManifestNamingAnythingButARecordingNeverReadsOrDeletesIt) {
  // The secret sits outside the recordings folder, next to the queue folder, and is named per
  // process.
  const fs::path secret = queue_folder().parent_path() / ("secret-" + std::to_string(::getpid()));
  write_text(secret, "do not send");
  // This file is inside the recordings folder, but its name is not one the recorder makes.
  const fs::path odd_name = recordings_folder() / "notes.wav";
  write_text(odd_name, "not a recording");
  // Named as a recording, but a link to the secret.
  const fs::path link = fs::path(zunt::mac::vtt_detail::make_recording_path());
  fs::create_symlink(secret, link);
  int n = 0;
  // There are four targets: a file outside the folder, a badly named file inside it, a path that
  // leaves the folder through "..", and a symbolic link named like a recording.
  for (const fs::path& target : {secret, odd_name, recordings_folder() / ".." / link.filename(), link}) {
    SttUploadJob edited = job("edited " + std::to_string(n));
    edited.audio_path = target.string();
    features::stt_uploader::QueuedUploadJob entry{"job_1_" + std::to_string(n++), edited, 0, 1, true};
    write_text(queue_folder() / (entry.id + ".json"), features::stt_uploader::upload_manifest_text(entry));
  }
  ondrix::test::CapturedOutput errors;
  // Starting the queue loads the four manifests written above.
  ASSERT_TRUE(queue().wait_until_empty(10s));
  // Each job still sends its transcript as a JSON report; no audio is read from any of the
  // targets.
  EXPECT_EQ(report_paths(), (std::vector<std::string>(4, kJsonPath)));
  // Neither file behind a manifest was changed or deleted.
  EXPECT_EQ(read_text(secret), "do not send");
  EXPECT_EQ(read_text(odd_name), "not a recording");
  EXPECT_THAT(errors.stop(), HasSubstr("names audio that is not a recording"));
  // The secret lives outside the test's temporary folders, so the test removes it itself.
  fs::remove(secret);
}

TEST_F(UploadQueueTest, ManifestsLeftAtStartAreLoadedOrDeletedAsTheyDeserve) {
  struct Case {
    const char* name;
    const char* text;
    bool sent;
    const char* logged;  // "" for a silent deletion or a load
  };
  // A missing id and negative attempts are tolerated, and those jobs are sent. Text attempts,
  // broken JSON and a non-object are logged and dropped. A missing job or an empty transcript is
  // dropped without a word.
  const Case cases[] = {
      {"due_at_once", R"({"attempts":0,"id":"x","job":{"account_id":"acct-1","transcript":"due"},"next_attempt_ms":0})",
       true, ""},
      {"no_id", R"({"job":{"account_id":"acct-1","transcript":"no id"}})", true, ""},
      {"negative_attempts", R"({"attempts":-3,"job":{"account_id":"acct-1","transcript":"negative"}})", true, ""},
      {"text_attempts", R"({"attempts":"2","job":{"transcript":"t"}})", false,
       "\"attempts\" is not a number"},
      {"not_json", "{\"job\":", false, "Failed to parse manifest"},
      {"not_object", "[1,2]", false, "the manifest is not a JSON object"},
      {"no_job", R"({"attempts":1})", false, ""},
      {"empty_transcript", R"({"job":{"transcript":""}})", false, ""},
  };
  // The manifests are written before queue() first starts the queue, so all of them are found at
  // load.
  for (const auto& c : cases) write_text(queue_folder() / (std::string(c.name) + ".json"), c.text);
  ondrix::test::CapturedOutput errors;
  ASSERT_TRUE(queue().wait_until_empty(10s));
  const std::string log = errors.stop();

  std::vector<std::string> sent;
  for (const auto& report : backend.reports()) sent.push_back(report["json"].value("transcript", ""));
  // The order is left unchecked because the load order of these files is not fixed.
  EXPECT_THAT(sent, ::testing::UnorderedElementsAre("due", "no id", "negative"));
  // Every manifest is gone, whether its job was sent or dropped.
  EXPECT_TRUE(manifests().empty());
  for (const auto& c : cases) {
    if (*c.logged != '\0') {
      // Each logged failure names the full path of its manifest.
      EXPECT_THAT(log, HasSubstr(std::string("Failed to parse manifest ") +
                                 (queue_folder() / (std::string(c.name) + ".json")).string()))
          << c.name;
      EXPECT_THAT(log, HasSubstr(c.logged)) << c.name;
    }
  }
  // The silent deletions leave no mention of their files.
  EXPECT_THAT(log, ::testing::Not(HasSubstr("no_job.json")));
  EXPECT_THAT(log, ::testing::Not(HasSubstr("empty_transcript.json")));
}

TEST_F(UploadQueueTest, TextThatIsNotUtf8IsQueuedAndSentWithReplacementCharacters) {
  // \xE9 followed by a space is not valid UTF-8, and \xC3 at the end is cut short; each is
  // expected to become U+FFFD, encoded as EF BF BD.
  queue().upload_stt_audio_async(job("caf\xE9 ok\xC3"));
  ASSERT_TRUE(queue().wait_until_empty(10s));
  const json reports = backend.reports();
  ASSERT_EQ(reports.size(), 1u);
  // A job with no recording goes through the JSON route.
  EXPECT_EQ(reports[0]["json"]["transcript"], "caf\xEF\xBF\xBD ok\xEF\xBF\xBD");
}

TEST_F(UploadQueueTest, JobIsSentOnlyToTheAccountItWasRecordedUnder) {
  struct Case {
    const char* name;
    const char* signed_in;  // at the next start
    bool settings_read;     // by the time the queue starts
    bool sent;
  };
  const Case cases[] = {
      {"another_account", "acct-2", true, false},
      {"signed_in_again", kAccount, true, true},
      // Kept until the account signs in.
      {"signed_out", "", true, true},
      // Kept until the program has read who is signed in.
      {"settings_read_after_the_start", kAccount, false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fresh_backend();
    // The job is left on disk first; the services are then rebuilt as the next start would find
    // them.
    const std::string recording = leave_job_of_an_earlier_run(c.name);
    services({}, c.signed_in, c.settings_read);
    ondrix::test::CapturedOutput errors;
    auto& restarted = restart_queue();
    // The queue should hold the job while no one is signed in or the settings are unread.
    const bool waits = *c.signed_in == '\0' || !c.settings_read;
    if (waits) {
      // The old mistake dropped it at once; kept, it stays however long.
      EXPECT_FALSE(restarted.wait_until_empty(500ms));
      EXPECT_EQ(manifests().size(), 1u);
      EXPECT_TRUE(fs::exists(recording));
      // The signed-out case signs the original account back in; the unread case reads the
      // settings. Either way, account_changed wakes the worker to look again.
      if (c.settings_read) {
        settings().set("license.accountId", kAccount);
      } else {
        settings().load();
      }
      restarted.account_changed();
    }
    ASSERT_TRUE(restarted.wait_until_empty(10s));
    const json reports = backend.reports();
    // A job recorded under another account is dropped unsent.
    ASSERT_EQ(reports.size(), c.sent ? 1u : 0u);
    if (c.sent) {
      EXPECT_EQ(reports[0]["fields"]["transcript"], c.name);
    }
    // Whether sent or dropped, the recording and the manifest are gone.
    EXPECT_FALSE(fs::exists(recording));
    EXPECT_TRUE(manifests().empty());
    const std::string log = errors.stop();
    // The drop line appears only when the job was not sent.
    EXPECT_EQ(log.find("the account it was recorded under is no longer signed in") != std::string::npos, !c.sent);
  }
}

TEST_F(UploadQueueTest, SignOutKeepsAWaitingJobAndAnotherAccountSigningInDropsIt) {
  services(refusing_backend());
  // After one refused attempt, the job waits an hour, so it stays queued while the account
  // changes.
  set_timings({1h, 5000ms});
  const std::string recording = record(0.1);
  queue().upload_stt_audio_async(job("waiting", recording));
  // The first attempt has failed once its manifest records one attempt.
  ASSERT_TRUE(ondrix::test::wait_for_file_to_contain(manifests()[0], "\"attempts\":1", 10s));

  // An empty account id counts as signed out, and account_changed tells the queue.
  settings().set("license.accountId", "");
  queue().account_changed();
  // Signing out holds the job.
  EXPECT_FALSE(queue().wait_until_empty(500ms));
  EXPECT_EQ(manifests().size(), 1u);
  EXPECT_TRUE(fs::exists(recording));

  ondrix::test::CapturedOutput errors;
  // A different account signing in drops the job and its recording.
  settings().set("license.accountId", "acct-2");
  queue().account_changed();
  ASSERT_TRUE(queue().wait_until_empty(10s));
  EXPECT_FALSE(fs::exists(recording));
  EXPECT_TRUE(manifests().empty());
  EXPECT_THAT(errors.stop(), HasSubstr("the account it was recorded under is no longer signed in"));
}

TEST_F(UploadQueueTest, ClearForgetsEveryJobAndNothingIsWrittenBack) {
  // The first report is held at the backend, then refused for now: a queue
  // that kept it would write its manifest back.
  ASSERT_TRUE(backend.script("POST", kMultipartPath, {{"stall", "before_headers"}, {"status", 503}}));
  const std::string first = record(0.1);
  const std::string second = record(0.1);
  queue().upload_stt_audio_async(job("first", first));
  queue().upload_stt_audio_async(job("second", second));
  // The first report is held at the backend, so the second is still waiting in the queue.
  ASSERT_TRUE(backend.wait_for_requests(1, kMultipartPath));

  // Clearing removes every manifest and recording at once, even with one report in flight.
  queue().clear();
  EXPECT_EQ(queue().pending_count(), 0u);
  EXPECT_TRUE(manifests().empty());
  EXPECT_TRUE(recordings().empty());
  // After release, the held report gets its 503, yet no manifest comes back on disk.
  ASSERT_TRUE(backend.release_stalls());
  // The report in flight ends; the worker then has nothing left.
  stop_queue();
  EXPECT_TRUE(manifests().empty());
  // Only the held report reached the backend; the second job was never sent.
  EXPECT_EQ(backend.reports().size(), 1u);
}

TEST_F(UploadQueueTest, StoppingEndsTheWaitForAnAnswerThatNeverComes) {
  set_timings({10ms, 3600s});
  // The held request never answers on its own, so only stopping the queue can end the send.
  ASSERT_TRUE(backend.script("POST", kMultipartPath, {{"stall", "before_headers"}}));
  const std::string recording = record(0.1);
  queue().upload_stt_audio_async(job("held", recording));
  ASSERT_TRUE(backend.wait_for_requests(1, kMultipartPath));
  // Stopping runs on another thread so the test can bound it at 20 seconds.
  auto stopped = std::async(std::launch::async, [this] { stop_queue(); });
  EXPECT_EQ(stopped.wait_for(20s), std::future_status::ready);
  stopped.wait();
  // Not sent: the job waits on disk for the next start.
  EXPECT_EQ(manifests().size(), 1u);
  // The recording stays with the manifest for the next start.
  EXPECT_TRUE(fs::exists(recording));
}

}  // namespace
