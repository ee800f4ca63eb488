/*
 * Holds the one process-wide virtual desktop, made on first use, and returns each of its parts to
 * a fresh state.
 */
#include "os/desktop.h"

namespace os {

Desktop::Desktop() = default;

Desktop& Desktop::instance() {
  static Desktop desktop;
  return desktop;
}

void Desktop::reset() {
  accessibility_.reset();
  microphone_.reset();
  workspace_.reset();
  speech_.reset();
  windows_.reset();
  applications_.reset();
  pasteboard_.reset();
}

}  // namespace os
