#pragma once
// The transcription upload queue: reports of finished dictations, kept until
// the backend has accepted them and sent one at a time by one worker thread.
//
// Each stored job lives in a manifest in the queue folder (see
// upload_manifest.h), written before `upload_stt_audio_async` returns and
// replaced atomically whenever the job changes, so that a job once queued
// survives the process being killed at any moment; a restart loads the
// manifests and goes on. A job whose report may already have reached the
// backend when the process died is sent again: at most the one in flight.
// No-store jobs are kept in memory only: their transcript never touches the
// disk, and they are lost when the program ends before they are sent.
//
// A failed attempt is retried without limit, after 2, 4, 8, ... 256 s and
// then every 256 s (`UploadTimings::backoff_unit` is the second here). A job
// leaves the queue when the backend accepts it or refuses it for good; its
// recording is deleted then, either way.
//
// Each job belongs to the account ("license.accountId") it was recorded
// under, and is sent only while that account is signed in. Another account
// signing in drops it with its recording and a log line; while nobody is
// signed in it waits. Until the settings are loaded the signed-in account is
// not known, and no job is sent or dropped: the owner calls
// `account_changed` once they are.
//
// Threads. Every member may be called from any thread. The worker is owned
// and joined by `shutdown_stt_uploader`, which ends every wait of the worker
// at once: the backoff, a request in flight (cancelled) and any token
// exchange not yet begun. `queue_mutex_` guards the jobs and every manifest
// write and delete, and a job's recording is deleted under it too, so that
// a job seen gone has left nothing behind; the network and the recording's
// read run without it, on a copy of the job.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "features/voice_to_text/upload_job.h"
#include "features/voice_to_text/upload_sender.h"

namespace os {
class DeferredFileSyncs;
}  // namespace os

namespace zunt::mac {
class EntitlementsClient;
class SettingsStore;
}  // namespace zunt::mac

namespace features::stt_uploader {

struct UploadTimings {
  // Half the first retry's wait.
  std::chrono::milliseconds backoff_unit{1000};
  // A request with no byte moving for this long has failed.
  std::chrono::milliseconds request_timeout{5000};
};

class UploadQueue {
 public:
  // Binds the references (not owned; they outlive the queue). No I/O.
  UploadQueue(zunt::mac::SettingsStore& settings, zunt::mac::EntitlementsClient& entitlements);
  ~UploadQueue();  // shutdown_stt_uploader()
  UploadQueue(const UploadQueue&) = delete;
  UploadQueue& operator=(const UploadQueue&) = delete;

  // The queue folder: "Library/Application Support/Zunt/stt_upload_queue"
  // under HOME, else "Zunt/stt_upload_queue" in the temporary folder.
  static std::filesystem::path default_folder();

  // For tests: another folder (from the next start on) and shorter waits
  // (from the next wait or request on).
  void set_folder_for_testing(std::filesystem::path folder);
  void set_timings_for_testing(UploadTimings timings);

  // Loads the manifests left in the folder (damaged ones are deleted with a
  // log line) and starts the worker. Does nothing while started.
  void initialize_stt_uploader();
  // Stops and joins the worker (ending its waits). Stored jobs wait in
  // their manifests for the next start; only jobs that are not on disk
  // (no-store jobs, manifests that could not be written) stay in memory.
  void shutdown_stt_uploader();

  // Queues one report, starting the queue when it is not. A job with an
  // empty transcript is not queued (its audio is deleted for a no-store
  // job). Text that is not valid UTF-8 is queued with the bad bytes
  // replaced by U+FFFD. When its manifest cannot be written the job stays
  // in memory and the worker tries again on every pass. With `later`, the
  // manifest is renamed into place unsynced and noted there (see
  // os::DeferredFileSyncs): a caller that must not wait for the disk syncs
  // it afterwards.
  void upload_stt_audio_async(const SttUploadJob& job, os::DeferredFileSyncs* later = nullptr);

  // The local data reset: every job is forgotten, its manifest and its
  // recording deleted. A report already in flight finishes, but its job is
  // not kept whatever the answer.
  void clear();
  // The settings have been loaded, or the signed-in account may have
  // changed: the worker looks again at once.
  void account_changed();

  // Jobs in memory, the one in flight included.
  std::size_t pending_count() const;
  // Until no job is left in memory (sent, refused or dropped); false when
  // `timeout` passed first.
  bool wait_until_empty(std::chrono::milliseconds timeout) const;

 private:
  void load_manifests_locked();
  // True when the manifest now holds the entry (always for no-store jobs,
  // which have none); a failure is logged only when `log_failure` is set.
  // With `later`, its sync is left to the caller.
  bool write_manifest_locked(QueuedUploadJob& entry, bool log_failure, os::DeferredFileSyncs* later = nullptr);
  void delete_manifest_locked(const std::string& id);
  // When an account is signed in: drops, with their manifests and
  // recordings, the jobs of every other account (or of none).
  void drop_foreign_jobs_locked(const std::string& account_id);
  void worker_main();
  // With the lock held: the job of the signed-in account (none while it is
  // not known) due now, or none with `wait` set to how long until the
  // earliest of them is due (max when there are none).
  const QueuedUploadJob* next_due_locked(const std::optional<std::string>& account_id,
                                         std::chrono::milliseconds& wait);
  void finish_job(const QueuedUploadJob& sent, UploadOutcome outcome);

  zunt::mac::SettingsStore& settings_;
  zunt::mac::EntitlementsClient& entitlements_;

  mutable std::mutex queue_mutex_;
  mutable std::condition_variable queue_cv_;
  std::map<std::string, QueuedUploadJob> pending_jobs_;
  std::filesystem::path folder_;  // as resolved at start; empty: nowhere to write
  std::filesystem::path folder_override_;
  UploadTimings timings_;
  bool started_ = false;
  std::atomic<bool> stopping_{false};
  std::thread worker_;
  // Serialises start and stop, which join the worker outside queue_mutex_.
  std::mutex lifecycle_mutex_;
  UploadSender sender_;
};

}  // namespace features::stt_uploader
