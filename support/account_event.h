#pragma once
// One text frame of the account event socket: {"type": "...", "payload": ...}.
//
// The frame comes from the network, so it is read through the bounded JSON
// intake; a frame that is not an object or whose type is not a text is
// refused with a short reason that never quotes the frame (it may carry
// account data).

#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace zunt::mac {

struct AccountEvent {
  std::string type;        // empty when the frame has none
  nlohmann::json payload;  // the frame's "payload"; an empty object when it has none
};

struct AccountEventFrame {
  // Nothing for a refused frame and for the server's "pong" (which only
  // answers our ping and is no event).
  std::optional<AccountEvent> event;
  std::string error;  // why the frame was refused; empty otherwise
};

// Never throws.
AccountEventFrame read_account_event_frame(std::string_view text);

}  // namespace zunt::mac
