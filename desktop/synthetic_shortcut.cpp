#include "desktop/synthetic_shortcut.h"

namespace zunt::mac::synthetic_shortcut {

// Until the keyboard lands, no synthetic event can be made.
void release_interfering_modifiers() {}
bool shortcut(std::uint16_t) { return false; }

}  // namespace zunt::mac::synthetic_shortcut
