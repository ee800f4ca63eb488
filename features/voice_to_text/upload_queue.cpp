/*
 * Holds pending reports in a map keyed by job id, mirrored on disk by one manifest per stored job,
 * and sends them on one worker thread. initialize_stt_uploader resolves the folder, loads leftover
 * manifests and starts worker_main. worker_main loops under queue_mutex_: it drops other accounts'
 * jobs, takes the first due job of the signed-in account, or else waits on queue_cv_. The send
 * runs unlocked on a copy; finish_job then either reschedules the job with backoff and rewrites
 * its manifest, or deletes the manifest, the entry and the recording.
 */
#include "features/voice_to_text/upload_queue.h"

#include <algorithm>
#include <cstdlib>
#include <limits>
#include <optional>
#include <system_error>
#include <vector>

#include "desktop/app_controller_support.h"
#include "features/voice_to_text/upload_manifest.h"
#include "features/shared/wav_file.h"
#include "os/files.h"
#include "os/system_log.h"
#include "support/settings_store.h"
#include "support/text_utils.h"

namespace features::stt_uploader {
namespace {

namespace fs = std::filesystem;

constexpr const char* kManifestExtension = ".json";
// Far beyond any transcript; a larger file is not one of ours.
constexpr std::uintmax_t kMaxManifestBytes = 8u << 20;

int64_t unix_now_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// The signed-in account ("" for nobody); unknown before the settings are
// loaded, when the empty value only means that nothing has been read yet.
std::optional<std::string> signed_in_account(const zunt::mac::SettingsStore& settings) {
  if (!settings.is_loaded()) return std::nullopt;
  return settings.get_string("license.accountId", "");
}

// Takes the job by value and repairs each of its six text fields that is not valid UTF-8, before
// it is queued or written.
SttUploadJob with_valid_utf8(SttUploadJob job) {
  for (std::string* text : {&job.audio_path, &job.transcript, &job.provider, &job.model_id, &job.language,
                            &job.account_id}) {
    if (!support::is_valid_utf8(*text)) *text = support::sanitize_utf8(*text);
  }
  return job;
}

// The manifest a killed save left only as its temporary file
// ("<id>.json.tmp-<pid>-<n>"); empty for any other name.
fs::path manifest_saved_by(const fs::path& file) {
  const std::string name = file.filename().string();
  // e.g. "job_1_a.json.tmp-42-3": at is 7, and substr(0, at + 5) keeps "job_1_a.json", the
  // manifest that save was replacing.
  const auto at = name.rfind(".json.tmp-");
  if (at == std::string::npos) return {};
  return file.parent_path() / name.substr(0, at + 5);
}

}  // namespace

// sender_ gets the entitlements client and stopping_, both declared before it and so built first.
UploadQueue::UploadQueue(zunt::mac::SettingsStore& settings, zunt::mac::EntitlementsClient& entitlements)
    : settings_(settings), entitlements_(entitlements), sender_(entitlements, stopping_) {}

UploadQueue::~UploadQueue() { shutdown_stt_uploader(); }

fs::path UploadQueue::default_folder() {
  const std::string app_support = zunt::mac::app_controller_support::resolve_zunt_app_support_dir();
  if (!app_support.empty()) return fs::path(app_support) / "stt_upload_queue";
  std::error_code ec;
  const fs::path temporary = fs::temp_directory_path(ec);
  if (ec) return {};
  return temporary / "Zunt" / "stt_upload_queue";
}

void UploadQueue::set_folder_for_testing(fs::path folder) {
  std::lock_guard<std::mutex> guard(queue_mutex_);
  folder_override_ = std::move(folder);
}

void UploadQueue::set_timings_for_testing(UploadTimings timings) {
  std::lock_guard<std::mutex> guard(queue_mutex_);
  timings_ = timings;
  sender_.set_request_timeout(timings.request_timeout);
}

void UploadQueue::initialize_stt_uploader() {
  // lifecycle_mutex_ is taken before queue_mutex_, the order shutdown uses too, so a start and a
  // stop never interleave.
  std::lock_guard<std::mutex> lifecycle(lifecycle_mutex_);
  std::lock_guard<std::mutex> guard(queue_mutex_);
  if (started_) return;
  folder_ = folder_override_.empty() ? default_folder() : folder_override_;
  if (!folder_.empty()) {
    std::string error;
    // A failure is only logged: the load then finds nothing, and each manifest write tries to
    // create the folder again.
    if (!os::ensure_private_folder(folder_, &error)) {
      os::system_log("[STT Upload] Failed to create queue dir: ", os::escape_for_log(folder_.string()), " (",
                     os::escape_for_log(error), ")");
    }
  }
  load_manifests_locked();
  try {
    worker_ = std::thread([this] { worker_main(); });
  } catch (const std::system_error& e) {
    os::system_log("[STT Upload] Upload worker not started: ", os::escape_for_log(e.what()));
    // started_ stays false, so the next call loads the folder again and retries the thread.
    return;
  }
  started_ = true;
  if (!pending_jobs_.empty()) {
    os::write_log_line(os::LogStream::standard_output,
                       os::log_detail::join("[STT Upload] Loaded ", pending_jobs_.size(), " pending jobs from disk"));
  }
}

void UploadQueue::shutdown_stt_uploader() {
  std::lock_guard<std::mutex> lifecycle(lifecycle_mutex_);
  {
    std::lock_guard<std::mutex> guard(queue_mutex_);
    if (!started_) return;
    // Set under the same lock the worker holds when it checks this flag before waiting, so the
    // notify below cannot be missed.
    stopping_ = true;
    for (auto& [id, entry] : pending_jobs_) {
      // Last attempt to store jobs whose writes failed; jobs still unwritten after it stay in
      // memory below.
      if (!entry.manifest_written) entry.manifest_written = write_manifest_locked(entry, true);
    }
  }
  queue_cv_.notify_all();
  // Cancelling the request in flight lets the join return without waiting on the network.
  sender_.cancel();
  // Joined without queue_mutex_, which the worker and finish_job need in order to reach the end of
  // the loop.
  worker_.join();
  sender_.resume();
  std::lock_guard<std::mutex> guard(queue_mutex_);
  started_ = false;
  stopping_ = false;
  // What is on disk comes back with the next start; what is not stays here.
  std::erase_if(pending_jobs_, [](const auto& item) {
    const QueuedUploadJob& entry = item.second;
    // No-store jobs count as written yet have no manifest, so they stay in memory as well.
    return entry.manifest_written && !entry.job.no_store;
  });
  if (!pending_jobs_.empty()) {
    os::system_log("[STT Upload] ", pending_jobs_.size(), " unsent jobs kept in memory only");
  }
  queue_cv_.notify_all();
}

void UploadQueue::upload_stt_audio_async(const SttUploadJob& job, os::DeferredFileSyncs* later) {
  if (job.transcript.empty()) {
    os::system_log("[STT Upload] Skipping: empty transcript");
    if (job.no_store) zunt::mac::vtt_detail::remove_file_if_exists(job.audio_path);
    return;
  }
  // Leftover manifests are loaded before the new job joins them.
  initialize_stt_uploader();
  const int64_t now = unix_now_ms();
  QueuedUploadJob entry{make_upload_job_id(now), with_valid_utf8(job), 0, now, false};
  {
    std::lock_guard<std::mutex> guard(queue_mutex_);
    // Written before the worker can see the job; a failed write leaves manifest_written false for
    // next_due_locked to retry.
    entry.manifest_written = write_manifest_locked(entry, true, later);
    pending_jobs_[entry.id] = std::move(entry);
  }
  queue_cv_.notify_all();
}

void UploadQueue::clear() {
  {
    std::lock_guard<std::mutex> guard(queue_mutex_);
    for (const auto& [id, entry] : pending_jobs_) {
      delete_manifest_locked(id);
      // A job in flight is erased too; finish_job then finds it gone and only deletes its
      // recording.
      zunt::mac::vtt_detail::remove_file_if_exists(entry.job.audio_path);
    }
    pending_jobs_.clear();
  }
  queue_cv_.notify_all();
}

void UploadQueue::account_changed() {
  // Under the lock, so that a worker about to wait cannot miss it.
  std::lock_guard<std::mutex> guard(queue_mutex_);
  queue_cv_.notify_all();
}

std::size_t UploadQueue::pending_count() const {
  std::lock_guard<std::mutex> guard(queue_mutex_);
  return pending_jobs_.size();
}

bool UploadQueue::wait_until_empty(std::chrono::milliseconds timeout) const {
  std::unique_lock<std::mutex> lock(queue_mutex_);
  return queue_cv_.wait_for(lock, timeout, [this] { return pending_jobs_.empty(); });
}

void UploadQueue::load_manifests_locked() {
  if (folder_.empty()) return;
  std::error_code ec;
  // Errors go to ec rather than throwing; a folder that cannot be listed loads nothing.
  fs::directory_iterator listing(folder_, fs::directory_options::skip_permission_denied, ec);
  if (ec) return;
  std::vector<fs::path> manifests;
  for (const auto& item : listing) {
    std::error_code kind_error;
    // Temporaries of an interrupted save are cleaned up for their target manifest and are never
    // read as jobs.
    if (const fs::path saved = manifest_saved_by(item.path()); !saved.empty()) {
      os::remove_abandoned_temporaries(saved);
    } else if (item.is_regular_file(kind_error) && item.path().extension() == kManifestExtension) {
      manifests.push_back(item.path());
    }
  }
  const int64_t now = unix_now_ms();
  for (const fs::path& path : manifests) {
    std::error_code size_error;
    const auto size = fs::file_size(path, size_error);
    // A size error, a file over kMaxManifestBytes or a failed read all give nullopt, and the file
    // is deleted unread.
    const std::optional<std::string> text =
        !size_error && size <= kMaxManifestBytes ? os::read_file(path) : std::nullopt;
    if (!text) {
      fs::remove(path, ec);
      continue;
    }
    ManifestRead read = read_upload_manifest(*text, path.stem().string(), now);
    // Damaged manifests are logged; job-less ones (no job object, empty transcript) are removed
    // without a log line.
    if (!read.entry) {
      if (!read.error.empty()) {
        os::system_log("[STT Upload] Failed to parse manifest ", os::escape_for_log(path.string()), ": ",
                       os::escape_for_log(read.error));
      }
      fs::remove(path, ec);
      continue;
    }
    QueuedUploadJob& entry = pending_jobs_[read.entry->id] = std::move(*read.entry);
    if (read.audio_refused) {
      os::system_log("[STT Upload] Manifest ", os::escape_for_log(path.string()),
                     " names audio that is not a recording; reporting its text only");
      // Rewrites the manifest without the refused path; if that write fails, the worker retries
      // it.
      entry.manifest_written = write_manifest_locked(entry, true);
    }
    // Written by an earlier version: the text of a no-store job does not
    // stay on disk.
    if (entry.job.no_store) delete_manifest_locked(entry.id);
  }
}

bool UploadQueue::write_manifest_locked(QueuedUploadJob& entry, bool log_failure, os::DeferredFileSyncs* later) {
  // No-store jobs report success without touching the disk, so the worker never retries them.
  if (entry.job.no_store) return true;
  if (folder_.empty()) return false;
  // The local data reset may have removed the folder.
  std::string error;
  if (!os::ensure_private_folder(folder_, &error)) {
    if (log_failure) {
      os::system_log("[STT Upload] Failed to write manifest: ", os::escape_for_log(error));
    }
    return false;
  }
  const fs::path target = folder_ / (entry.id + kManifestExtension);
  const os::FileWriteResult written =
      os::replace_file_atomically(target, upload_manifest_text(entry), os::kPrivateFileMode, later);
  if (!written && log_failure) {
    os::system_log("[STT Upload] Failed to commit manifest: ", os::escape_for_log(target.string()), " (",
                   os::escape_for_log(written.error), ")");
  }
  return written.ok;
}

void UploadQueue::delete_manifest_locked(const std::string& id) {
  if (folder_.empty()) return;
  const fs::path path = folder_ / (id + kManifestExtension);
  std::error_code ec;
  fs::remove(path, ec);
  os::remove_abandoned_temporaries(path);
}

void UploadQueue::drop_foreign_jobs_locked(const std::string& account_id) {
  // Nobody signed in: the jobs wait for whoever signs in next.
  if (account_id.empty()) return;
  bool dropped = false;
  for (auto it = pending_jobs_.begin(); it != pending_jobs_.end();) {
    // A job with an empty account_id never matches the signed-in account here, so it is dropped
    // too.
    if (it->second.job.account_id == account_id) {
      ++it;
      continue;
    }
    os::system_log("[STT Upload] Dropping job ", os::escape_for_log(it->first),
                   ": the account it was recorded under is no longer signed in");
    delete_manifest_locked(it->first);
    zunt::mac::vtt_detail::remove_file_if_exists(it->second.job.audio_path);
    it = pending_jobs_.erase(it);
    dropped = true;
  }
  if (dropped) queue_cv_.notify_all();
}

const QueuedUploadJob* UploadQueue::next_due_locked(const std::optional<std::string>& account_id,
                                                    std::chrono::milliseconds& wait) {
  wait = std::chrono::milliseconds::max();
  const int64_t now = unix_now_ms();
  for (auto& [id, entry] : pending_jobs_) {
    // Each pass retries unwritten manifests without logging, so a failing disk does not fill the
    // log on every pass.
    if (!entry.manifest_written) entry.manifest_written = write_manifest_locked(entry, false);
    // Compares against an optional: while the account is unknown nothing matches, so nothing is
    // due and wait stays max.
    if (entry.job.account_id != account_id) continue;
    // e.g. due at 12000 with now at 10000 gives 2000 ms; the first due job in id order is the one
    // returned.
    const int64_t until_due = entry.next_attempt_ms - now;
    if (until_due <= 0) return &entry;
    wait = std::min(wait, std::chrono::milliseconds(until_due));
  }
  return nullptr;
}

void UploadQueue::worker_main() {
  std::unique_lock<std::mutex> lock(queue_mutex_);
  while (!stopping_) {
    // Lock order: queue_mutex_, then the settings store's own.
    const std::optional<std::string> account_id = signed_in_account(settings_);
    if (account_id) drop_foreign_jobs_locked(*account_id);
    std::chrono::milliseconds wait{};
    const QueuedUploadJob* due = next_due_locked(account_id, wait);
    if (due == nullptr) {
      // Any change (a new job, the settings loaded, the account, a clear,
      // the stop) notifies under the lock, so it cannot slip in before the
      // wait.
      if (wait == std::chrono::milliseconds::max()) {
        queue_cv_.wait(lock);
      } else {
        // An early or spurious wake just loops and recomputes the account and the due times.
        queue_cv_.wait_for(lock, wait);
      }
      continue;
    }
    // Copied because the lock is dropped: a clear may erase the entry during the send.
    const QueuedUploadJob sent = *due;
    lock.unlock();
    const UploadOutcome outcome = sender_.send(sent.job);
    finish_job(sent, outcome);
    lock.lock();
  }
}

void UploadQueue::finish_job(const QueuedUploadJob& sent, UploadOutcome outcome) {
  {
    std::lock_guard<std::mutex> guard(queue_mutex_);
    const auto found = pending_jobs_.find(sent.id);
    // Only a retry of a job still present is kept; done, permanent, or a job already taken all go
    // to the else branch.
    if (found != pending_jobs_.end() && outcome == UploadOutcome::retry) {
      QueuedUploadJob& entry = found->second;
      // Saturates at INT32_MAX; the wait stops growing after 8 attempts anyway.
      entry.attempts = entry.attempts < std::numeric_limits<int32_t>::max() ? entry.attempts + 1 : entry.attempts;
      // e.g. with unit 1000 and attempts now 1, the job is due 2000 ms from now; from 8 attempts
      // on, 256000 ms.
      entry.next_attempt_ms = unix_now_ms() + upload_retry_delay_ms(entry.attempts, timings_.backoff_unit.count());
      entry.manifest_written = write_manifest_locked(entry, true);
    } else {
      // The job has ended, or a clear took it while it was being sent: it
      // is not kept. The manifest goes first, so that a kill in between
      // leaves a stray recording rather than a report sent twice; both are
      // gone before anyone sees the job gone.
      if (found != pending_jobs_.end()) {
        delete_manifest_locked(sent.id);
        pending_jobs_.erase(found);
      }
      // Runs whether or not the job was still present, so a cleared job in flight leaves no
      // recording.
      zunt::mac::vtt_detail::remove_file_if_exists(sent.job.audio_path);
    }
  }
  queue_cv_.notify_all();
}

}  // namespace features::stt_uploader
