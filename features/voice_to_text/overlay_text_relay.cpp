/*
 * Implements the relay with one mutex-guarded slot for the newest undelivered text and a worker
 * thread that the first offer starts. run() takes the slot's text, marks a delivery in progress
 * and calls deliver_ outside the lock. settle() empties the slot and waits for that mark to clear.
 * The destructor stops and joins the worker.
 */
#include "features/voice_to_text/overlay_text_relay.h"

#include <system_error>
#include <utility>

#include "os/system_log.h"

namespace zunt::mac::vtt_detail {

OverlayTextRelay::OverlayTextRelay(Deliver deliver) : deliver_(std::move(deliver)) {}

OverlayTextRelay::~OverlayTextRelay() {
  {
    std::lock_guard<std::mutex> guard(mutex_);
    // Set under the lock so run's wait predicate cannot miss it; the slot is emptied so nothing
    // else goes out.
    stopping_ = true;
    pending_.reset();
  }
  changed_.notify_all();
  if (worker_.joinable()) worker_.join();
}

void OverlayTextRelay::offer(std::string text) {
  {
    std::lock_guard<std::mutex> guard(mutex_);
    if (stopping_) return;
    if (!worker_.joinable()) {
      try {
        // Started under the mutex, so two racing first offers cannot both see no worker and each
        // start one.
        worker_ = std::thread([this] { run(); });
      } catch (const std::system_error&) {
        os::system_log("[VoiceToText] overlay text relay not started: no thread available");
      }
    }
    if (worker_.joinable()) {
      pending_ = std::move(text);
      changed_.notify_all();
      return;
    }
  }
  // No thread of its own: late is worse than slow.
  deliver_(text);
}

void OverlayTextRelay::settle() {
  std::unique_lock<std::mutex> lock(mutex_);
  pending_.reset();
  // On the worker thread, inside a delivery, waiting for delivering_ to clear would never end,
  // since only this thread clears it.
  if (std::this_thread::get_id() == worker_.get_id()) return;
  changed_.wait(lock, [this] { return !delivering_; });
}

void OverlayTextRelay::run() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    changed_.wait(lock, [this] { return stopping_ || pending_.has_value(); });
    if (stopping_) return;
    std::string text = std::move(*pending_);
    // A moved-from optional still holds a value; without the reset the loop would deliver an empty
    // string next.
    pending_.reset();
    delivering_ = true;
    // Delivering unlocked keeps offer() and settle() free meanwhile; an offer during delivery
    // fills the slot for the next round.
    lock.unlock();
    deliver_(text);
    lock.lock();
    delivering_ = false;
    // settle() may be waiting for this delivery to end.
    changed_.notify_all();
  }
}

}  // namespace zunt::mac::vtt_detail
