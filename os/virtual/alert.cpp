/*
 * Passes each modal alert to the virtual desktop's alert panel and returns its button code.
 */
#include "os/alert.h"

#include "os/virtual/desktop.h"

namespace os::alert {

long run_modal(const AlertDescription& description) { return Desktop::instance().alerts().run_modal(description); }

}  // namespace os::alert
