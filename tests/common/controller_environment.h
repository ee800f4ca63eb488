#pragma once
// Where a test runs the application's controller, in this process or in a
// child: the repository as the working folder, so that the bundled defaults
// and pages are found as a bare executable finds them; no demo mode; and
// every service of the backend at a port that refuses, so that nothing leaves the
// machine. Undone when the object ends.

#include <filesystem>

#include "common/refused_port.h"

namespace ondrix::test {

class ControllerEnvironment {
 public:
  ControllerEnvironment();
  ~ControllerEnvironment();
  ControllerEnvironment(const ControllerEnvironment&) = delete;
  ControllerEnvironment& operator=(const ControllerEnvironment&) = delete;

 private:
  std::filesystem::path previous_dir_;
  RefusedPort refused_;
};

}  // namespace ondrix::test
