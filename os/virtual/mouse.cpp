#include "os/mouse.h"

#include "os/virtual/desktop.h"

namespace os::mouse {
namespace {
virtual_desktop::MousePointer& device() { return Desktop::instance().mouse(); }
}  // namespace

Point location() { return device().location(); }

std::uint32_t pressed_buttons() { return device().pressed_buttons(); }

// An empty handler adds nothing and gets 0, as the device's list decides.
MonitorId add_global_monitor(std::uint64_t event_mask, GlobalMonitorHandler handler) {
  return device().add_monitor(event_mask, std::move(handler), nullptr);
}
MonitorId add_local_monitor(std::uint64_t event_mask, LocalMonitorHandler handler) {
  return device().add_monitor(event_mask, nullptr, std::move(handler));
}

void remove_monitor(MonitorId monitor) { device().remove_monitor(monitor); }

}  // namespace os::mouse
