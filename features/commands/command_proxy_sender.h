#pragma once
// Sending one command run's requests to the commands proxy
// (<commands URL>/v1/commands/proxy): every request of the run (the first,
// the downgraded resends, the repair request) shares one sender, and so one
// header map and one account session token.
//
// `send` makes at most two attempts. Each POSTs the compact body with the
// request timeout; a 401 refreshes the account session once
// (`fetch_entitlement_jwt`, then `set_entitlement_jwt`) and POSTs again with
// the new bearer, which every later request of the run keeps. A 2xx answer
// is read as JSON, else as an event stream (command_reply.h), and never
// retried. A first answer of 0 (no HTTP answer: refused, dropped, timed
// out), 408, 425, 429, 500, 502, 503 or 504 is retried after the retry
// pause; anything else, and any second failure, ends the send.
//
// `send_downgrading` wraps it for services that refuse the optional fields:
// on 400 or 422 it drops "reasoning_effort" and sends again, then, on 400
// or 422 again, drops "response_format" and sends once more.
//
// Failures are values with their error text ("Command proxy failed (HTTP
// <status>)", "Command proxy returned invalid JSON"). Blocks the calling
// thread for the whole exchange: at worst (stalls) two request timeouts per
// send, up to three sends per downgrade.

#include <chrono>
#include <string>

#include <nlohmann/json.hpp>

#include "support/http_client.h"

namespace zunt::mac {
class EntitlementsClient;
}

namespace features::smart_commands {

struct ProxyTimings {
  // How long a request may go without a byte before it counts as no answer.
  std::chrono::milliseconds request_timeout{25000};
  // The pause before the second attempt.
  std::chrono::milliseconds retry_pause{180};
};

struct ProxySendResult {
  bool ok = false;
  nlohmann::json reply;  // the answer read, when ok
  std::string error;     // when not ok
  int status = 0;        // of the last HTTP exchange; 0 when none answered
};

class CommandProxySender {
 public:
  // `bearer_token` is the account session token the run starts with.
  CommandProxySender(const zunt::mac::HttpClient& http, zunt::mac::EntitlementsClient& entitlements, std::string url,
                     zunt::mac::HttpClient::Headers headers, std::string bearer_token, ProxyTimings timings);

  ProxySendResult send(const nlohmann::json& body);
  ProxySendResult send_downgrading(const nlohmann::json& body);

 private:
  // One attempt: a POST, and after a 401 a refresh and one more POST.
  zunt::mac::HttpResponse post_refreshing_once(const std::string& body);

  const zunt::mac::HttpClient& http_;
  zunt::mac::EntitlementsClient& entitlements_;
  std::string url_;
  zunt::mac::HttpClient::Headers headers_;
  ProxyTimings timings_;
};

}  // namespace features::smart_commands
