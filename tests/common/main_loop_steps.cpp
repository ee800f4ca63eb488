/*
 * Drives the shared os::MainLoop instance from the test's own thread, either by posting a task and
 * running the loop or by running it until a predicate holds or a time limit passes.
 */
#include "common/main_loop_steps.h"

#include "os/main_loop.h"

namespace ondrix::test {

void on_main_loop(const std::function<void()>& body) {
  auto& loop = os::MainLoop::instance();
  loop.post([&] {
    body();
    loop.stop();
  });
  loop.run();
}

bool run_main_until(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  return os::MainLoop::instance().run_until(done, timeout);
}

void run_main_for(std::chrono::milliseconds span) {
  // A predicate that never holds makes run_until serve the loop for the whole span.
  os::MainLoop::instance().run_until([] { return false; }, span);
}

void drain_main_queue() {
  auto& loop = os::MainLoop::instance();
  loop.post([] {});
  loop.run_until([&] { return !loop.has_ready_work_for_testing(); }, std::chrono::seconds(5));
}

}  // namespace ondrix::test
