#pragma once
// The order in which one view hears the answers to its messages.
//
// Most handlers of the message hub answer before they return; a few answer
// later, from a worker, because their network call must not hold the main
// thread. A view must still hear the answers in the order of its messages:
// each message takes a slot, the answers of the oldest open slot go out at
// once, and those of later slots wait until every slot before theirs has
// closed. Pushes that answer no message (STATUS, ALL_SETTINGS, feature
// events) do not pass through here and are never held.
//
// Main thread only.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <vector>

#include <nlohmann/json.hpp>

namespace zunt::mac {

enum class ReplyRoute {
  sender,      // the view that sent the message
  both_views,  // the settings view, then the overlay
  overlay,     // the overlay, whichever view asked
};

struct HubReply {
  ReplyRoute route = ReplyRoute::sender;
  nlohmann::json message;
};

class ReplyOrder {
 public:
  using Deliver = std::function<void(const HubReply&)>;

  explicit ReplyOrder(Deliver deliver) : deliver_(std::move(deliver)) {}
  ReplyOrder(const ReplyOrder&) = delete;
  ReplyOrder& operator=(const ReplyOrder&) = delete;

  // A slot for the message being handled, behind every slot still open.
  uint64_t open();
  // Delivers at once when `slot` is the oldest open one, else holds the
  // answer until it is. An answer for a slot that has closed is dropped.
  void add(uint64_t slot, HubReply reply);
  // No more answers for `slot`; what later slots held goes out as far as
  // the next slot still open. Closing a closed slot does nothing.
  void close(uint64_t slot);
  std::size_t open_slots() const { return slots_.size(); }

 private:
  struct Slot {
    uint64_t id = 0;
    bool closed = false;
    std::vector<HubReply> held;
  };
  void flush();
  Slot* find(uint64_t slot);

  Deliver deliver_;
  std::deque<Slot> slots_;
  uint64_t next_id_ = 1;
};

}  // namespace zunt::mac
