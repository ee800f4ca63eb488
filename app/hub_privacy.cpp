// The privacy switch: kept in the settings at once, then told to the
// account service from a worker, so that a slow or silent service holds up
// neither the hotkeys nor the pages. The answer waits for the service and
// says whether it heard.

#include <optional>
#include <system_error>

#include "app/app_controller.h"
#include "os/system_log.h"
#include "support/thread_manager.h"

namespace zunt::mac {
namespace {

using json = nlohmann::json;

// Blocking; a worker's. The status of the service's answer (0 when none
// came), or nothing when there was nothing to send to: no accounts service
// or no account signed in.
std::optional<int> send_privacy_setting(EntitlementsClient& entitlements, const HttpClient& http, bool no_storage) {
  const auto base = entitlements.get_accounts_url();
  if (!base) return std::nullopt;
  const std::string token = entitlements.get_entitlement_jwt();
  if (token.empty()) return std::nullopt;
  const HttpResponse response = http.post(*base + "/v1/profile/privacy", json{{"no_storage", no_storage}}.dump(),
                                          {{"Content-Type", "application/json"},
                                           {"Accept", "application/json"},
                                           {"Authorization", "Bearer " + token}});
  return response.status_code;
}

}  // namespace

void AppController::hub_set_privacy_settings(HubMessage& message) {
  bool no_storage = settings_store.get_bool("privacy.noStorage", false);
  if (message.has("noStorage")) {
    no_storage = message.flag("noStorage", false);
    settings_store.set("privacy.noStorage", no_storage);
  }
  // The local setting is final, whatever the service answers.
  settings_store.save();
  privacy_syncs_waiting.push_back(PrivacySync{defer_replies(message), no_storage});
  run_next_privacy_sync();
}

void AppController::run_next_privacy_sync() {
  auto answer = [this](const PrivacySync& sync, const std::string& failure) {
    const json tree = settings_store.all();
    const json privacy = tree.is_object() ? tree.value("privacy", json::object()) : json::object();
    if (failure.empty()) {
      send_reply(sync.slot, ReplyRoute::both_views,
                 {{"type", "SET_PRIVACY_SETTINGS_OK"}, {"payload", {{"privacy", privacy}}}});
    } else {
      os::system_log("[AppController] ", failure);
      send_reply(sync.slot, ReplyRoute::both_views,
                 {{"type", "SET_PRIVACY_SETTINGS_ERROR"}, {"payload", {{"message", failure}, {"privacy", privacy}}}});
    }
    finish_replies(sync.slot);
  };
  // One at a time, in message order, so that the service ends with the
  // value the user chose last.
  while (!privacy_sync_running && !privacy_syncs_waiting.empty()) {
    const PrivacySync sync = privacy_syncs_waiting.front();
    privacy_syncs_waiting.pop_front();
    privacy_sync_running = true;
    try {
      support::ThreadManager::instance().spawn([this, sync, answer] {
        const std::optional<int> status = send_privacy_setting(entitlements_client, http_client, sync.no_storage);
        post_while_alive(std::chrono::milliseconds(0), [this, sync, status, answer] {
          privacy_sync_running = false;
          answer(sync, !status || *status == 200
                           ? std::string()
                           : "Privacy sync failed (HTTP " + std::to_string(*status) + ")");
          run_next_privacy_sync();
        });
      });
    } catch (const std::system_error& error) {
      privacy_sync_running = false;
      answer(sync, std::string("Privacy sync could not start: ") + error.what());
    }
  }
}

}  // namespace zunt::mac
