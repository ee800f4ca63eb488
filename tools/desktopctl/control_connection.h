#pragma once
// One request to the control socket and its answer line, with a bound on
// how long the answer may take.

#include <chrono>
#include <filesystem>
#include <string>

namespace ondrix::desktopctl {

struct Exchange {
  std::string answer;  // the answer line without its newline; empty on failure
  std::string error;   // why there is no answer
};

Exchange exchange(const std::filesystem::path& socket, const std::string& request,
                  std::chrono::milliseconds answer_within);

}  // namespace ondrix::desktopctl
