#pragma once
// The screens connected to the virtual desktop. A fresh desktop has one
// 1440 x 900 screen whose top 25 points hold the menu bar.

#include <mutex>
#include <vector>

#include "os/screen.h"

namespace os::virtual_desktop {

class ScreenList {
 public:
  ScreenList();

  std::vector<Screen> screens() const;
  // Replaces the arrangement; the first screen is the main one.
  void set_screens(std::vector<Screen> screens);
  // A screen of `frame` with the menu bar's 25 points off its top, as a
  // screen without a Dock on view has.
  static Screen with_menu_bar(ScreenId id, const Rect& frame);

  void reset();

 private:
  mutable std::mutex mutex_;
  std::vector<Screen> screens_;
};

}  // namespace os::virtual_desktop
