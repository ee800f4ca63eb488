#pragma once
// ondrix-desktopctl's command line: the words a person types, turned into
// the one request the control socket takes (see os/desktop_control.h and
// the README), or into what the tool does by itself.

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace ondrix::desktopctl {

struct Invocation {
  bool help = false;
  bool where = false;                        // print the socket's path, connect to nothing
  std::optional<std::string> socket;         // --socket PATH instead of the rule
  nlohmann::json request;                    // the request to send otherwise
  std::chrono::milliseconds answer_within{};  // how long its answer may take
  std::string error;                         // a usage mistake; nothing is sent
};

Invocation read_command_line(const std::vector<std::string>& arguments);

extern const char* const kUsage;

}  // namespace ondrix::desktopctl
