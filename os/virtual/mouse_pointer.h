#pragma once
// The virtual desktop's mouse: the pointer a person moves anywhere on the
// screens, its primary button, the program's monitors that see what it does
// and the windows that receive its events. A fresh desktop has the pointer
// in the middle of the default screen and the button up.
//
// Scripts may move the pointer and press the button from any thread. The
// position and the button state change at once; each event is delivered on
// the main thread (os::MainLoop), in the order the mouse moved, so a test
// pumps the main loop (`wait_until_delivered`, or its own run_until) to let
// deliveries happen. While an event is being delivered, the program reads
// the pointer and the button as they were when that event happened, as
// handlers that run with the event do, however far the hand has moved on.
//
// Where an event goes: a press goes to the frontmost window of this program
// under the pointer that takes it (its hit test decides), else to another
// application; while the button stays held, drags and the release go where
// the press went; a move goes to the frontmost window of this program whose
// frame holds the pointer, else to another application. Events for this
// program pass its local monitors, then reach the window
// (`WindowList::send_mouse_event`); events for other applications are
// copied to its global monitors.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "os/virtual/event_monitors.h"
#include "os/geometry.h"
#include "os/mouse.h"
#include "os/window.h"

namespace os::virtual_desktop {

// One event as it was delivered, for tests to read.
struct MouseDelivery {
  mouse::Event event;
  // The window of this program that received it; nullopt: another
  // application did (or a local monitor swallowed it on its way).
  std::optional<WindowId> window;
  bool swallowed = false;  // a local monitor kept it from the window
};

class MousePointer {
 public:
  // The person's hand. Any thread.
  // Moves the pointer: a move, or a drag while the button is held.
  void move_to(Point location);
  // The primary button goes down where the pointer is. False when it is
  // already down.
  bool press();
  // False when it is not down.
  bool release();
  // Moves there, presses and releases.
  void click_at(Point location);
  // Moves to `from`, presses, moves to `to` in `steps` equal steps (at least
  // one) and releases.
  void drag(Point from, Point to, int steps = 4);

  // Where the pointer is; during a delivery, where it was for that event.
  Point location() const;
  bool button_down() const;

  // Events whose delivery has not finished yet.
  std::size_t undelivered() const;
  // Main thread, also from inside a task of the running loop. Serves the
  // main loop until every event made so far has been delivered; false when
  // `timeout` passed first.
  bool wait_until_delivered(std::chrono::milliseconds timeout = std::chrono::seconds(2));
  // Every delivered event, oldest first.
  std::vector<MouseDelivery> deliveries() const;
  std::size_t monitor_count() const;

  void reset();

  // The program's side (os/mouse.h, os/window.h).
  mouse::MonitorId add_monitor(std::uint64_t event_mask, mouse::GlobalMonitorHandler global,
                               mouse::LocalMonitorHandler local);
  void remove_monitor(mouse::MonitorId monitor);
  std::uint32_t pressed_buttons() const;
  // Main thread. The window follows the pointer until the button goes up.
  bool begin_window_drag(WindowId window);

 private:
  using Monitors = EventMonitorList<mouse::GlobalMonitorHandler, mouse::LocalMonitorHandler>;
  using Monitor = Monitors::Monitor;
  struct WindowDrag {
    WindowId window = 0;
    Point pointer_start;
    Point window_start;
  };

  // With `mutex_` held: queues the delivery of one event.
  void emit_locked(mouse::EventType type);
  // Main thread.
  void deliver(std::uint64_t generation, const mouse::Event& event, bool button_down);
  void deliver_to_program(std::uint64_t generation, const mouse::Event& event);
  std::optional<WindowId> target_for(const mouse::Event& event);
  void follow_window_drag(const mouse::Event& event);
  void finish_delivery(std::uint64_t generation, const MouseDelivery& delivery);

  mutable std::mutex mutex_;
  Point location_{720, 450};
  bool button_down_ = false;
  Monitors monitors_;
  mouse::MonitorId next_id_ = 1;
  std::size_t undelivered_ = 0;
  std::vector<MouseDelivery> deliveries_;
  // The window the held button's press went to (0: another application).
  WindowId captured_ = 0;
  std::optional<WindowDrag> window_drag_;
  // The event being delivered now and the button state that came with it.
  std::optional<Point> delivering_location_;
  bool delivering_button_down_ = false;
  // Deliveries posted before a reset belong to the old scenario and are dropped.
  std::uint64_t generation_ = 0;
};

}  // namespace os::virtual_desktop
