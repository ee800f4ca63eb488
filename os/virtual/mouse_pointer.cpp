/*
 * Implements the virtual mouse in two halves. On the hand's side, location_ and button_down_
 * change at once under mutex_, and each change posts a delivery task to the main loop, tagged with
 * the current generation. On the main thread, each event is routed to a window or to other
 * applications, passed through the program's monitors and recorded. Handlers run without mutex_
 * held, so they may call back into the pointer. During a delivery, delivering_location_ and
 * delivering_button_down_ stand in for the live state, and reset bumps generation_ so that tasks
 * already queued are dropped.
 */
#include "os/virtual/mouse_pointer.h"

#include <algorithm>

#include "os/virtual/desktop.h"
#include "os/main_loop.h"

namespace os::virtual_desktop {
namespace {

// Same point as location_'s initializer, so reset puts the pointer back where a fresh desktop
// starts it.
constexpr Point kStartLocation{720, 450};

// Maps an event type to the window's event kind; moved, and any value the switch does not name,
// becomes moved.
MouseEventKind window_kind(mouse::EventType type) {
  switch (type) {
    case mouse::EventType::left_down: return MouseEventKind::left_down;
    case mouse::EventType::left_up: return MouseEventKind::left_up;
    case mouse::EventType::left_dragged: return MouseEventKind::left_dragged;
    case mouse::EventType::moved: break;
  }
  return MouseEventKind::moved;
}

}  // namespace

// --- The person's hand -------------------------------------------------------

void MousePointer::move_to(Point location) {
  std::lock_guard<std::mutex> guard(mutex_);
  location_ = location;
  // With the button held, a move is reported as a drag, which target_for sends to the window the
  // press captured.
  emit_locked(button_down_ ? mouse::EventType::left_dragged : mouse::EventType::moved);
}

bool MousePointer::press() {
  std::lock_guard<std::mutex> guard(mutex_);
  // A second press while the button is down emits nothing and changes nothing.
  if (button_down_) return false;
  button_down_ = true;
  emit_locked(mouse::EventType::left_down);
  return true;
}

bool MousePointer::release() {
  std::lock_guard<std::mutex> guard(mutex_);
  if (!button_down_) return false;
  button_down_ = false;
  emit_locked(mouse::EventType::left_up);
  return true;
}

// If the button is already down, no second left_down is emitted: the held press simply ends here
// with a drag to the spot and a left_up.
void MousePointer::click_at(Point location) {
  std::lock_guard<std::mutex> guard(mutex_);
  location_ = location;
  emit_locked(button_down_ ? mouse::EventType::left_dragged : mouse::EventType::moved);
  if (!button_down_) emit_locked(mouse::EventType::left_down);
  button_down_ = false;
  emit_locked(mouse::EventType::left_up);
}

void MousePointer::drag(Point from, Point to, int steps) {
  // Steps below one are raised to one, so the loop always runs at least once and ends on `to`.
  steps = std::max(steps, 1);
  std::lock_guard<std::mutex> guard(mutex_);
  // A button already held is released first, so the drag starts with a fresh press at `from` and
  // captures the window under it.
  if (button_down_) {
    button_down_ = false;
    emit_locked(mouse::EventType::left_up);
  }
  location_ = from;
  emit_locked(mouse::EventType::moved);
  button_down_ = true;
  emit_locked(mouse::EventType::left_down);
  for (int i = 1; i <= steps; ++i) {
    // Integer division puts step i at i/steps of the way, rounded toward zero; e.g. from x 0 to 10
    // in 4 steps gives 2, 5, 7, 10, and the last step always lands on `to`.
    location_ = Point{from.x + (to.x - from.x) * i / steps, from.y + (to.y - from.y) * i / steps};
    emit_locked(mouse::EventType::left_dragged);
  }
  button_down_ = false;
  emit_locked(mouse::EventType::left_up);
}

Point MousePointer::location() const {
  std::lock_guard<std::mutex> guard(mutex_);
  // Handlers running inside deliver see the location of their own event, not where the hand has
  // moved since.
  return delivering_location_.value_or(location_);
}

bool MousePointer::button_down() const {
  std::lock_guard<std::mutex> guard(mutex_);
  return delivering_location_ ? delivering_button_down_ : button_down_;
}

std::size_t MousePointer::undelivered() const {
  std::lock_guard<std::mutex> guard(mutex_);
  return undelivered_;
}

bool MousePointer::wait_until_delivered(std::chrono::milliseconds timeout) {
  // Serves the main loop from here until each posted delivery has finished, or has been dropped by
  // a reset, which zeroes the count.
  return MainLoop::instance().run_nested_until([this] { return undelivered() == 0; }, timeout);
}

std::vector<MouseDelivery> MousePointer::deliveries() const {
  std::lock_guard<std::mutex> guard(mutex_);
  return deliveries_;
}

std::size_t MousePointer::monitor_count() const {
  std::lock_guard<std::mutex> guard(mutex_);
  return monitors_.size();
}

void MousePointer::reset() {
  std::lock_guard<std::mutex> guard(mutex_);
  location_ = kStartLocation;
  button_down_ = false;
  monitors_.clear();
  undelivered_ = 0;
  deliveries_.clear();
  captured_ = 0;
  window_drag_.reset();
  delivering_location_.reset();
  // Tasks already posted carry the old generation and return without effect when they run.
  ++generation_;
}

// --- Delivering -------------------------------------------------------------

void MousePointer::emit_locked(mouse::EventType type) {
  // Counted here and uncounted in finish_delivery, so undelivered() covers events that are posted
  // but not yet done.
  ++undelivered_;
  // Posting while holding the lock keeps the main thread's order the order
  // in which the mouse moved, whichever threads moved it.
  MainLoop::instance().post([this, generation = generation_, event = mouse::Event{type, location_},
                             button_down = button_down_] { deliver(generation, event, button_down); });
}

std::optional<WindowId> MousePointer::target_for(const mouse::Event& event) {
  auto& windows = Desktop::instance().windows();
  switch (event.type) {
    case mouse::EventType::left_down: {
      // The window is looked up before mutex_ is taken; only the capture is recorded under it. No
      // window means another application got the press, and captured_ becomes 0.
      auto window = windows.window_under(event.location, MouseEventKind::left_down);
      std::lock_guard<std::mutex> guard(mutex_);
      captured_ = window.value_or(0);
      return window;
    }
    case mouse::EventType::left_dragged:
    case mouse::EventType::left_up: {
      WindowId captured = 0;
      {
        std::lock_guard<std::mutex> guard(mutex_);
        captured = captured_;
        // The release ends the capture, so the next press chooses its window afresh.
        if (event.type == mouse::EventType::left_up) captured_ = 0;
      }
      // The held button keeps its events with the window the press went to,
      // wherever the pointer is now, as long as that window is still there.
      auto record = windows.get(captured);
      if (captured == 0 || !record || !record->visible) return std::nullopt;
      return captured;
    }
    case mouse::EventType::moved: return windows.window_under(event.location, MouseEventKind::moved);
  }
  return std::nullopt;
}

void MousePointer::follow_window_drag(const mouse::Event& event) {
  std::optional<WindowDrag> drag;
  {
    std::lock_guard<std::mutex> guard(mutex_);
    // The drag is copied under the lock and the window is moved outside it. A release moves the
    // window one last time and ends the drag.
    drag = window_drag_;
    if (event.type == mouse::EventType::left_up) window_drag_.reset();
  }
  if (!drag) return;
  // The window moves by as much as the pointer has moved since begin_window_drag: e.g. a window at
  // (100,100), with the pointer starting at (120,110) and now at (150,130), gets origin (130,120).
  window::set_frame_origin(drag->window, Point{drag->window_start.x + event.location.x - drag->pointer_start.x,
                                               drag->window_start.y + event.location.y - drag->pointer_start.y});
}

void MousePointer::deliver(std::uint64_t generation, const mouse::Event& event, bool button_down) {
  {
    std::lock_guard<std::mutex> guard(mutex_);
    // A reset since this task was posted drops it, so the event never reaches finish_delivery
    // either.
    if (generation != generation_) return;
    delivering_location_ = event.location;
    delivering_button_down_ = button_down;
  }
  deliver_to_program(generation, event);
  std::lock_guard<std::mutex> guard(mutex_);
  // Cleared after every handler and the window have run, so location() reports the live pointer
  // again.
  delivering_location_.reset();
}

void MousePointer::deliver_to_program(std::uint64_t generation, const mouse::Event& event) {
  // The target is chosen first, since a left_up clears the capture the choice relies on.
  MouseDelivery delivery{event, target_for(event), false};
  if (event.type == mouse::EventType::left_dragged || event.type == mouse::EventType::left_up) {
    follow_window_drag(event);
  }

  const std::uint64_t bit = mouse::event_mask_bit(event.type);
  std::vector<mouse::MonitorId> ids;
  {
    std::lock_guard<std::mutex> guard(mutex_);
    // Checked again, since a reset from another thread may have come in while the target was
    // chosen and the window moved.
    if (generation != generation_) return;
    for (const auto& monitor : monitors_) {
      // Events for a window of this program go to local monitors and events for other applications
      // go to global ones; either way, the event's bit must also be in the monitor's mask.
      const bool wanted = delivery.window ? monitor.local != nullptr : monitor.global != nullptr;
      if (wanted && (monitor.mask & bit)) ids.push_back(monitor.id);
    }
  }
  // Each handler is looked up again right before its turn: an earlier one
  // may have removed it.
  auto installed = [this](mouse::MonitorId id) {
    std::lock_guard<std::mutex> guard(mutex_);
    auto it = std::find_if(monitors_.begin(), monitors_.end(), [id](const Monitor& m) { return m.id == id; });
    // A removed monitor yields an empty Monitor whose handlers are null, so it is skipped.
    return it == monitors_.end() ? Monitor{} : *it;
  };
  if (delivery.window) {
    for (auto id : ids) {
      const Monitor monitor = installed(id);
      // A local monitor that returns false swallows the event: later monitors and the window never
      // see it.
      if (monitor.local && !(*monitor.local)(event)) {
        delivery.swallowed = true;
        break;
      }
    }
    if (!delivery.swallowed) {
      Desktop::instance().windows().send_mouse_event(*delivery.window, window_kind(event.type), event.location);
    }
  } else {
    for (auto id : ids) {
      const Monitor monitor = installed(id);
      if (monitor.global) (*monitor.global)(event);
    }
  }
  finish_delivery(generation, delivery);
}

void MousePointer::finish_delivery(std::uint64_t generation, const MouseDelivery& delivery) {
  std::lock_guard<std::mutex> guard(mutex_);
  if (generation != generation_) return;
  deliveries_.push_back(delivery);
  // Never goes below zero.
  if (undelivered_ > 0) --undelivered_;
}

// --- The program's side -----------------------------------------------------

mouse::MonitorId MousePointer::add_monitor(std::uint64_t event_mask, mouse::GlobalMonitorHandler global,
                                           mouse::LocalMonitorHandler local) {
  // A monitor with neither handler is not added and gets id 0; otherwise ids count up from 1, and
  // reset does not restart them.
  if (!global && !local) return 0;
  std::lock_guard<std::mutex> guard(mutex_);
  return monitors_.add(next_id_++, event_mask, std::move(global), std::move(local));
}

void MousePointer::remove_monitor(mouse::MonitorId id) {
  std::lock_guard<std::mutex> guard(mutex_);
  monitors_.remove(id);
}

// Only the primary button exists, reported as bit value 1; during a delivery it follows that
// event's button state.
std::uint32_t MousePointer::pressed_buttons() const { return button_down() ? 1u : 0u; }

bool MousePointer::begin_window_drag(WindowId window) {
  const Rect frame = window::frame(window);
  std::lock_guard<std::mutex> guard(mutex_);
  // Called from a handler, this uses the button state of the event being delivered, so a drag
  // begun on a left_down starts even if the hand has already released.
  const bool held = delivering_location_ ? delivering_button_down_ : button_down_;
  if (!held) return false;
  // Records where the pointer and the window started; follow_window_drag offsets the window from
  // these on each later drag and on the release.
  window_drag_ = WindowDrag{window, delivering_location_.value_or(location_), frame.origin()};
  return true;
}

}  // namespace os::virtual_desktop
