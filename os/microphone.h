#pragma once
// Microphone permission and presence, as the audio-capture framework reports them.

#include <functional>

namespace os::microphone {

// The platform's values, kept as they are because they are logged.
enum class Authorization : int { not_determined = 0, restricted = 1, denied = 2, authorized = 3 };

Authorization authorization_status();

// Asks the user for access. `done` runs once, on a platform thread, with the
// answer; an already decided status is answered at once without asking.
void request_access(std::function<void(bool granted)> done);

bool has_default_input_device();

}  // namespace os::microphone
