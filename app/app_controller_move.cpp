// The offer to move the application into the Applications folder when it
// runs from a place where launches and in-app updates do not behave as for
// an installed application (a mounted disk image, a translocated download).

#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>
#include <system_error>

#include "app/app_controller.h"
#include "desktop/app_controller_support.h"
#include "os/alert.h"
#include "os/application.h"
#include "os/apple_script.h"
#include "os/task.h"

namespace zunt::mac {
namespace {

namespace acs = app_controller_support;

// A modal alert, shown only when title, text and first button are all
// given. `response`, when given, receives the answer (1000 for the first
// button, 1001 for the second); it is left alone when nothing was shown.
void show_native_alert(const std::string& title, const std::string& text, const std::string& first_button,
                       const std::optional<std::string>& second_button, long* response) {
  if (title.empty() || text.empty() || first_button.empty()) return;
  os::AlertDescription alert;
  alert.title = title;
  alert.text = text;
  alert.style = os::AlertStyle::informational;
  alert.buttons.push_back(first_button);
  if (second_button && !second_button->empty()) alert.buttons.push_back(*second_button);
  const long answer = os::alert::run_modal(alert);
  if (response != nullptr) *response = answer;
}

// Ready to sit inside a double-quoted AppleScript string.
std::string apple_script_escape(const std::string& text) {
  std::string escaped;
  for (char c : text) {
    if (c == '\\') {
      escaped += "\\\\";
    } else if (c == '"') {
      escaped += "\\\"";
    } else {
      escaped += c;
    }
  }
  return escaped;
}

// Ready to sit inside a single-quoted shell word.
std::string shell_single_quote_escape(const std::string& text) {
  std::string escaped;
  for (char c : text) {
    if (c == '\'') {
      escaped += "'\"'\"'";
    } else {
      escaped += c;
    }
  }
  return escaped;
}

std::string last_path_component(const std::string& path) {
  std::filesystem::path p(path);
  if (p.filename().empty()) p = p.parent_path();
  return p.filename().string();
}

}  // namespace

bool AppController::prompt_move_to_applications_if_needed() {
  const std::string bundle = acs::current_bundle_path();
  if (!acs::bundle_path_requires_move_to_applications(bundle)) return true;
  const std::string destination = acs::applications_install_path(last_path_component(bundle));

  // In front even for a menu-bar application, so the alert is seen.
  auto& app = os::Application::shared();
  const os::ActivationPolicy previous_policy = app.activation_policy();
  app.set_activation_policy(os::ActivationPolicy::regular);
  app.activate_ignoring_other_apps();

  long response = os::kAlertSecondButtonReturn;
  show_native_alert("Move Ondrix to Applications?",
                    "Ondrix is running from the downloaded disk image. Move it to /Applications so launches and "
                    "in-app updates work like a normal Mac app.",
                    "Move to Applications", std::string("Not Now"), &response);
  if (response != os::kAlertFirstButtonReturn) {
    app.set_activation_policy(previous_policy);
    return true;
  }

  const std::string script =
      "set sourceApp to POSIX file \"" + apple_script_escape(bundle) + "\"\n" +
      "set destinationFolder to POSIX file \"" +
      apple_script_escape(std::filesystem::path(destination).parent_path().string()) + "\"\n" +
      "tell application \"Finder\"\n" + "duplicate sourceApp to destinationFolder with replacing\n" + "end tell";
  std::string error;
  const auto outcome = os::apple_script::execute(script);
  if (!outcome.has_result && outcome.error_message && !outcome.error_message->empty()) {
    error = *outcome.error_message;
  }

  // A script that failed without saying why may still have copied.
  if (error.empty()) {
    std::error_code ec;
    const auto status = std::filesystem::status(destination, ec);
    if (std::filesystem::exists(status)) {
      // Open the copy once this process is gone; it starts as a fresh launch.
      const std::string command = "while kill -0 " + std::to_string(::getpid()) +
                                  " 2>/dev/null; do sleep 0.2; done; " + os::task::open_application_command() + " '" +
                                  shell_single_quote_escape(destination) + "'";
      const auto launched = os::task::launch_detached("/bin/sh", {"-c", command});
      if (!launched.started) {
        const std::string reason =
            launched.reason.empty() ? "Failed to relaunch Ondrix from /Applications." : launched.reason;
        show_native_alert("Ondrix was copied to Applications",
                          "Open Ondrix from /Applications to finish setup.\n\n" + reason, "Quit", std::nullopt,
                          nullptr);
      }
      app.terminate();
      return false;
    }
    error = (ec && status.type() != std::filesystem::file_type::not_found)
                ? ec.message()
                : "Moved app was not found in /Applications.";
  }

  const std::string detail = error.empty() ? "Move Ondrix.app into /Applications, then reopen it from there." : error;
  show_native_alert("Couldn\u2019t move Ondrix automatically",
                    "Move Ondrix.app into /Applications manually, then reopen it from there.\n\n" + detail,
                    "Continue", std::nullopt, nullptr);
  app.set_activation_policy(previous_policy);
  return true;
}

}  // namespace zunt::mac
