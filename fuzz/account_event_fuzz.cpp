// Any text as a frame of the account event socket: read as the socket
// worker reads it; the event it yields can be copied and dumped, as the
// handlers do with its payload (which recurse).

#include <cstddef>
#include <cstdint>
#include <string_view>

#include <nlohmann/json.hpp>

#include "support/account_event.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto frame = zunt::mac::read_account_event_frame(text);
  if (frame.event && !frame.error.empty()) __builtin_trap();
  if (!frame.event) return 0;
  const nlohmann::json payload = frame.event->payload;
  if (payload != frame.event->payload) __builtin_trap();
  (void)payload.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  return 0;
}
