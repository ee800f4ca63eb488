#include "desktop/pending_pasteboard_restore.h"

#include "os/main_loop.h"
#include "os/pasteboard.h"

namespace zunt::mac {

PendingPasteboardRestore::UserContents PendingPasteboardRestore::take_user_contents() {
  std::optional<Pending> pending;
  {
    std::lock_guard<std::mutex> guard(mutex_);
    pending.swap(pending_);
    ++generation_;
  }
  if (pending && os::pasteboard::change_count() == pending->change_count) {
    return {std::move(pending->snapshot), true};
  }
  // Nothing pending, or somebody wrote after our paste: what is there now is
  // the user's.
  return {take_pasteboard_snapshot(), false};
}

void PendingPasteboardRestore::schedule(PasteboardSnapshot snapshot, std::int64_t change_count,
                                        std::chrono::milliseconds delay) {
  std::uint64_t generation;
  {
    std::lock_guard<std::mutex> guard(mutex_);
    pending_ = Pending{std::move(snapshot), change_count};
    generation = ++generation_;
  }
  // The task owns this object, so the restore happens even when the
  // service is gone by then.
  os::MainLoop::instance().post_after(delay, [self = shared_from_this(), generation] {
    self->run_scheduled(generation);
  });
}

bool PendingPasteboardRestore::pending() const {
  std::lock_guard<std::mutex> guard(mutex_);
  return pending_.has_value();
}

void PendingPasteboardRestore::run_scheduled(std::uint64_t generation) {
  std::optional<Pending> pending;
  {
    std::lock_guard<std::mutex> guard(mutex_);
    if (generation != generation_) return;  // taken over or replaced meanwhile
    pending.swap(pending_);
  }
  if (!pending || !os::pasteboard::available()) return;
  if (os::pasteboard::change_count() != pending->change_count) return;  // a newer write wins
  restore_pasteboard_snapshot(pending->snapshot);
}

}  // namespace zunt::mac
