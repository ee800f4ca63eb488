#pragma once
// The user's pasteboard contents waiting to come back after a paste.
//
// A paste leaves its text on the pasteboard for a while so that the
// receiving application can read it, then puts the user's contents back,
// unless somebody wrote to the pasteboard after it. When the selection
// service itself writes again within that while (a second paste, a
// synthetic copy), the user's contents are handed on to that write, which
// puts them back in its turn; otherwise its snapshot would hold the first
// paste's text and the user's own contents would be lost.
//
// Main thread only, like all of the program's pasteboard work; the lock
// only keeps the scheduled task and a late-destroyed owner apart.

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>

#include "desktop/pasteboard_snapshot.h"

namespace zunt::mac {

class PendingPasteboardRestore : public std::enable_shared_from_this<PendingPasteboardRestore> {
 public:
  struct UserContents {
    PasteboardSnapshot snapshot;
    // True when taken over from a pending restore: the pasteboard still
    // holds our own earlier text, so the snapshot must come back even if
    // the coming write changes nothing.
    bool handed_on = false;
  };

  // What to put back once the coming write is done: the pending restore's
  // contents while the pasteboard still holds the paste it belongs to (the
  // pending restore is then cancelled), else a fresh snapshot.
  UserContents take_user_contents();

  // Puts `snapshot` back after `delay`, provided the pasteboard's change
  // count is then still `change_count`; replaces any restore pending before.
  void schedule(PasteboardSnapshot snapshot, std::int64_t change_count, std::chrono::milliseconds delay);

  // A restore is scheduled and has neither run nor been taken over.
  bool pending() const;

 private:
  struct Pending {
    PasteboardSnapshot snapshot;
    std::int64_t change_count = 0;
  };

  void run_scheduled(std::uint64_t generation);

  mutable std::mutex mutex_;
  std::uint64_t generation_ = 0;  // moves on whenever the pending restore is taken or replaced
  std::optional<Pending> pending_;
};

}  // namespace zunt::mac
