#pragma once
// The chat-completions vendor's stand-in (tests/peers/chat_completions_peer.py),
// started on a free port for the lifetime of the object. POST
// /v1/chat/completions with "Authorization: Bearer <api key>" streams the
// answer of the deterministic model (chat_model_commands.h); any other
// credential gets 401. GET / answers 200, as the API root the warm-up asks.
// Requests are recorded and routes scriptable as in peer_commands.h.

#include <string>

#include <nlohmann/json.hpp>

#include "common/chat_model_commands.h"
#include "common/peer_commands.h"

namespace ondrix::test {

class ChatCompletionsPeer : public HttpStandIn {
 public:
  static constexpr const char* kCompletionsPath = "/v1/chat/completions";

  explicit ChatCompletionsPeer(const std::string& api_key = "stand-in-api-key");

  const std::string& api_key() const { return api_key_; }
  // "http://127.0.0.1:<port>", as ONDRIX_CHAT_COMPLETIONS_URL gives it.
  std::string base_url() const;

  [[nodiscard]] bool script_faults(const nlohmann::json& faults) { return script_model_faults(process_, faults); }
  nlohmann::json answers() { return model_answers(process_); }

 private:
  std::string api_key_;
};

}  // namespace ondrix::test
