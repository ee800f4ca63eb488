#include "common/chat_completions_peer.h"

namespace ondrix::test {

ChatCompletionsPeer::ChatCompletionsPeer(const std::string& api_key)
    : HttpStandIn("chat_completions_peer.py", {"--api-key", api_key}), api_key_(api_key) {}

std::string ChatCompletionsPeer::base_url() const { return "http://127.0.0.1:" + std::to_string(process_.port()); }

}  // namespace ondrix::test
