/*
 * Makes the source tree the working folder and points every service variable at one refusing port;
 * the destructor undoes both. The previous folder is captured in the initializer, before the
 * change.
 */
#include "common/controller_environment.h"

#include <cstdlib>
#include <string>

namespace ondrix::test {

namespace {

// Every service the program may reach; the settings of a test can still
// name another address.
constexpr const char* kServiceVariables[] = {"ACCOUNTS_SERVICE_URL",          "STT_SERVICE_URL",
                                             "COMMANDS_SERVICE_URL",          "TTS_SERVICE_URL",
                                             "ONDRIX_SPEECH_VENDOR_API_URL", "ONDRIX_CHAT_COMPLETIONS_URL",
                                             "ONDRIX_STT_REALTIME_URL"};

}  // namespace

ControllerEnvironment::ControllerEnvironment() : previous_dir_(std::filesystem::current_path()) {
  std::filesystem::current_path(ONDRIX_SOURCE_DIR);
  // refused_ is built before this body runs, so its port is known here; all seven variables get
  // this same address.
  const std::string refused = "http://127.0.0.1:" + std::to_string(refused_.port());
  for (const char* service : kServiceVariables) ::setenv(service, refused.c_str(), 1);
  ::unsetenv("SETTINGS_DEMO");
}

ControllerEnvironment::~ControllerEnvironment() {
  for (const char* service : kServiceVariables) ::unsetenv(service);
  ::unsetenv("SETTINGS_DEMO");
  std::filesystem::current_path(previous_dir_);
}

}  // namespace ondrix::test
