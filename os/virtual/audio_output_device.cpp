// The default output device of the virtual desktop's sound output.

#include "os/audio_output_device.h"

#include "os/virtual/desktop.h"

namespace os::audio_output {

DeviceId default_device() { return Desktop::instance().sound_output().default_device(); }

uint64_t add_default_device_listener(std::function<void()> changed) {
  return Desktop::instance().sound_output().add_listener(std::move(changed));
}

void remove_default_device_listener(uint64_t listener) {
  Desktop::instance().sound_output().remove_listener(listener);
}

}  // namespace os::audio_output
