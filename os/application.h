#pragma once
// The application object: activation policy, the main menu, the delegate's
// launch and termination callbacks, and the event loop.
//
// `run` delivers "did finish launching", then serves the main loop until the
// application terminates. A termination request (`terminate`, SIGINT or
// SIGTERM, the platform's quit) runs "will terminate" on the main thread and
// then makes `run` return, so `main` tears down in its own order; nothing
// calls exit() behind its back.

#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace os {

enum class ActivationPolicy { regular, accessory };

// Callbacks instead of a delegate class; each may be empty.
struct ApplicationDelegate {
  std::function<void()> did_finish_launching;
  std::function<void()> will_terminate;
};

struct MenuItem {
  std::string title;
  std::string action;          // selector-style name, e.g. "copy:"
  std::string key_equivalent;  // upper case adds Shift
  bool separator = false;
  std::vector<MenuItem> submenu;

  static MenuItem make_separator() { return MenuItem{{}, {}, {}, true, {}}; }
};

class Application {
 public:
  static Application& shared();

  void set_activation_policy(ActivationPolicy policy);
  ActivationPolicy activation_policy() const;
  // Brings the application in front, ahead of the others.
  void activate_ignoring_other_apps();
  // For tests: how often it was brought in front.
  int activation_count_for_testing() const;

  void set_delegate(ApplicationDelegate delegate);
  void set_main_menu(std::vector<MenuItem> menu);
  std::vector<MenuItem> main_menu() const;

  // Main thread only. Returns after termination.
  void run();
  // Any thread: asks the application to terminate.
  void terminate();

 private:
  Application() = default;
  void terminate_on_main();

  mutable std::mutex mutex_;
  ActivationPolicy policy_ = ActivationPolicy::regular;
  int activations_ = 0;
  ApplicationDelegate delegate_;
  std::vector<MenuItem> main_menu_;
  bool terminating_ = false;
};

}  // namespace os
