#pragma once
// The modal save panel: the user picks where a file goes. Main thread only.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace os {

struct SavePanelRequest {
  // Shown in the panel's name field.
  std::string proposed_name;
  // Uniform Type Identifiers ("public.plain-text") the file may have; the
  // panel keeps the chosen name's extension to them.
  std::vector<std::string> allowed_content_types;
};

namespace save_panel {

// Shows the panel and waits until the user closes it: the chosen file's
// path, or nullopt when the user cancelled. Nothing is written.
std::optional<std::filesystem::path> run_modal(const SavePanelRequest& request);

}  // namespace save_panel
}  // namespace os
