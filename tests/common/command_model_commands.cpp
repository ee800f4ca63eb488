/*
 * Wrappers over PeerProcess::command: success means "ok" is exactly true, and a failed answers
 * query gives an empty array.
 */
#include "common/command_model_commands.h"

namespace ondrix::test {

bool script_command_faults(PeerProcess& peer, const nlohmann::json& faults) {
  return peer.command("command_faults", {{"faults", faults}})["ok"] == true;
}

nlohmann::json command_answers(PeerProcess& peer) {
  auto reply = peer.command("command_answers");
  return reply["ok"] == true ? reply["answers"] : nlohmann::json::array();
}

}  // namespace ondrix::test
