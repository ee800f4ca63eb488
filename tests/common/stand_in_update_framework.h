#pragma once
// A stand-in for the update framework on the virtual desktop: its standard
// updater controller class ("SPUStandardUpdaterController") and the updater
// object each controller holds. Which messages they answer is chosen per
// test, as different framework versions would; every message they receive
// is recorded.

#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "os/virtual/runtime_registry.h"
#include "os/runtime.h"

namespace ondrix::test {

class StandInUpdateFramework {
 public:
  struct Version {
    bool starting_initializer = true;       // initWithStartingUpdater:updaterDelegate:userDriverDelegate:
    bool initializer_gives_object = true;   // false: the initialiser answers nil
    bool has_updater = true;                // the controller answers "updater" with an object
    bool controller_check = true;           // checkForUpdates: on the controller
    bool updater_check = true;              // checkForUpdates on the updater
    bool updater_background_check = true;   // checkForUpdatesInBackground on the updater
    bool invalidate = true;
  };

  struct Message {
    std::string receiver;  // "controller" or "updater"
    std::string selector;
    std::vector<os::runtime::Value> arguments;
  };

  StandInUpdateFramework() : StandInUpdateFramework(Version{}) {}
  explicit StandInUpdateFramework(Version version);

  os::runtime::ClassDefinition controller_class() const;
  os::virtual_desktop::FrameworkImage image() const;

  // The class is present from the start, as if linked in.
  void install_linked() const;
  // A bundle at `bundle` carrying Sparkle.framework in its private
  // frameworks folder, with this image, and the program opened from it.
  void install_in_bundle(const std::filesystem::path& bundle) const;

  std::vector<Message> messages() const;
  // "receiver selector" for every message, in order.
  std::vector<std::string> selectors() const;

 private:
  struct Log {
    std::mutex mutex;
    std::vector<Message> messages;
  };

  Version version_;
  std::shared_ptr<Log> log_ = std::make_shared<Log>();
};

}  // namespace ondrix::test
