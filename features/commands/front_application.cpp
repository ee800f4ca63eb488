/*
 * Describes the frontmost application for a command prompt: its pid, and a lower-cased name taken
 * from the last component of the executable path, else the localized name. When accessibility
 * access is granted, it also reads the focused window's title. current_frontmost_bundle_id makes
 * the same workspace query but returns only the bundle identifier.
 */
#include "features/commands/front_application.h"

#include "desktop/foreground_app_context.h"
#include "os/accessibility.h"
#include "os/workspace.h"
#include "postprocess/ascii_case.h"

namespace features::smart_commands {
namespace {

namespace ax = os::accessibility;

std::string last_path_component(const std::string& path) {
  std::string trimmed = path;
  while (trimmed.size() > 1 && trimmed.back() == '/') trimmed.pop_back();
  const auto slash = trimmed.rfind('/');
  return slash == std::string::npos ? trimmed : trimmed.substr(slash + 1);
}

}  // namespace

FrontmostAppInfo frontmost_app_info() {
  FrontmostAppInfo info;
  const auto front = os::workspace::frontmost_application();
  if (!front) return info;
  info.pid = front->pid;
  std::string name = last_path_component(front->executable_path);
  if (name.empty()) name = front->localized_name;
  info.name = zunt::fold_ascii_case(name);

  if (info.pid >= 1 && ax::is_process_trusted()) {
    const auto window = ax::copy_attribute_value(ax::application_element(info.pid), ax::attribute::focused_window);
    if (window.ok() && window.element() && *window.element()) {
      info.window_title = zunt::mac::vtt_detail::read_ax_string_attribute(*window.element(), ax::attribute::title);
    }
  }
  return info;
}

std::string current_frontmost_bundle_id() {
  const auto front = os::workspace::frontmost_application();
  return front ? front->bundle_identifier : std::string();
}

}  // namespace features::smart_commands
