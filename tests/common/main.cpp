#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>

#include "common/temp_home.h"

namespace {

// No test may read or write the developer's real home. ctest runs a suite's
// cases in one process (cmake/OndrixTestBatches.cmake), so every case gets
// its own fresh, empty HOME: what one case leaves there never reaches the
// next. The process has one too, for what runs outside a case. Nor may a
// test reach the session's runtime folder, where the developer's own
// running copy serves its control socket: without one, the socket lives in
// that HOME too.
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

class FreshHomePerCase : public ::testing::EmptyTestEventListener {
 public:
  void OnTestStart(const ::testing::TestInfo&) override { home_ = std::make_unique<ondrix::test::TempHome>(); }
  void OnTestEnd(const ::testing::TestInfo&) override { home_.reset(); }

 private:
  std::unique_ptr<ondrix::test::TempHome> home_;
};

}  // namespace

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  ::testing::AddGlobalTestEnvironment(new FreshHomeEnvironment);
  ::testing::UnitTest::GetInstance()->listeners().Append(new FreshHomePerCase);
  return RUN_ALL_TESTS();
}
