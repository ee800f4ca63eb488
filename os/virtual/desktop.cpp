/*
 * Builds the single desktop on first use and returns it to a fresh state on request. Reset clears
 * each device in turn and then routes keys that pass the keyboard's taps to the application list
 * again.
 */
#include "os/virtual/desktop.h"

namespace os {

Desktop::Desktop() { wire_focused_application(); }

void Desktop::wire_focused_application() {
  // The sink captures this, which lasts as long as the program because the desktop is a
  // function-local static.
  keyboard_.set_focused_application_sink(
      [this](const keyboard::KeyEvent& event) { applications_.handle_key_event(event); });
}

Desktop& Desktop::instance() {
  static Desktop desktop;
  return desktop;
}

void Desktop::reset() {
  accessibility_.reset();
  keyboard_.reset();
  microphone_.reset();
  sound_output_.reset();
  workspace_.reset();
  speech_.reset();
  web_views_.reset();
  windows_.reset();
  screens_.reset();
  mouse_.reset();
  notifications_.reset();
  status_bar_.reset();
  alerts_.reset();
  save_panels_.reset();
  runtime_.reset();
  launch_location_.reset();
  applications_.reset();
  pasteboard_.reset();
  // A scenario may have put its own listener in the applications' place.
  wire_focused_application();
}

}  // namespace os
