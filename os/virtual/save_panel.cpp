/*
 * Runs the program's save panel against the virtual desktop's scripted save panel device.
 */
#include "os/save_panel.h"

#include "os/virtual/desktop.h"

namespace os::save_panel {

std::optional<std::filesystem::path> run_modal(const SavePanelRequest& request) {
  return Desktop::instance().save_panels().run_modal(request);
}

}  // namespace os::save_panel
