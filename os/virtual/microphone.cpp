/*
 * Answers the program's microphone queries by forwarding each one to the shared desktop's
 * microphone device, so the permission and device presence a script sets show through.
 */
#include "os/microphone.h"

#include "os/virtual/desktop.h"

namespace os::microphone {

Authorization authorization_status() { return Desktop::instance().microphone().authorization(); }

void request_access(std::function<void(bool)> done) {
  Desktop::instance().microphone().request_access(std::move(done));
}

bool has_default_input_device() { return Desktop::instance().microphone().input_device_present(); }

}  // namespace os::microphone
