#pragma once
// What the selection service's tests share: a fresh virtual desktop, an
// application brought to the front as a person would, and the service.

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "common/captured_output.h"
#include "desktop/selection_service.h"
#include "os/virtual/desktop.h"

namespace ondrix::test {

class SelectionFixture : public ::testing::Test {
 protected:
  void SetUp() override { desk().reset(); }
  void TearDown() override { desk().reset(); }

  static os::Desktop& desk() { return os::Desktop::instance(); }

  static os::virtual_desktop::RunningApp launch_in_front(const os::virtual_desktop::AppDescription& description) {
    auto app = desk().applications().launch(description);
    desk().applications().bring_to_front(app);
    return app;
  }

  // What `body` wrote to standard output and standard error.
  static std::string output_of(const std::function<void()>& body) {
    CapturedOutput out(CapturedOutput::Stream::standard_output);
    CapturedOutput err(CapturedOutput::Stream::standard_error);
    body();
    const std::string written = out.stop();
    return written + err.stop();
  }

  void expect_diagnostics(const char* method, const char* reason) {
    EXPECT_EQ(service.last_capture_method(), method);
    EXPECT_EQ(service.last_failure_reason(), reason);
  }

  zunt::mac::SelectionService service;
};

}  // namespace ondrix::test
