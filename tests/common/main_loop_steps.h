#pragma once
// Serving the main loop from a test, on the main thread, the way the
// program's own run serves it.

#include <chrono>
#include <functional>

namespace ondrix::test {

// Runs `body` as a task of a running main loop, as the application
// delegate's callbacks run, then ends that run.
void on_main_loop(const std::function<void()>& body);

// Serves the main loop until `done` holds; false when `timeout` passed first.
bool run_main_until(const std::function<bool()>& done, std::chrono::milliseconds timeout = std::chrono::seconds(5));

// Serves the main loop for `span`: what is due now and within it runs. For
// showing that something does not happen within that time.
void run_main_for(std::chrono::milliseconds span);

// Runs the main queue until nothing is ready to run, the work that the
// drained work posts in turn included.
void drain_main_queue();

}  // namespace ondrix::test
