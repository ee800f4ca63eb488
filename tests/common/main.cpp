#include <gtest/gtest.h>

#include <cstdlib>

#include "common/temp_home.h"

namespace {

// No test may read or write the developer's real home: every test process
// starts with HOME pointing at a fresh, empty folder. Nor may it reach the
// session's runtime folder, where the developer's own running copy serves
// its control socket: without one, the socket lives in that HOME too.
class FreshHomeEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    ::unsetenv("XDG_RUNTIME_DIR");
    home_ = std::make_unique<ondrix::test::TempHome>();
  }
  void TearDown() override { home_.reset(); }

 private:
  std::unique_ptr<ondrix::test::TempHome> home_;
};

}  // namespace

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  ::testing::AddGlobalTestEnvironment(new FreshHomeEnvironment);
  return RUN_ALL_TESTS();
}
