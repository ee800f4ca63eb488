/*
 * Holds one unowned client pointer behind a mutex and passes each support call through to it,
 * answering with an empty result when none is registered. Token payloads are decoded locally with
 * the base64url and untrusted-JSON helpers, so `parse_jwt_payload` works with or without a client.
 */
#include "support/support_bridge.h"

#include <mutex>
#include <utility>

#include "os/json_intake.h"
#include "support/entitlements_client.h"
#include "support/json_integer.h"
#include "support/text_utils.h"

namespace {

std::mutex g_bridge_mutex;
zunt::mac::EntitlementsClient* g_entitlements = nullptr;  // guarded by g_bridge_mutex; not owned

// The lock covers only the pointer copy, so a call already under way keeps using the pointer it
// copied even if null is registered meanwhile.
zunt::mac::EntitlementsClient* registered_client() {
  std::lock_guard<std::mutex> guard(g_bridge_mutex);
  return g_entitlements;
}

}  // namespace

namespace zunt::mac {

void initialize_support_bridge(EntitlementsClient* client) {
  std::lock_guard<std::mutex> guard(g_bridge_mutex);
  g_entitlements = client;
}

}  // namespace zunt::mac

namespace support {

std::optional<std::string> get_backend_url() {
  auto* client = registered_client();
  return client ? client->get_backend_url() : std::nullopt;
}

std::optional<std::string> get_accounts_url() {
  auto* client = registered_client();
  return client ? client->get_accounts_url() : std::nullopt;
}

std::optional<std::string> get_commands_url() {
  auto* client = registered_client();
  return client ? client->get_commands_url() : std::nullopt;
}

std::optional<std::string> fetch_entitlement_jwt() {
  auto* client = registered_client();
  return client ? client->fetch_entitlement_jwt() : std::nullopt;
}

std::optional<UsageSummary> fetch_usage_summary() {
  auto* client = registered_client();
  return client ? client->fetch_usage_summary() : std::nullopt;
}

std::string get_entitlement_jwt_cached() {
  auto* client = registered_client();
  return client ? client->get_entitlement_jwt_cached() : std::string();
}

std::string get_entitlement_jwt() {
  auto* client = registered_client();
  return client ? client->get_entitlement_jwt() : std::string();
}

void set_entitlement_jwt(const std::string& jwt) {
  if (auto* client = registered_client()) client->set_entitlement_jwt(jwt);
}

// With no client, an empty callback is skipped; otherwise it runs with false on the calling thread
// before this returns.
void refresh_entitlement_async(std::function<void(bool)> callback) {
  if (auto* client = registered_client()) {
    client->refresh_entitlement_async(std::move(callback));
  } else if (callback) {
    callback(false);
  }
}

std::optional<EntitlementState> parse_jwt_payload(const std::string& token) {
  if (token.empty()) return std::nullopt;
  // Exactly three pieces are required, so "a.b" and "a.b.c.d" give no value. An empty middle piece
  // decodes to the empty string and is rejected below.
  const auto pieces = split_string(token, '.');
  if (pieces.size() != 3) return std::nullopt;
  const std::string payload_text = base64url_decode(pieces[1]);
  if (payload_text.empty()) return std::nullopt;
  const auto intake = os::parse_untrusted_json(payload_text);
  const auto& payload = intake.value;
  if (!intake.ok() || !payload.is_object()) return std::nullopt;
  // 0 is passed as the fallback for a missing `exp`; only when the helper answers with no value
  // does the token give no state.
  const auto exp = json_member_int64(payload, "exp", 0);
  if (!exp) return std::nullopt;
  return EntitlementState{token, *exp};
}

}  // namespace support
