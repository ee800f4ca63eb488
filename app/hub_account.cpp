// Signing in with an e-mail code and logging the device out. The requests
// run on workers (run_hub_request); the account changes they bring are
// made on the main thread, where the hotkeys and the pushes live.

#include <iostream>
#include <utility>

#include "app/app_controller.h"
#include "app/backend_error_text.h"
#include "app/hub_backend_call.h"
#include "desktop/app_controller_support.h"
#include "os/json_intake.h"
#include "os/system_log.h"

namespace zunt::mac {
namespace {

using json = nlohmann::json;
namespace acs = app_controller_support;

// This is the error sent when the verify reply does not yield a complete account.
constexpr const char* kInvalidSignInReply = "The sign-in reply from the server was invalid.";

// This installation's identifier, made and stored on first need.
std::string ensure_device_id(SettingsStore& settings, bool save_now) {
  // Creates the identifier only when the stored one is empty. With save_now false, the new value
  // sits in the store until the next save.
  std::string device_id = settings.get_string("license.deviceId", "");
  if (device_id.empty()) {
    device_id = acs::generate_device_id();
    settings.set("license.deviceId", device_id);
    if (save_now) settings.save();
  }
  return device_id;
}

// Returns the license subtree, or an empty object when the settings are not an object or hold no
// license group.
json license_group(const SettingsStore& settings) {
  const json tree = settings.all();
  return tree.is_object() ? tree.value("license", json::object()) : json::object();
}

}  // namespace

// Checks the email and endpoint on the calling thread and answers at once when either is missing.
// The device id is created and saved before the request, so the verify step sends the same id.
void AppController::hub_request_magic_link(HubMessage& message) {
  const std::string email = message.text("email", "");
  const auto base = entitlements_client.get_accounts_url();
  if (!base || email.empty()) {
    reply(message, hub_error("REQUEST_MAGIC_LINK_ERROR", "Missing account endpoint or email"));
    return;
  }
  const std::string device_id = ensure_device_id(settings_store, true);
  const std::string body = json{{"email", email}, {"platform", "macos"}, {"device_id", device_id}}.dump();
  // The worker gets its own copies of url, body and email, since it runs after this handler has
  // returned. The server's string `message`, when present, replaces the default success text.
  run_hub_request(message, [this, url = *base + "/v1/auth/magic-link/request", body, email]() -> HubFinish {
    const HttpResponse response = http_client.post(url, body, kJsonHeaders);
    json answer;
    if (!is_success(response)) {
      answer = hub_error("REQUEST_MAGIC_LINK_ERROR",
                         error_text_from_response(response, "Failed to continue with your email"));
    } else {
      std::string text = "Check your email for your sign-in code.";
      const auto intake = os::parse_untrusted_json(response.body);
      if (intake.ok() && intake.value.is_object()) {
        if (const auto it = intake.value.find("message"); it != intake.value.end() && it->is_string()) {
          text = it->get<std::string>();
        }
      }
      answer = {{"type", "REQUEST_MAGIC_LINK_OK"}, {"payload", {{"email", email}, {"message", text}}}};
    }
    return reply_when_done(answer);
  });
}

// The sign-in code travels in the `token` field. The worker only parses the reply; the returned
// finisher applies the account on the main thread and answers through the slot.
void AppController::hub_verify_magic_link(HubMessage& message) {
  const std::string code = message.text("token", "");
  const auto base = entitlements_client.get_accounts_url();
  if (!base || code.empty()) {
    reply(message, hub_error("VERIFY_MAGIC_LINK_ERROR", "Missing account endpoint or sign-in code"));
    return;
  }
  const std::string device_id = ensure_device_id(settings_store, true);
  const std::string body = json{{"token", code}, {"platform", "macos"}, {"device_id", device_id}}.dump();
  run_hub_request(message, [this, url = *base + "/v1/auth/magic-link/verify", body]() -> HubFinish {
    const HttpResponse response = http_client.post(url, body, kJsonHeaders);
    if (!is_success(response)) {
      const json answer = hub_error("VERIFY_MAGIC_LINK_ERROR", error_text_from_response(response, "Verification failed"));
      return reply_when_done(answer);
    }
    const auto intake = os::parse_untrusted_json(response.body);
    std::optional<SignedInAccount> account;
    // A body that does not parse, or one read_signed_in_account turns down, leaves `account`
    // empty.
    if (intake.ok()) account = read_signed_in_account(intake.value);
    return [this, account = std::move(account)](ReplySlot slot) {
      if (!account) {
        os::system_log("[AppController] Sign-in reply refused: not a complete account");
        send_reply(slot, ReplyRoute::sender, hub_error("VERIFY_MAGIC_LINK_ERROR", kInvalidSignInReply));
        return;
      }
      const bool onboarding_reset = apply_signed_in_account(*account);
      send_reply(slot, ReplyRoute::sender,
                 {{"type", "VERIFY_MAGIC_LINK_OK"},
                  {"payload", {{"license", license_group(settings_store)}, {"onboardingReset", onboarding_reset}}}});
    };
  });
}

// The identity counts as the same only when both the account id and the user id match. A first
// sign-in (old account id empty) resets onboarding without swapping per-account settings. A switch
// from another account does both. Signing in again as the same identity does neither and returns
// false.
bool AppController::apply_signed_in_account(const SignedInAccount& account) {
  const std::string old_account = settings_store.get_string("license.accountId", "");
  const std::string old_user = settings_store.get_string("license.userId", "");
  const bool same_identity = old_account == account.account_id && old_user == account.user_id;
  const bool account_switch = !same_identity && !old_account.empty();
  const bool onboarding_reset = !same_identity;

  // First, so that a token exchange still under way for the old identity
  // writes nothing back over the new one.
  entitlements_client.advance_identity_generation();
  if (!same_identity) voice_to_text_feature.drop_account_session();

  // On a switch, the old account's settings are saved under its id before the new account's are
  // loaded. The hotkey manager is then restarted and refilled from the loaded `hotkeys` group.
  if (account_switch) {
    std::cout << "[Config] Account switch detected: " << old_account << " -> " << account.account_id << std::endl;
    settings_store.save_per_account(old_account);
    settings_store.load_per_account(account.account_id);
    hotkey_manager.stop();
    hotkey_manager.start();
    const json hotkeys = settings_store.all().value("hotkeys", json::object());
    if (hotkeys.is_object()) {
      for (const auto& [action, combo] : hotkeys.items()) {
        // Only combos stored as strings are applied; other values are skipped.
        if (combo.is_string()) hotkey_manager.set_hotkey(action, combo.get<std::string>());
      }
    }
    hotkey_manager.set_disabled(settings_store.get_bool("hotkeysDisabled", false));
    sync_voice_to_text_hotkey_mode();
  }

  settings_store.set("license.accountId", account.account_id);
  settings_store.set("license.accountName", account.account_name);
  settings_store.set("license.userId", account.user_id);
  settings_store.set("profile.email", account.email);
  settings_store.set("profile.firstName", account.first_name);
  settings_store.set("profile.lastName", account.last_name);
  // The session the token is refreshed with once it expires.
  if (account.session_id) settings_store.set("auth.sessionId", *account.session_id);
  if (account.session_expires_at) settings_store.set_json("auth.sessionExpiresAt", *account.session_expires_at);
  // Onboarding goes back to not completed, with no completion time, at version 1.
  if (onboarding_reset) {
    settings_store.set("onboarding.completed", false);
    settings_store.set("onboarding.completedAt", 0);
    settings_store.set("onboarding.version", 1);
  }
  // An empty token from the reply leaves the current entitlement token in place.
  if (!account.entitlement_jwt.empty()) entitlements_client.set_entitlement_jwt(account.entitlement_jwt);
  // The reports queued under this account go out now, those of another are dropped.
  voice_to_text_feature.signed_in_account_changed();

  // There is one save after all the changes, before the history reload and the pushes of settings
  // and usage to the pages.
  settings_store.save();
  voice_to_text_feature.reload_history();
  send_all_settings();
  send_usage();
  return onboarding_reset;
}

// The device id is created here without an immediate save; the success path saves it with the
// cleared account.
void AppController::hub_logout_device(HubMessage& message) {
  const auto base = entitlements_client.get_accounts_url();
  if (!base) {
    reply(message, hub_error("LOGOUT_DEVICE_ERROR", "No accounts endpoint configured"));
    return;
  }
  const std::string device_id = ensure_device_id(settings_store, false);
  std::string platform = "macos";
  // platform defaults to "macos" unless the message carries the key.
  if (message.has("platform")) platform = message.text("platform", "macos");
  const std::string body = json{{"platform", platform}, {"device_id", device_id}}.dump();
  run_hub_request(message, [this, url = *base + "/v1/auth/logout-device", body]() -> HubFinish {
    // The token is read on the worker. Without one, the call fails with an authentication error
    // and no request is made.
    const std::string token = entitlements_client.get_entitlement_jwt();
    if (token.empty()) {
      return [this](ReplySlot slot) {
        send_reply(slot, ReplyRoute::sender, hub_error("LOGOUT_DEVICE_ERROR", "Authentication required"));
      };
    }
    HttpClient::Headers headers = kJsonHeaders;
    headers["Authorization"] = "Bearer " + token;
    const HttpResponse response = http_client.post(url, body, headers);
    if (!is_success(response)) {
      const json answer = hub_error("LOGOUT_DEVICE_ERROR", error_text_from_response(response, "Logout failed"));
      return reply_when_done(answer);
    }
    return [this](ReplySlot slot) {
      // First, as at sign-in: an exchange under way must not sign the
      // device back in.
      entitlements_client.advance_identity_generation();
      // The account ids and session are cleared and saved before the token is dropped and the
      // pages are refreshed; profile fields are left as they are.
      settings_store.set("license.accountId", "");
      settings_store.set("license.accountName", "");
      settings_store.set("license.userId", "");
      // The service has ended the session; refreshing with it could only fail.
      settings_store.set("auth.sessionId", "");
      // The expiry is set to 0 rather than removed.
      settings_store.set("auth.sessionExpiresAt", 0);
      settings_store.save();
      entitlements_client.set_entitlement_jwt("");
      voice_to_text_feature.drop_account_session();
      voice_to_text_feature.reload_history();
      send_all_settings();
      send_reply(slot, ReplyRoute::sender,
                 {{"type", "LOGOUT_DEVICE_OK"},
                  {"payload", {{"message", "Device logged out"}, {"license", license_group(settings_store)}}}});
    };
  });
}

}  // namespace zunt::mac
