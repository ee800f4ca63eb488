/*
 * Implements the application singleton. Its settings sit behind one mutex, and `run` posts the
 * launch callback and then serves the main loop with SIGINT and SIGTERM handlers installed for its
 * length. A signal handler writes a byte to a nonblocking pipe. A watcher thread polls that pipe
 * and a stop pipe, and on a signal calls `terminate`; from that thread, `terminate` posts
 * terminate_on_main to the loop. terminate_on_main runs the will-terminate callback once and stops
 * the loop, so `run` returns and the handlers are removed.
 */
#include "os/application.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <csignal>
#include <thread>

#include "os/main_loop.h"
#include "os/system_log.h"

namespace os {
namespace {

// Self-pipe: the signal handler may only write a byte; a watcher thread
// turns it into a termination request on the main loop.
int g_signal_pipe[2] = {-1, -1};

extern "C" void on_termination_signal(int) {
  const char byte = 1;
  // The handler does nothing but write(), which may be called from a signal handler; the -1 check
  // drops signals that come after the pipe is closed.
  if (g_signal_pipe[1] >= 0) (void)!::write(g_signal_pipe[1], &byte, 1);
}

// Installed for the length of `run`; restores the previous handlers after.
class TerminationSignals {
 public:
  explicit TerminationSignals(Application& app) {
    // Nonblocking, so the handler's write never waits on a full pipe and the watcher's drain loop
    // ends once the pipe is empty. If either pipe cannot be made, installed_ stays false and no
    // handler is installed.
    if (::pipe2(g_signal_pipe, O_CLOEXEC | O_NONBLOCK) != 0) return;
    if (::pipe2(stop_pipe_, O_CLOEXEC) != 0) return;
    struct sigaction action {};
    action.sa_handler = on_termination_signal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGINT, &action, &previous_int_);
    ::sigaction(SIGTERM, &action, &previous_term_);
    installed_ = true;
    watcher_ = std::thread([this, &app] { watch(app); });
  }

  ~TerminationSignals() {
    if (!installed_) return;
    ::sigaction(SIGINT, &previous_int_, nullptr);
    ::sigaction(SIGTERM, &previous_term_, nullptr);
    (void)!::write(stop_pipe_[1], "x", 1);
    watcher_.join();
    for (int* pipe : {g_signal_pipe, stop_pipe_}) {
      for (int i = 0; i < 2; ++i) {
        ::close(pipe[i]);
        pipe[i] = -1;
      }
    }
  }

 private:
  void watch(Application& app) {
    pollfd fds[2] = {{g_signal_pipe[0], POLLIN, 0}, {stop_pipe_[0], POLLIN, 0}};
    for (;;) {
      // An interrupted poll is retried. The stop pipe is checked before the signal pipe, so
      // shutdown wins when both are ready.
      if (::poll(fds, 2, -1) < 0) continue;
      if (fds[1].revents != 0) return;
      if (fds[0].revents != 0) {
        char drain[16];
        // All pending bytes are read, so several signals arriving together give a single terminate
        // call.
        while (::read(g_signal_pipe[0], drain, sizeof(drain)) > 0) {
        }
        app.terminate();
      }
    }
  }

  bool installed_ = false;
  int stop_pipe_[2] = {-1, -1};
  struct sigaction previous_int_ {};
  struct sigaction previous_term_ {};
  std::thread watcher_;
};

}  // namespace

Application& Application::shared() {
  // Made on first use and never deleted.
  static Application* const app = new Application;
  return *app;
}

void Application::set_activation_policy(ActivationPolicy policy) {
  std::lock_guard<std::mutex> guard(mutex_);
  policy_ = policy;
}

ActivationPolicy Application::activation_policy() const {
  std::lock_guard<std::mutex> guard(mutex_);
  return policy_;
}

void Application::activate_ignoring_other_apps() {
  std::lock_guard<std::mutex> guard(mutex_);
  ++activations_;
}

int Application::activation_count_for_testing() const {
  std::lock_guard<std::mutex> guard(mutex_);
  return activations_;
}

void Application::set_delegate(ApplicationDelegate delegate) {
  std::lock_guard<std::mutex> guard(mutex_);
  delegate_ = std::move(delegate);
}

void Application::set_main_menu(std::vector<MenuItem> menu) {
  std::lock_guard<std::mutex> guard(mutex_);
  main_menu_ = std::move(menu);
}

std::vector<MenuItem> Application::main_menu() const {
  std::lock_guard<std::mutex> guard(mutex_);
  return main_menu_;
}

void Application::run() {
  auto& loop = MainLoop::instance();
  if (!MainLoop::is_main_thread()) {
    system_log("[Application] run must be called on the main thread");
    return;
  }
  {
    std::lock_guard<std::mutex> guard(mutex_);
    // Cleared so that a later run can be terminated again after an earlier one.
    terminating_ = false;
  }
  TerminationSignals signals(*this);
  loop.post([this] {
    std::function<void()> launched;
    {
      std::lock_guard<std::mutex> guard(mutex_);
      // Copied under the lock and called without it, so the callback may call back into this
      // object without deadlocking on the non-recursive mutex.
      launched = delegate_.did_finish_launching;
    }
    if (launched) launched();
  });
  loop.run();
}

void Application::terminate() {
  // Off the main thread, or before the loop runs, the request is posted to the loop; the signal
  // watcher always takes this path.
  if (MainLoop::is_main_thread() && MainLoop::instance().is_running()) {
    terminate_on_main();
  } else {
    MainLoop::instance().post([this] { terminate_on_main(); });
  }
}

void Application::terminate_on_main() {
  std::function<void()> will_terminate;
  {
    std::lock_guard<std::mutex> guard(mutex_);
    // Several requests in one run, such as a signal and a quit, run will_terminate only once.
    if (terminating_) return;
    terminating_ = true;
    will_terminate = delegate_.will_terminate;
  }
  if (will_terminate) will_terminate();
  MainLoop::instance().stop();
}

}  // namespace os
