#pragma once
// At most one running copy per user's home: an exclusive lock on a file in
// the program's own Application Support folder, which is owner-only (0700),
// so no other user can reach the file, and a copy run with another HOME is
// another instance. A second launch finds the lock held, announces itself
// to the running copy with a system-wide notification, and exits. The guard
// fails open: only a lock positively held by another process makes this
// one secondary.

#include <filesystem>

namespace platform::macos::single_instance {

inline constexpr const char* kLockFileName = "single_instance.lock";

struct Guard {
  int fd = -1;           // the open lock file; -1 when none is held
  bool primary = true;   // whether this process runs as the primary instance
};

// $HOME/Library/Application Support/Zunt/single_instance.lock; empty when
// there is no HOME.
std::filesystem::path lock_file_path();

// Takes the lock at `lock_file_path()`, making its folder owner-only first.
Guard acquire();
// The same at another lock file, whose folder must exist.
Guard acquire_at(const char* lock_file_path);
void release(Guard& guard);
bool notify_primary_instance();
const char* activation_notification_name();

}  // namespace platform::macos::single_instance
