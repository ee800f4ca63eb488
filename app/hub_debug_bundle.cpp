// The diagnostics bundle the settings window offers to copy: state flags,
// service addresses and settings, with no secret in it. Identifiers appear
// only as presence flags; addresses lose any credentials and query.

#include <optional>
#include <string>
#include <type_traits>
#include <utility>

#include "app/app_controller.h"
#include "os/bundle.h"
#include "os/system_version.h"

namespace zunt::mac {
namespace {

using json = nlohmann::json;

// `url` without a user part in its authority and without its query and
// fragment, where a credential or a token could ride along.
std::string address_only(std::string url) {
  url = url.substr(0, url.find_first_of("?#"));
  const auto scheme_end = url.find("://");
  // Without "://" the authority starts at index 0, so "user@host/path" also loses "user@".
  const std::size_t authority = scheme_end == std::string::npos ? 0 : scheme_end + 3;
  const std::size_t authority_end = url.find('/', authority);
  // The last '@' at or before the first '/' after the authority is taken, so a user part that
  // itself holds '@' is removed whole.
  const std::size_t at = url.rfind('@', authority_end == std::string::npos ? url.size() : authority_end);
  // An '@' before the authority's start is left alone.
  if (at != std::string::npos && at >= authority) url.erase(authority, at + 1 - authority);
  return url;
}

// Our bundles carry no version key yet.
std::string application_version() { return "unknown"; }

// Reads `key` only when it has the kind T calls for (a JSON boolean for bool, a string otherwise);
// a member of any other kind reads as `fallback`, like a missing key.
template <typename T>
T member_or(const json& object, const char* key, T fallback) {
  const auto it = object.find(key);
  if (it == object.end()) return fallback;
  if constexpr (std::is_same_v<T, bool>) {
    return it->is_boolean() ? it->get<bool>() : fallback;
  } else {
    return it->is_string() ? it->get<std::string>() : fallback;
  }
}

// Only these five keys, each with its default, enter the bundle; other members of the stored
// overlay are dropped. Example: {"enabled": "yes"} gives enabled true, since a string is not a
// boolean.
json overlay_settings(const json& overlay) {
  return {{"enabled", member_or(overlay, "enabled", true)},
          {"position", member_or<std::string>(overlay, "position", "bottom")},
          {"showTranscript", member_or(overlay, "showTranscript", true)},
          {"showWpm", member_or(overlay, "showWpm", false)},
          {"soundEnabled", member_or(overlay, "soundEnabled", true)}};
}

}  // namespace

json AppController::debug_bundle() {
  json bundle;
  bundle["app"] = {{"name", "Zunt"}, {"version", application_version()}};
  bundle["platform"] = {{"os", "macOS"}, {"osVersion", os::operating_system_version()}};
  // Atomic members are read one by one, so these flags need not come from a single moment.
  bundle["status"] = {
      {"paused", runtime_paused},
      {"running", started.load()},
      {"timestamp", now_ms()},
      {"lastWebviewHeartbeatMs", settings_heartbeat_ms.load()},
      {"settingsWebviewStartedMs", settings_webview_started_ms.load()},
      {"settingsWebviewRecoveryAttempts", settings_recovery_attempts.load()},
      {"settingsWebviewRecoveryDisabled", settings_recovery_disabled.load()},
      {"accessibility_granted", accessibility_granted},
      {"stt_active", recording_state_active.load()},
      {"tts_active", tts_active.load()},
      {"overlay_expanded", overlay_expanded},
      {"overlay_visible", overlay_webview.is_visible()},
  };
  bundle["tts"] = {{"grpc_compiled", TextToSpeechFeature::is_grpc_compiled()}};
  bundle["selection"] = {{"last_method", selection_service.last_capture_method()},
                         {"last_failure_reason", selection_service.last_failure_reason()},
                         {"cache_valid", selection_service.has_valid_cache()},
                         {"cache_age_ms", selection_service.cache_age_ms()}};
  bundle["overlay"] = {{"last_command", last_command}, {"selection_epoch", overlay_selection_epoch.load()}};

  // Starts as an empty object, so the section is {} rather than null when no address is set.
  json backend = json::object();
  const std::pair<const char*, std::optional<std::string>> urls[] = {
      {"url", entitlements_client.get_backend_url()},
      {"accountsUrl", entitlements_client.get_accounts_url()},
      {"commandsUrl", entitlements_client.get_commands_url()},
      {"ttsUrl", entitlements_client.get_tts_url()},
  };
  // An empty optional leaves its key out of the section.
  for (const auto& [key, url] : urls) {
    if (url) backend[key] = address_only(*url);
  }
  bundle["backend"] = backend;
  bundle["updater"] = {{"sparkleAvailable", updater.is_available()},
                       {"feedUrl", address_only(updater.feed_url())},
                       {"lastError", updater.last_error()}};

  // One copy of the whole tree, so the section is one moment's settings.
  const json all = settings_store.all();
  // A stored tree that is not an object reads as empty, so every setting below takes its default.
  const json tree = all.is_object() ? all : json::object();
  json settings = {{"speedPreset", member_or<std::string>(tree, "speedPreset", "standard")},
                   {"streamingTts", member_or(tree, "streamingTts", true)},
                   {"hotkeysDisabled", member_or(tree, "hotkeysDisabled", false)}};
  // Copied as stored, whatever its JSON kind.
  if (const auto hotkeys = tree.find("hotkeys"); hotkeys != tree.end()) settings["hotkeys"] = *hotkeys;
  // A non-object `overlay` has no members to read: treated as absent.
  if (const auto overlay = tree.find("overlay"); overlay != tree.end() && overlay->is_object()) {
    settings["overlay"] = overlay_settings(*overlay);
  }
  bundle["settings"] = settings;

  // The section is present only when there are timings.
  if (const json timings = latest_timings(); !timings.is_null()) bundle["performance"] = timings;
  // `tree` is an object here, so value() cannot throw; it returns the stored member whatever its
  // kind, hence the is_object checks below.
  const json license = tree.value("license", json::object());
  bundle["license"] = {
      {"hasDeviceId", license.is_object() && !member_or<std::string>(license, "deviceId", "").empty()},
      {"hasAccountId", license.is_object() && !member_or<std::string>(license, "accountId", "").empty()}};
  return bundle;
}

void AppController::hub_get_debug_bundle(HubMessage& message) {
  // Indent of two; invalid UTF-8 is replaced rather than making dump throw, and non-ASCII text
  // stays unescaped.
  const std::string data = debug_bundle().dump(2, ' ', false, json::error_handler_t::replace);
  // The bundle travels as one text in payload.data, not as a nested object.
  reply(message, {{"type", "DEBUG_BUNDLE"}, {"payload", {{"data", data}}}});
}

}  // namespace zunt::mac
