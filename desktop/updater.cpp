#include "desktop/updater.h"

#include <cstdlib>
#include <filesystem>
#include <iostream>

#include "desktop/app_controller_support.h"
#include "os/bundle.h"
#include "support/settings_store.h"

namespace zunt::mac {
namespace {

constexpr const char* kBuiltInFeed = "https://ondrix.ai/updates/macos/appcast.xml";

std::string trim_blanks_and_newlines(const std::string& text) {
  const char* blanks = " \t\n\r\v\f";
  const size_t begin = text.find_first_not_of(blanks);
  if (begin == std::string::npos) return {};
  return text.substr(begin, text.find_last_not_of(blanks) - begin + 1);
}

}  // namespace

std::string Updater::get_env(const char* name) {
  if (name == nullptr) return {};
  const char* value = std::getenv(name);
  return value ? value : "";
}

std::string Updater::resolve_appcast_url(const SettingsStore& settings) const {
  std::string url = settings.get_string("updater.macos.appcastUrl", "");
  if (url.empty()) url = get_env("ZUNT_MACOS_APPCAST_URL");
  if (url.empty()) url = kBuiltInFeed;
  return trim_blanks_and_newlines(url);
}

bool Updater::fail(const std::string& error) {
  started_ = true;
  available_ = false;
  last_error_ = error.empty() ? "Sparkle controller class not available" : error;
  std::cerr << "[Updater] " << last_error_ << std::endl;
  return false;
}

bool Updater::start(const SettingsStore& settings) {
  if (started_) return available_;
  feed_url_ = resolve_appcast_url(settings);
  last_error_.clear();
  if (feed_url_.empty()) return fail("No appcast URL configured");

  // No update framework is linked; it can only come from the bundle.
  const auto& bundle = os::Bundle::main();
  if (!bundle.has_bundle()) return fail("main bundle is nil");
  const auto frameworks = bundle.bundle_path() / "Contents" / "Frameworks";
  std::error_code ec;
  if (!std::filesystem::is_directory(frameworks, ec) || std::filesystem::is_empty(frameworks, ec)) {
    return fail("bundle Frameworks directory not found");
  }
  if (!std::filesystem::is_directory(frameworks / "Sparkle.framework", ec)) {
    return fail("Sparkle.framework bundle missing");
  }
  return fail("failed to load Sparkle.framework");
}

void Updater::stop() {
  controller_ = false;
  started_ = false;
  available_ = false;
}

bool Updater::check_for_updates() {
  if (!started_ || !available_ || !controller_) {
    if (last_error_.empty()) last_error_ = "Updater unavailable";
    return false;
  }
  const std::string location_error =
      app_controller_support::install_location_update_error(app_controller_support::current_bundle_path());
  if (!location_error.empty()) {
    last_error_ = location_error;
    return false;
  }
  last_error_ = "Sparkle updater does not expose a checkForUpdates selector";
  return false;
}

}  // namespace zunt::mac
