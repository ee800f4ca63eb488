#pragma once
// The event monitors a device keeps: each a global handler (events sent to
// other applications) or a local one (events sent to this program), with the
// mask of event types it wants. Handlers are shared so that a delivery in
// progress keeps its handler alive after the monitor is removed.
//
// Not locked: the owning device guards it with its own mutex.

#include <algorithm>
#include <cstdint>
#include <memory>
#include <vector>

namespace os::virtual_desktop {

template <typename GlobalHandler, typename LocalHandler>
struct EventMonitor {
  std::uint64_t id = 0;
  std::uint64_t mask = 0;
  std::shared_ptr<GlobalHandler> global;  // exactly one of the two is set
  std::shared_ptr<LocalHandler> local;
};

template <typename GlobalHandler, typename LocalHandler>
class EventMonitorList {
 public:
  using Monitor = EventMonitor<GlobalHandler, LocalHandler>;

  // Adds a monitor under `id`; 0 (nothing added) when neither handler is set.
  std::uint64_t add(std::uint64_t id, std::uint64_t mask, GlobalHandler global, LocalHandler local) {
    if (!global && !local) return 0;
    Monitor monitor;
    monitor.id = id;
    monitor.mask = mask;
    if (global) monitor.global = std::make_shared<GlobalHandler>(std::move(global));
    if (local) monitor.local = std::make_shared<LocalHandler>(std::move(local));
    monitors_.push_back(std::move(monitor));
    return id;
  }
  void remove(std::uint64_t id) {
    std::erase_if(monitors_, [id](const Monitor& monitor) { return monitor.id == id; });
  }
  void clear() { monitors_.clear(); }
  std::size_t size() const { return monitors_.size(); }
  auto begin() const { return monitors_.begin(); }
  auto end() const { return monitors_.end(); }

 private:
  std::vector<Monitor> monitors_;
};

}  // namespace os::virtual_desktop
