/*
 * Keeps slots in a deque in the order they were opened. Only the front slot's answers are
 * delivered at once, and closing a slot flushes held answers forward until an open slot is
 * reached.
 */
#include "app/reply_order.h"

#include <utility>

namespace zunt::mac {

uint64_t ReplyOrder::open() {
  const uint64_t id = next_id_++;
  slots_.push_back(Slot{id, false, {}});
  return id;
}

ReplyOrder::Slot* ReplyOrder::find(uint64_t slot) {
  for (auto& entry : slots_) {
    if (entry.id == slot) return &entry;
  }
  return nullptr;
}

void ReplyOrder::add(uint64_t slot, HubReply reply) {
  Slot* entry = find(slot);
  if (entry == nullptr) return;
  // For example, open slots 1 and 2 and add an answer for 2: it is held, then close(1) pops 1 and
  // delivers it.
  if (entry == &slots_.front()) {
    deliver_(reply);
  } else {
    entry->held.push_back(std::move(reply));
  }
}

void ReplyOrder::close(uint64_t slot) {
  Slot* entry = find(slot);
  if (entry == nullptr || entry->closed) return;
  entry->closed = true;
  flush();
}

void ReplyOrder::flush() {
  while (!slots_.empty()) {
    // Taken out first: a delivery only posts, but the front must be
    // consistent whatever it does.
    std::vector<HubReply> held = std::move(slots_.front().held);
    slots_.front().held.clear();
    for (const auto& reply : held) deliver_(reply);
    // An open front stays, so its later answers go out directly through add.
    if (!slots_.front().closed) return;
    slots_.pop_front();
  }
}

}  // namespace zunt::mac
