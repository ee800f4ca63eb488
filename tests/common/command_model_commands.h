#pragma once
// The commands of the smart commands' deterministic model behind the
// backend stand-in's commands proxy (tests/peers/peerlib/command_model.py).
//
// The model answers the one-key object its command's prompt demands, the
// value made from the user's text by a rule per command (the script lists
// them: clean drops um/uh/er/ah, translate writes "[<language>] <text>",
// ...), as an event stream when the request asks "stream": true, else as
// one JSON object; its model is kCommandStandInModel and its token count
// 100 + the words of the text. Faults, taken by successive requests (every
// field optional):
//   status                       an HTTP error
//   refuse {field: status}       an HTTP error while the body carries one of
//                                reasoning_effort, response_format
//   answer                       the exact content instead
//   malformed: true              a content with no JSON, unless the request
//                                carries the repair prompt
//   extra_key: true              a further key "note"
//   request_id                   echo this id ("echo": the request's own)
//   echo_envelope: true          the value is the user message, envelope and all
//   format                       "json" | "event_stream"
//   delta_chars, delay_ms
//   stall: true                  hang before the headers until the client leaves
//   drop: "before_headers" | "mid_stream"

#include <nlohmann/json.hpp>

#include "common/peer_process.h"

namespace ondrix::test {

inline constexpr const char* kCommandStandInModel = "gpt-oss-120b-stand-in";

// Replaces the faults still to come; false when refused.
[[nodiscard]] bool script_command_faults(PeerProcess& peer, const nlohmann::json& faults);

// Every request the model read, in order: [{"command", "key", "request_id",
// "raw", "fields", "repair", "target_language", "summary_target",
// "explanation", "app_name", "window_title", "stream", "authorization",
// "fault"}].
nlohmann::json command_answers(PeerProcess& peer);

}  // namespace ondrix::test
