#pragma once
// The virtual desktop's general pasteboard, seen from the test's side: what
// the user copied, what is on it now, how often it changed.

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "os/pasteboard.h"

namespace os::virtual_desktop {

class PasteboardDevice {
 public:
  // What another application does on copy: clear, then write.
  void copy_text(const std::string& text);
  void copy_items(const std::vector<pasteboard::Item>& items);

  std::vector<pasteboard::Item> items() const;
  // The plain text of the first item that has some.
  std::optional<std::string> text() const;
  std::int64_t change_count() const;

  // Whether the system hands out a general pasteboard at all.
  void set_available(bool available);
  // The next `count` writes (strings or items) are refused.
  void refuse_next_writes(int count);
  // Called after every change, on the thread that made it, outside any lock
  // of the pasteboard (it may read or write it). Empty removes it.
  void set_change_observer(std::function<void()> observer);

  // Empties it and forgets the scripted behaviour. The change count keeps
  // counting up, so that a write remembered from before never matches.
  void reset();

  // The program's side (os/pasteboard.h).
  bool available() const;
  std::int64_t clear_contents();
  bool set_string(const std::string& text, const std::string& type);
  std::optional<std::string> string(const std::string& type) const;
  bool write_items(const std::vector<pasteboard::Item>& items);

 private:
  bool take_write_permission_locked();
  void notify_changed();

  mutable std::mutex mutex_;
  std::vector<pasteboard::Item> items_;
  std::int64_t change_count_ = 0;
  bool available_ = true;
  int refused_writes_ = 0;
  std::function<void()> observer_;
};

}  // namespace os::virtual_desktop
