/*
 * Starts the update framework's standard controller, found by class name or else loaded from the
 * bundle, and sets its updater's feed, automatic checks and downloads, and check interval. start
 * runs once until stop clears started_; fail also sets started_, so later start calls return false
 * without retrying. check_for_updates needs a live controller and an installable bundle location,
 * then tries the controller's checkForUpdates: and falls back to two selectors on the inner
 * updater.
 */
#include "desktop/updater.h"

#include <cstdlib>
#include <filesystem>
#include <string_view>
#include <system_error>
#include <vector>

#include "desktop/app_controller_support.h"
#include "os/bundle.h"
#include "os/environment.h"
#include "os/system_log.h"
#include "support/settings_store.h"
#include "support/text_utils.h"

namespace zunt::mac {
namespace {

constexpr const char* kBuiltInFeed = "https://ondrix.ai/updates/macos/appcast.xml";
constexpr const char* kControllerClass = "SPUStandardUpdaterController";
constexpr const char* kFrameworkBundle = "Sparkle.framework";
constexpr const char* kStartingInitializer = "initWithStartingUpdater:updaterDelegate:userDriverDelegate:";
constexpr double kCheckIntervalSeconds = 43200.0;  // 12 hours

// True when the object answered to the message (and so was sent it).
bool send_if_answered(const os::runtime::ObjectRef& object, std::string_view selector,
                      const std::vector<os::runtime::Value>& arguments = {}) {
  // A null object counts as not answering, so callers may pass the result of updater_of unchecked.
  if (!object || !object->responds_to(selector)) return false;
  object->send(selector, arguments);
  return true;
}

os::runtime::ObjectRef updater_of(const os::runtime::ObjectRef& controller) {
  // A controller without an updater message yields null, and start then skips configuring it.
  if (!controller->responds_to("updater")) return nullptr;
  return os::runtime::as_object(controller->send("updater"));
}

// The framework shipped inside the bundle, loaded and asked again for the
// controller class; on failure `error` says which step failed.
os::runtime::ClassRef load_controller_class(std::string& error) {
  const os::Bundle bundle = os::Bundle::main();
  if (!bundle.has_bundle()) {
    error = "main bundle is nil";
    return nullptr;
  }
  const auto frameworks = bundle.private_frameworks_path();
  std::error_code ec;
  // The error-code overload keeps a failed directory check from throwing; it reads as not found.
  if (frameworks.empty() || !std::filesystem::is_directory(frameworks, ec)) {
    error = "bundle Frameworks directory not found";
    return nullptr;
  }
  const auto framework = os::runtime::LoadableBundle::at_path(frameworks / kFrameworkBundle);
  if (!framework) {
    error = "Sparkle.framework bundle missing";
    return nullptr;
  }
  const auto loaded = framework->load();
  if (!loaded.loaded) {
    error = loaded.error ? *loaded.error : "failed to load Sparkle.framework";
    return nullptr;
  }
  // Looked up again now that the framework is loaded; still missing is reported as an error.
  auto controller_class = os::runtime::lookup_class(kControllerClass);
  if (!controller_class) error = "SPUStandardUpdaterController not found after framework load";
  return controller_class;
}

}  // namespace

std::string Updater::get_env(const char* name) { return os::environment_variable(name); }

std::string Updater::resolve_appcast_url(const SettingsStore& settings) const {
  // Example: a setting of only spaces is not empty, so it wins over the environment and the
  // built-in feed, trims to empty, and start fails with "No appcast URL configured".
  std::string url = settings.get_string("updater.macos.appcastUrl", "");
  if (url.empty()) url = get_env("ZUNT_MACOS_APPCAST_URL");
  if (url.empty()) url = kBuiltInFeed;
  return std::string(support::trim_ascii_space(url));
}

bool Updater::fail(const std::string& error) {
  // started_ stays true, so repeated start calls return the stored false; only stop clears it.
  started_ = true;
  available_ = false;
  last_error_ = error.empty() ? "Sparkle controller class not available" : error;
  os::system_log("[Updater] ", os::escape_for_log(last_error_));
  return false;
}

bool Updater::start(const SettingsStore& settings) {
  // A second call repeats no work and reports the first outcome.
  if (started_) return available_;
  feed_url_ = resolve_appcast_url(settings);
  last_error_.clear();
  if (feed_url_.empty()) return fail("No appcast URL configured");

  std::string error;
  os::runtime::ClassRef controller_class = os::runtime::lookup_class(kControllerClass);
  // The bundled framework is loaded only when the class is not already present.
  if (!controller_class) controller_class = load_controller_class(error);
  if (!controller_class) return fail(error);

  os::runtime::ObjectRef controller;
  if (controller_class->instances_respond_to(kStartingInitializer)) {
    // The starting initializer gets true and two empty values; plain init serves classes lacking
    // that initializer.
    controller = controller_class->create(kStartingInitializer, {true, os::runtime::Value{}, os::runtime::Value{}});
  } else {
    controller = controller_class->create("init");
  }
  if (!controller) return fail("Failed to instantiate Sparkle updater controller");

  if (auto updater = updater_of(controller)) {
    // A feed string that makes no URL is skipped; the other settings still apply.
    if (auto url = os::runtime::Url::from_string(feed_url_)) send_if_answered(updater, "setFeedURL:", {*url});
    send_if_answered(updater, "setAutomaticallyChecksForUpdates:", {true});
    send_if_answered(updater, "setAutomaticallyDownloadsUpdates:", {true});
    send_if_answered(updater, "setUpdateCheckInterval:", {kCheckIntervalSeconds});
  }

  controller_ = std::move(controller);
  started_ = true;
  available_ = true;
  os::system_log_to_stdout("[Updater] Sparkle initialized with appcast: ", os::escape_for_log(feed_url_));
  return true;
}

void Updater::stop() {
  if (controller_) {
    // The controller is released whether or not it answered invalidate, and start may then run
    // again.
    send_if_answered(controller_, "invalidate");
    controller_.reset();
  }
  started_ = false;
  available_ = false;
}

bool Updater::check_for_updates() {
  if (!started_ || !available_ || !controller_) {
    // An earlier start error is kept rather than overwritten.
    if (last_error_.empty()) last_error_ = "Updater unavailable";
    return false;
  }
  // An empty text means the bundle's location allows installing an update.
  const std::string location_error =
      app_controller_support::install_location_update_error(app_controller_support::current_bundle_path());
  if (!location_error.empty()) {
    last_error_ = location_error;
    return false;
  }
  bool checking = send_if_answered(controller_, "checkForUpdates:", {os::runtime::Value{}});
  if (!checking) {
    if (auto updater = updater_of(controller_)) {
      // The foreground check first, then the background one, each sent only if the updater
      // answers.
      checking = send_if_answered(updater, "checkForUpdates") || send_if_answered(updater, "checkForUpdatesInBackground");
    }
  }
  if (!checking) {
    last_error_ = "Sparkle updater does not expose a checkForUpdates selector";
    return false;
  }
  last_error_.clear();
  return true;
}

}  // namespace zunt::mac
