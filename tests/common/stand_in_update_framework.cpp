#include "common/stand_in_update_framework.h"

#include "common/temp_home.h"
#include "os/virtual/desktop.h"

namespace ondrix::test {
namespace {

using os::runtime::Method;
using os::runtime::ObjectRef;
using os::runtime::Value;

}  // namespace

StandInUpdateFramework::StandInUpdateFramework(Version version) : version_(version) {}

os::runtime::ClassDefinition StandInUpdateFramework::controller_class() const {
  // The shared_ptr is copied into every closure, so the methods keep recording into this object's
  // log, whichever definition they came from.
  auto log = log_;
  auto recording = [log](std::string receiver, std::string selector, Method body = {}) -> Method {
    // The message is recorded before the body runs; a method with no body answers a default Value.
    return [log, receiver, selector, body](const ObjectRef& self, const std::vector<Value>& arguments) -> Value {
      {
        std::lock_guard<std::mutex> guard(log->mutex);
        log->messages.push_back({receiver, selector, arguments});
      }
      return body ? body(self, arguments) : Value{};
    };
  };

  os::runtime::ClassDefinition updater_definition{"SPUUpdater", {}};
  // The four setters are always offered; the two check methods depend on their Version flags.
  for (const auto& [offered, selector] :
       {std::pair{true, "setFeedURL:"}, std::pair{true, "setAutomaticallyChecksForUpdates:"},
        std::pair{true, "setAutomaticallyDownloadsUpdates:"}, std::pair{true, "setUpdateCheckInterval:"},
        std::pair{version_.updater_check, "checkForUpdates"},
        std::pair{version_.updater_background_check, "checkForUpdatesInBackground"}}) {
    if (offered) updater_definition.methods[selector] = recording("updater", selector);
  }
  // Each controller_class call builds a new updater class, but every one records into the same
  // log.
  auto updater_class = std::make_shared<os::runtime::Class>(std::move(updater_definition));

  // The flags are copied into the closure, so the initialiser never refers back to this object.
  const Version version = version_;
  // Both initialisers make the controller's updater, as the real one does.
  auto initialise = [version, updater_class](const ObjectRef& self, const std::vector<Value>&) -> Value {
    // With initializer_gives_object false, either initialiser answers nil and no updater is
    // created.
    if (!version.initializer_gives_object) return Value{};
    if (version.has_updater) self->set_associated("updater", updater_class->create("init"));
    return self;
  };

  os::runtime::ClassDefinition controller{"SPUStandardUpdaterController", {}};
  controller.methods["init"] = recording("controller", "init", initialise);
  // Both initialisers share the same body, so both make the updater when one is offered.
  if (version.starting_initializer) {
    const char* selector = "initWithStartingUpdater:updaterDelegate:userDriverDelegate:";
    controller.methods[selector] = recording("controller", selector, initialise);
  }
  if (version.has_updater) {
    controller.methods["updater"] =
        recording("controller", "updater", [](const ObjectRef& self, const std::vector<Value>&) {
          return self->associated("updater");
        });
  }
  if (version.controller_check) controller.methods["checkForUpdates:"] = recording("controller", "checkForUpdates:");
  if (version.invalidate) controller.methods["invalidate"] = recording("controller", "invalidate");
  return controller;
}

os::virtual_desktop::FrameworkImage StandInUpdateFramework::image() const {
  os::virtual_desktop::FrameworkImage image;
  image.classes.push_back(controller_class());
  return image;
}

void StandInUpdateFramework::install_linked() const {
  // Registers a freshly built definition, so the class is present before the program under test
  // looks for it.
  os::Desktop::instance().runtime().register_class(controller_class());
}

void StandInUpdateFramework::install_in_bundle(const std::filesystem::path& bundle) const {
  const auto framework = bundle / "Contents" / "Frameworks" / "Sparkle.framework";
  // A placeholder file stands where the framework's binary would be, before the image is installed
  // and the program is opened from the bundle.
  write_text(framework / "Versions" / "B" / "Sparkle", "stand-in image\n");
  auto& desk = os::Desktop::instance();
  desk.runtime().install_framework("Sparkle.framework", image());
  desk.launch_location().open_from(bundle);
}

std::vector<StandInUpdateFramework::Message> StandInUpdateFramework::messages() const {
  std::lock_guard<std::mutex> guard(log_->mutex);
  // Returns a copy, so callers can inspect it without holding the lock while methods keep
  // recording.
  return log_->messages;
}

std::vector<std::string> StandInUpdateFramework::selectors() const {
  std::vector<std::string> out;
  // Each entry joins receiver and selector with a space, e.g. "controller init".
  for (const auto& message : messages()) out.push_back(message.receiver + " " + message.selector);
  return out;
}

}  // namespace ondrix::test
