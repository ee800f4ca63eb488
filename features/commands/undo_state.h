#pragma once
// What the last replacement of a selection left to undo: the text it
// replaced, the application it was made in and when.
//
// A command thread stores it while the main thread (or another command
// thread) may be undoing or clearing it, so every operation takes the one
// lock, and an undo takes the state out in the same step that checks it:
// two undos never both restore the same text.

#include <chrono>
#include <mutex>
#include <string>

namespace features::smart_commands {

class UndoState {
 public:
  using Clock = std::chrono::steady_clock;

  // How long after the replacement an undo is allowed (the bound included).
  static constexpr std::chrono::nanoseconds kDefaultWindow = std::chrono::seconds(10);

  enum class Verdict {
    ready,          // taken: restore `text`
    nothing,        // no undo stored; the state is left as it was
    expired,        // past the window; cleared
    app_switched,   // another application is in front; cleared
  };
  struct Attempt {
    Verdict verdict = Verdict::nothing;
    std::string text;  // the text to restore, for `ready`
  };

  void store(std::string text, std::string bundle_id, Clock::time_point at);
  void clear();
  bool available() const;

  // The checks of an undo in their order, against `now` and the bundle
  // identifier in front now (an empty identifier on either side does not
  // refuse); every verdict but `nothing` leaves the state cleared.
  Attempt take(Clock::time_point now, const std::string& front_bundle_id);

  void set_window(std::chrono::nanoseconds window);

 private:
  void clear_locked();

  mutable std::mutex mutex_;
  std::string text_;
  std::string bundle_id_;
  Clock::time_point time_{};
  bool available_ = false;
  std::chrono::nanoseconds window_ = kDefaultWindow;
};

}  // namespace features::smart_commands
