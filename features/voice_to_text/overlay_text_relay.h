#pragma once
// Carries the overlay's live text away from the thread that reads the
// realtime stream, so that reading a message never waits on the views. Of
// the texts offered while one is being delivered only the newest matters:
// a text offered while an older one still waits replaces it. A burst of
// thousands of partial transcripts therefore costs the reader a copy each,
// and the views see as many as they can take.
//
// Threads. offer() and settle() may be called from any thread. Texts are
// delivered on the relay's own thread (started by the first offer, joined
// by the destructor), one at a time, in the order offered. `deliver` must
// not call back into the relay. Should no thread be available, offer()
// delivers on the calling thread instead.
//
// Order. settle() drops a text not yet delivered and waits for a delivery
// in progress: a message sent after it (the committed text, a state change)
// is never overtaken by an older live text.

#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace zunt::mac::vtt_detail {

class OverlayTextRelay {
 public:
  using Deliver = std::function<void(const std::string& text)>;

  explicit OverlayTextRelay(Deliver deliver);
  // Delivers nothing more; waits for a delivery in progress.
  ~OverlayTextRelay();
  OverlayTextRelay(const OverlayTextRelay&) = delete;
  OverlayTextRelay& operator=(const OverlayTextRelay&) = delete;

  // Returns without waiting for any delivery.
  void offer(std::string text);
  void settle();

 private:
  void run();

  const Deliver deliver_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::optional<std::string> pending_;
  bool delivering_ = false;
  bool stopping_ = false;
  std::thread worker_;  // started under mutex_
};

}  // namespace zunt::mac::vtt_detail
