#pragma once
// The system's default output device, and word of its changes (headphones
// plugged in, a display's speakers chosen in the sound settings).

#include <cstdint>
#include <functional>

namespace os::audio_output {

// The platform's number for an output device; 0 is none.
using DeviceId = uint32_t;

// The current default output device; 0 when there is none or it cannot be
// read.
DeviceId default_device();

// Registers `changed` to run, on a platform thread, after each change of
// the default output device; 0 when it cannot be registered. The listener
// reads the new default itself.
uint64_t add_default_device_listener(std::function<void()> changed);
// Once this returns, the listener is not running and will not run again, so
// what it refers to may be freed right after; hence never from inside it.
// An unknown or 0 id does nothing.
void remove_default_device_listener(uint64_t listener);

}  // namespace os::audio_output
