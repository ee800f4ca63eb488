#pragma once
// At most one running copy per machine: an exclusive lock on a fixed file.
// A second launch finds the lock held, announces itself to the running copy
// with a system-wide notification, and exits. The guard fails open: only a
// lock positively held by another process makes this one secondary.

namespace platform::macos::single_instance {

inline constexpr const char* kLockFilePath = "/tmp/ondrix_desktop_single_instance.lock";

struct Guard {
  int fd = -1;           // the open lock file; -1 when none is held
  bool primary = true;   // whether this process runs as the primary instance
};

Guard acquire();
// The same at another lock file; tests use their own so they never contend
// with a running copy.
Guard acquire_at(const char* lock_file_path);
void release(Guard& guard);
bool notify_primary_instance();
const char* activation_notification_name();

}  // namespace platform::macos::single_instance
