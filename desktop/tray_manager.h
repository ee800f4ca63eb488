#pragma once
// The menu-bar item: the program's permanent presence while it runs without
// a Dock icon. Its menu opens the settings window, pauses or resumes, and
// quits; each choice goes to the callback the owner supplied. The pause
// state shown in the menu is kept here and mirrored by the owner; it is not
// persisted. Main thread only.

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>

#include "os/status_item.h"

namespace zunt::mac {

class TrayManager {
 public:
  TrayManager() = default;
  // Removes the item from the menu bar.
  ~TrayManager();
  TrayManager(const TrayManager&) = delete;
  TrayManager& operator=(const TrayManager&) = delete;

  // Builds the item and its menu; called once. Any callback may be empty.
  void init(const std::function<void()>& on_open_settings, const std::function<void(bool paused)>& on_toggle_pause,
            const std::function<void()>& on_quit);

  // Shows the state without reporting it to `on_toggle_pause`.
  void set_paused(bool paused);
  bool paused() const { return paused_; }
  // "Resume" while paused, "Pause" otherwise.
  void rebuild_pause_item_title();

  // What the three menu entries do.
  void handle_open_settings();
  void handle_toggle_pause();
  void handle_quit();

 private:
  bool paused_ = false;
  os::StatusItemId status_item_ = 0;
  std::optional<std::size_t> pause_item_;  // its place in the menu
  std::function<void()> on_open_settings_;
  std::function<void(bool)> on_toggle_pause_;
  std::function<void()> on_quit_;
  // The menu's target; it lives as long as the menu and is told here when
  // this manager goes away.
  struct Handler;
  std::shared_ptr<Handler> handler_;
};

}  // namespace zunt::mac
