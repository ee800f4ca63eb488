#pragma once
// Which way a dictation's text goes to the language model:
//
// - straight to the vendor when CEREBRAS_API_KEY is set and not empty, with
//   that key;
// - otherwise through the backend's proxy, <commands URL (else backend URL)>
//   + "/v1/cerebras/proxy", with the account session token: fetched over
//   the network when the category allows it (cleanup_budget.h), else only
//   the cached one, and then, when there is none, a session refresh is
//   asked for so that the next dictation has one.
//
// Every network wait here (the token fetch, the refresh) ends by the
// cleanup's deadline; work still running then finishes on a registered
// thread and only later dictations see its effect.

#include <chrono>
#include <optional>
#include <string>

#include "postprocess/formatter_client.h"

namespace zunt {

namespace mac {
class EntitlementsClient;
}

struct FormatterRoute {
  std::optional<CerebrasPostProcessor> processor;
  // Without a processor: "cached_token_missing", "network_token_missing" or
  // "commands_url_missing"; empty otherwise.
  std::string reason;
};

FormatterRoute build_formatter_route(mac::EntitlementsClient& entitlements, bool allow_network_token_fetch,
                                     std::chrono::steady_clock::time_point deadline);

// Refreshes the account session (one exchange, stored for later requests),
// waiting for it until `deadline` at most; true when it ended in time.
bool refresh_session_by(mac::EntitlementsClient& entitlements, std::chrono::steady_clock::time_point deadline);

}  // namespace zunt
