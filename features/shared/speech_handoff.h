#pragma once
// How one feature hands text to the speak feature without knowing it: the
// application controller, which owns both, wires the call.

#include <functional>
#include <string>

namespace zunt::mac {

// Speaks `text` aloud; answers whether the request was admitted (false when
// speech is already running or cannot start). Called from a worker thread.
using SpeakTextCall = std::function<bool(const std::string& text)>;

}  // namespace zunt::mac
