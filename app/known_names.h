#pragma once
// The names that pages may use inside a settings key. A page's text becomes
// part of a dotted key ("hotkeys.<action>", "behavior.<feature>"), where an
// empty name would address the whole object and a dotted one a path below
// it; only these names are ever let through.

#include <string_view>

namespace zunt::mac {

// voice_to_text, voice_to_text_unlimited, select_command, quick_summarize,
// speak: the actions the controller binds to hotkeys.
bool is_hotkey_action(std::string_view name);

// voice_to_text, quick_summarize, select_command: the features whose
// behaviour objects are read.
bool is_behavior_feature(std::string_view name);

}  // namespace zunt::mac
