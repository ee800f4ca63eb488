// ondrix-desktopctl: drives the running program's virtual desktop from
// outside, one command per run (see command_line.cpp for the commands).

#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "os/desktop_control.h"
#include "os/json_intake.h"
#include "tools/desktopctl/command_line.h"
#include "tools/desktopctl/control_connection.h"

namespace {

constexpr int kRefused = 1;     // the program answered "ok": false, or did not answer
constexpr int kUsageError = 2;  // nothing was sent

// Prints one compact line, and invalid UTF-8 in strings is replaced rather than raising an
// exception.
int print(const nlohmann::json& answer, int code) {
  std::cout << answer.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) << std::endl;
  return code;
}

int failed(const std::string& error, int code) { return print({{"ok", false}, {"error", error}}, code); }

}  // namespace

int main(int argc, char** argv) {
  using namespace ondrix::desktopctl;
  // argv[0], the program's own name, is skipped.
  const auto invocation = read_command_line(std::vector<std::string>(argv + 1, argv + argc));
  if (!invocation.error.empty()) return failed(invocation.error, kUsageError);
  if (invocation.help) {
    std::cout << kUsage;
    return 0;
  }
  std::filesystem::path socket;
  // An explicit --socket wins; otherwise the location rule is asked, and a failure there exits
  // with kRefused before anything is sent.
  if (invocation.socket) {
    socket = *invocation.socket;
  } else {
    const auto location = os::desktop_control_location();
    if (!location.ok()) return failed(location.error, kRefused);
    socket = location.socket;
  }
  if (invocation.where) return print({{"ok", true}, {"socket", socket.string()}}, 0);

  const auto reply = exchange(socket, invocation.request.dump(), invocation.answer_within);
  if (!reply.error.empty()) return failed(reply.error, kRefused);
  // The answer comes from another process, so it goes through parse_untrusted_json and must be an
  // object before any of its fields are read.
  const auto answer = os::parse_untrusted_json(reply.answer);
  if (!answer.ok() || !answer.value.is_object()) return failed("the program's answer is not a JSON object", kRefused);
  const auto ok = answer.value.find("ok");
  // The program's answer is printed in full either way; only an "ok" member equal to true gives
  // exit code 0, and a missing "ok" counts as refused.
  return print(answer.value, ok != answer.value.end() && *ok == true ? 0 : kRefused);
}
