/*
 * Thin wrappers over PeerProcess::command: a reply counts as success only when its "ok" field is
 * exactly true, and a failed answers query yields an empty array.
 */
#include "common/chat_model_commands.h"

namespace ondrix::test {

std::string model_reply(const std::string& section, const std::string& style, const std::string& raw) {
  return "[" + section + " " + style + "] " + raw;
}

bool script_model_faults(PeerProcess& peer, const nlohmann::json& faults) {
  return peer.command("model_faults", {{"faults", faults}})["ok"] == true;
}

nlohmann::json model_answers(PeerProcess& peer) {
  auto reply = peer.command("model_answers");
  return reply["ok"] == true ? reply["answers"] : nlohmann::json::array();
}

}  // namespace ondrix::test
