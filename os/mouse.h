#pragma once
// The mouse as the program sees it: where the pointer is, whether the
// primary button is held, and event monitors that watch the left button and
// the pointer's movement.
//
// Every mouse event goes either to a window of this program (the window
// under the pointer that takes it; while the button is held, the window the
// press went to) or to another application. This program's local monitors
// see the events bound for it before its window does and may swallow them;
// its global monitors see copies of the events bound for other applications
// and cannot change them. Monitor handlers run on the main thread
// (os::MainLoop), one event at a time, in the order the mouse moved.

#include <cstdint>
#include <functional>

#include "os/geometry.h"

namespace os::mouse {

// Any thread. Where the pointer is now, in screen coordinates.
Point location();

// Any thread. The buttons held now: bit 0 is the primary (left) button.
std::uint32_t pressed_buttons();

// Event types, with the platform's numbers.
enum class EventType : std::uint32_t {
  left_down = 1,
  left_up = 2,
  moved = 5,
  left_dragged = 6,
};

// The bit of one event type in an event mask.
constexpr std::uint64_t event_mask_bit(EventType type) { return std::uint64_t{1} << static_cast<std::uint32_t>(type); }

struct Event {
  EventType type = EventType::moved;
  // Where the pointer was when the event happened, in screen coordinates.
  Point location;
};

using MonitorId = std::uint64_t;  // 0 is no monitor
using GlobalMonitorHandler = std::function<void(const Event& event)>;
// True lets the event go on to this program's window; false swallows it.
using LocalMonitorHandler = std::function<bool(const Event& event)>;

// Main thread. Sees copies of the events of `event_mask` sent to other
// applications. 0 for an empty handler.
MonitorId add_global_monitor(std::uint64_t event_mask, GlobalMonitorHandler handler);
// Main thread. Sees the events of `event_mask` sent to this program before
// its windows handle them. 0 for an empty handler.
MonitorId add_local_monitor(std::uint64_t event_mask, LocalMonitorHandler handler);
// Main thread. The handler does not run again, not even for an event being
// delivered right now.
void remove_monitor(MonitorId monitor);

}  // namespace os::mouse
