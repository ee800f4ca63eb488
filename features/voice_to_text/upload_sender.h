#pragma once
// One attempt at one report, over the network: the multipart report with the
// recording, falling back to the JSON report when the recording cannot be
// read or the backend refuses the multipart form for good; a no-store job
// goes as the JSON report only, marked "X-ZUNT-NO-STORE: 1".
//
// Every request carries "Authorization: Bearer <account token>"; a 401 is
// answered by exchanging the sign-in session for a new token once and
// sending the request again, the second answer being final.
//
// Blocking: run it on the upload worker. Each request gives up after the
// request timeout without a byte moving; `cancel` (from another thread)
// ends a request in flight at once, and once `stopping` is set no further
// request or token exchange is begun. The recording is deleted here only
// where the fallback gives it up (unreadable, empty, over 100 MiB, or a
// no-store job); once the job has ended the queue deletes it.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "features/voice_to_text/upload_job.h"
#include "support/http_client.h"

namespace zunt::mac {
class EntitlementsClient;
}

namespace features::stt_uploader {

// The largest recording sent; larger ones go as the JSON report.
inline constexpr int64_t kMaxUploadAudioBytes = 104857600;

class UploadSender {
 public:
  UploadSender(zunt::mac::EntitlementsClient& entitlements, const std::atomic<bool>& stopping)
      : entitlements_(entitlements), stopping_(stopping) {}

  // From the next request on.
  void set_request_timeout(std::chrono::milliseconds timeout) { request_timeout_ms_ = timeout.count(); }

  UploadOutcome send(const SttUploadJob& job) const;

  // Ends the request in flight and refuses later ones until `resume`.
  void cancel() const { http_.cancel_all_requests(); }
  void resume() const { http_.accept_requests(); }

 private:
  UploadOutcome send_json_report(const std::string& backend, const SttUploadJob& job, const std::string& jwt) const;
  UploadOutcome send_multipart_report(const std::string& backend, const SttUploadJob& job,
                                      const std::vector<uint8_t>& audio, const std::string& jwt) const;
  zunt::mac::HttpResponse post_with_retry(const std::string& url, const std::string& body,
                                          zunt::mac::HttpClient::Headers headers) const;

  zunt::mac::EntitlementsClient& entitlements_;
  // The queue's own client, so that stopping the queue ends its requests
  // and nobody else's.
  zunt::mac::HttpClient http_;
  std::atomic<int64_t> request_timeout_ms_{5000};
  const std::atomic<bool>& stopping_;
};

}  // namespace features::stt_uploader
