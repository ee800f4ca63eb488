/*
 * Runs the menu-bar process from launch to exit. After the env files load, a single-instance guard
 * decides whether this launch runs or only notifies the running one and exits. The primary loads
 * settings, may send stdout and stderr to an owner-only log file, sets the activation policy and
 * builds the controller. A distributed-notification observer lets later launches reach the
 * controller. The application delegate sets the Edit menu and starts the controller once launching
 * finishes, and stops it on termination. After the run loop returns, teardown stops the control
 * socket, removes the observer and releases the guard.
 */
#include "app/process_entry.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <filesystem>
#include <string>

#include "app/app_controller.h"
#include "desktop/single_instance.h"
#include "os/desktop_control.h"
#include "os/distributed_notifications.h"
#include "os/files.h"
#include "os/system_log.h"
#include "support/settings_manager.h"

namespace zunt::mac::process_entry {

namespace single_instance = platform::macos::single_instance;

// Any other value, or no value at all, gives accessory.
os::ActivationPolicy activation_policy_from_environment() {
  return AppController::get_env("ZUNT_MAC_ACTIVATION_POLICY") == "regular" ? os::ActivationPolicy::regular
                                                                           : os::ActivationPolicy::accessory;
}

namespace {

// The log names the user's files and tells what they did: it is the
// owner's alone, like the folder it lies in, and one left readable by others
// is narrowed before anything more is appended.
bool make_private_log_file(const std::filesystem::path& file) {
  // O_APPEND keeps earlier log lines, and the 0600 mode applies only when the file is created, so
  // an existing file keeps its old mode until the fchmod below.
  const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  // Success means the file exists and is now owner-only; the result of close does not change the
  // answer.
  const bool narrowed = ::fchmod(fd, 0600) == 0;
  ::close(fd);
  return narrowed;
}

}  // namespace

void enable_file_logging() {
  try {
    // A configuration path of /x/y.json gives the log folder /x/logs.
    const auto folder = std::filesystem::path(support::get_user_config_file_path()).parent_path() / "logs";
    std::string error;
    if (!os::ensure_private_folder(folder, &error)) {
      os::system_log("[Logging] Failed to enable file logging: ", os::escape_for_log(error));
      return;
    }
    const auto file = folder / "desktop_app.log";
    if (!make_private_log_file(file)) {
      os::system_log("[Logging] Failed to enable file logging: cannot make ", os::escape_for_log(file.string()),
                     " private: ", std::strerror(errno));
      return;
    }
    // If stdout cannot be reopened, stderr is left as it was and nothing is logged about it.
    if (std::freopen(file.c_str(), "a", stdout) == nullptr) return;
    std::fflush(stdout);
    (void)std::freopen(file.c_str(), "a", stderr);
    // Written to stdout, which now reaches the file, so the log records its own path.
    os::system_log_to_stdout("[Logging] File logging enabled path=", os::escape_for_log(file.string()));
  } catch (const std::exception& error) {
    os::system_log("[Logging] Failed to enable file logging: ", os::escape_for_log(error.what()));
  }
}

std::vector<os::MenuItem> standard_edit_menu() {
  // The top-level item carries only its title; the entries are attached as its submenu below.
  os::MenuItem edit{"Edit", {}, {}, false, {}};
  edit.submenu = {
      {"Undo", "undo:", "z", false, {}},   {"Redo", "redo:", "Z", false, {}},   os::MenuItem::make_separator(),
      {"Cut", "cut:", "x", false, {}},     {"Copy", "copy:", "c", false, {}},   {"Paste", "paste:", "v", false, {}},
      {"Select All", "selectAll:", "a", false, {}},
  };
  return {edit};
}

int run() {
  // Loaded first, so later reads of the environment, the activation policy among them, see the
  // values set there.
  AppController::load_env_files();

  single_instance::Guard guard = single_instance::acquire();
  // A secondary launch exits with 0 whether or not the notification got through, releasing its
  // guard first.
  if (!guard.primary) {
    const bool notified = single_instance::notify_primary_instance();
    os::system_log_to_stdout("[SingleInstance][macOS] Secondary launch blocked; notify=",
                             notified ? "success" : "failed");
    single_instance::release(guard);
    return 0;
  }

  // Settings are loaded before the file-logging setting is read.
  support::get_settings().load("");
  if (support::get_support_file_logging_enabled()) enable_file_logging();

  auto& app = os::Application::shared();
  app.set_activation_policy(activation_policy_from_environment());

  // Lives on this frame until run returns; the observer and delegate callbacks capture it by
  // reference.
  AppController controller;

  auto& notifications = os::DistributedNotificationCenter::default_center();
  // The returned id is checked at teardown, and only a non-zero one is removed.
  const auto observer = notifications.add_observer(single_instance::activation_notification_name(), [&controller] {
    os::system_log_to_stdout("[AppController] Activation requested by a second launch");
    controller.activate_from_secondary_launch();
  });

  app.set_delegate({
      .did_finish_launching =
          [&app, &controller] {
            // The menu is set and the controller started only after launching has finished, not
            // before run.
            app.set_main_menu(standard_edit_menu());
            controller.start();
          },
      .will_terminate = [&controller] { controller.stop(); },
  });
  // Only the primary instance serves the desktop's control socket, so a
  // second launch never takes it over.
  (void)os::start_desktop_control();
  // Blocks in the application's run loop until it quits.
  app.run();
  os::stop_desktop_control();

  if (observer != 0) notifications.remove_observer(observer);
  // The guard is released last, after the socket and observer are gone.
  single_instance::release(guard);
  return 0;
}

}  // namespace zunt::mac::process_entry
