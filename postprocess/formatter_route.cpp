/*
 * Chooses how the formatter reaches the model: either a processor keyed by an environment
 * variable, or the backend proxy with a session token. A reason string is recorded whenever no
 * processor can be built. Token waits are bounded by the caller's deadline.
 */
#include "postprocess/formatter_route.h"

#include "os/environment.h"
#include "support/call_with_deadline.h"
#include "support/entitlements_client.h"

namespace zunt {

FormatterRoute build_formatter_route(mac::EntitlementsClient& entitlements, bool allow_network_token_fetch,
                                     std::chrono::steady_clock::time_point deadline) {
  FormatterRoute route;
  // A set, non-empty key wins outright; no URL lookup or token fetch follows.
  const std::string api_key = os::environment_variable("CEREBRAS_API_KEY");
  if (!api_key.empty()) {
    route.processor.emplace(api_key);
    return route;
  }
  std::optional<std::string> base = entitlements.get_commands_url();
  // An empty commands URL counts as missing, the same as none, and the backend URL is tried
  // instead.
  if (!base || base->empty()) base = entitlements.get_backend_url();
  if (!base || base->empty()) {
    route.reason = "commands_url_missing";
    return route;
  }
  std::string token;
  if (allow_network_token_fetch) {
    token = entitlements.get_entitlement_jwt_cached();
    if (token.empty()) {
      // value_or with an empty string turns a fetch that missed the deadline into the same
      // "network_token_missing" outcome as a failed fetch.
      token = support::call_with_deadline<std::string>([&entitlements] { return entitlements.get_entitlement_jwt(); },
                                                       deadline)
                  .value_or(std::string());
    }
    if (token.empty()) {
      route.reason = "network_token_missing";
      return route;
    }
  } else {
    token = entitlements.get_entitlement_jwt_cached();
    if (token.empty()) {
      // Its result is ignored. This dictation still returns without a processor; only later ones
      // can profit from the refresh.
      refresh_session_by(entitlements, deadline);
      route.reason = "cached_token_missing";
      return route;
    }
  }
  route.processor.emplace(token, *base + "/v1/cerebras/proxy");
  return route;
}

bool refresh_session_by(mac::EntitlementsClient& entitlements, std::chrono::steady_clock::time_point deadline) {
  return support::call_with_deadline<bool>(
             [&entitlements] {
               // The lambda's true only marks that the call returned; has_value reports whether
               // that happened before the deadline.
               entitlements.refresh_entitlement_async(nullptr);
               return true;
             },
             deadline)
      .has_value();
}

}  // namespace zunt
