// Hotkey combinations as pages and settings files spell them.

#include <cstddef>
#include <cstdint>
#include <string>

#include "desktop/hotkey_manager.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static zunt::mac::HotkeyManager manager;
  const std::string combo(reinterpret_cast<const char*>(data), size);
  std::string error;
  (void)manager.parse_combo(combo, error);
  return 0;
}
