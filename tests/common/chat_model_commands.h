#pragma once
// The commands of the deterministic language model that answers the
// chat-completions stand-ins (tests/peers/peerlib/chat_model.py): the
// vendor's route in ChatCompletionsPeer, the backend's proxy in AccountsPeer.
//
// The model answers {"cleaned": "[<section> <style>] <raw>"}: the prompt
// section and style it read in the system prompt, then the user's text as
// sent, snippet tokens and all (model_reply() builds it). Faults, taken by
// successive requests (every field optional):
//   status, status_if_schema     an HTTP error (the latter only while the
//                                request carries "response_format")
//   answer                       the exact content to stream instead
//   request_id                   echo this id in the answer object
//   cleaned_bytes: N             the model's text repeated to N bytes
//   null_content: true           a delta with "content": null first
//   delta_chars, chunk_bytes     smaller deltas; body writes of that many
//                                bytes, cutting lines and characters
//   comments: true               comment and blank lines between events
//   delay_ms
//   stall: "before_headers" | "after_first"   hang until the client leaves
//   drop: true                   close after the first delta

#include <string>

#include <nlohmann/json.hpp>

#include "common/peer_process.h"

namespace ondrix::test {

// The text the model formats `raw` into for this section and style.
std::string model_reply(const std::string& section, const std::string& style, const std::string& raw);

// Replaces the faults still to come; false when refused.
[[nodiscard]] bool script_model_faults(PeerProcess& peer, const nlohmann::json& faults);

// Every request the model read, in order: [{"path", "section", "style",
// "request_id", "raw", "with_schema", "fault"}].
nlohmann::json model_answers(PeerProcess& peer);

}  // namespace ondrix::test
