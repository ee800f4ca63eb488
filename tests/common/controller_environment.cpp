#include "common/controller_environment.h"

#include <cstdlib>
#include <string>

namespace ondrix::test {

ControllerEnvironment::ControllerEnvironment() : previous_dir_(std::filesystem::current_path()) {
  std::filesystem::current_path(ONDRIX_SOURCE_DIR);
  ::setenv("ACCOUNTS_SERVICE_URL", ("http://127.0.0.1:" + std::to_string(refused_.port())).c_str(), 1);
  ::unsetenv("SETTINGS_DEMO");
}

ControllerEnvironment::~ControllerEnvironment() {
  ::unsetenv("ACCOUNTS_SERVICE_URL");
  ::unsetenv("SETTINGS_DEMO");
  std::filesystem::current_path(previous_dir_);
}

}  // namespace ondrix::test
