#pragma once
// Synthetic key presses for copy and paste, as the selection service posts
// them to the application in front. Main thread.

#include <cstdint>

namespace zunt::mac::synthetic_shortcut {

inline constexpr std::uint16_t kKeyCodeC = 8;
inline constexpr std::uint16_t kKeyCodeV = 9;

// Lets go of held Shift, Option and Control keys (left and right), so that
// Command+C does not arrive as Command+Shift+C; waits 8 ms when one was
// held. Command stays down: the user may be holding it for the shortcut.
void release_interfering_modifiers();

// Posts the key's press and release with only the Command flag. True when
// both events could be made.
bool shortcut(std::uint16_t key_code);

}  // namespace zunt::mac::synthetic_shortcut
