/*
 * Holds at most one pending undo under one lock: store overwrites any earlier one, and clear and
 * every non-`nothing` take empty it. take checks the window before the application, so a stale
 * undo made in another application reports `expired`.
 */
#include "features/commands/undo_state.h"

#include <utility>

namespace features::smart_commands {

void UndoState::store(std::string text, std::string bundle_id, Clock::time_point at) {
  std::lock_guard<std::mutex> guard(mutex_);
  text_ = std::move(text);
  bundle_id_ = std::move(bundle_id);
  time_ = at;
  available_ = true;
}

void UndoState::clear() {
  std::lock_guard<std::mutex> guard(mutex_);
  clear_locked();
}

bool UndoState::available() const {
  std::lock_guard<std::mutex> guard(mutex_);
  // A stored empty text counts as nothing to undo, here and in take.
  return available_ && !text_.empty();
}

void UndoState::set_window(std::chrono::nanoseconds window) {
  std::lock_guard<std::mutex> guard(mutex_);
  window_ = window;
}

UndoState::Attempt UndoState::take(Clock::time_point now, const std::string& front_bundle_id) {
  std::lock_guard<std::mutex> guard(mutex_);
  Attempt attempt;
  if (!available_ || text_.empty()) return attempt;
  // Strictly greater, so an undo exactly at the window's end is still ready.
  if (now - time_ > window_) {
    attempt.verdict = Verdict::expired;
  } else if (!front_bundle_id.empty() && !bundle_id_.empty() && front_bundle_id != bundle_id_) {
    attempt.verdict = Verdict::app_switched;
  } else {
    attempt.verdict = Verdict::ready;
    // Moved out before clear_locked, which empties the source anyway.
    attempt.text = std::move(text_);
  }
  clear_locked();
  return attempt;
}

void UndoState::clear_locked() {
  available_ = false;
  text_.clear();
  bundle_id_.clear();
}

}  // namespace features::smart_commands
