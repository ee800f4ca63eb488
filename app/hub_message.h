#pragma once
// One message from a page as the message hub's handlers see it: the type,
// the payload and the view that sent it, with the readers through which
// every payload field is taken. A field counts only when the payload is an
// object holding it with the expected JSON kind; anything else reads as the
// caller's default and is never an error.
//
// `slot` names the message's place in its view's reply order (reply_order.h);
// a handler that answers later, from a worker, keeps it.

#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

namespace zunt::mac {

struct ReplySlot {
  bool from_overlay = false;
  uint64_t id = 0;
};

struct HubMessage {
  std::string type;
  // As the page sent it: null when the message carried no `payload`, so a
  // handler that needs one can tell it was missing.
  nlohmann::json payload;
  bool from_overlay = false;
  ReplySlot slot;
  // Set by a handler that answers after it has returned.
  bool deferred = false;

  // The member, or null when the payload is not an object or lacks it.
  const nlohmann::json* field(const char* key) const;
  bool has(const char* key) const { return field(key) != nullptr; }
  std::string text(const char* key, const std::string& fallback) const;
  bool flag(const char* key, bool fallback) const;
  // Any JSON number, integer or floating.
  double number(const char* key, double fallback) const;
};

}  // namespace zunt::mac
