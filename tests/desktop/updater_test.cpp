/*
 * Tests the updater through the virtual desktop's runtime. start resolves a feed from a setting,
 * then an environment variable, then a built-in default. It then finds the update framework,
 * either in the bundle's Frameworks folder or already linked in, and sends configuration messages
 * to its controller and updater. check_for_updates works only after a successful start, and it
 * refuses where the application sits somewhere an update cannot be installed. The fixture resets
 * the desktop and the environment variable around every test and keeps the settings files in a
 * temporary folder. Failures are kept in last_error and logged with an "[Updater] " prefix.
 */
#include "desktop/updater.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>

#include "common/captured_output.h"
#include "common/stand_in_update_framework.h"
#include "common/temp_home.h"
#include "os/virtual/desktop.h"
#include "support/settings_store.h"

namespace {

using ondrix::test::StandInUpdateFramework;
using ondrix::test::TempDir;
using testing::ElementsAre;
using testing::IsEmpty;
using zunt::mac::SettingsStore;
using zunt::mac::Updater;

// The feed used when neither the setting nor the variable gives a value.
constexpr const char* kBuiltInFeed = "https://ondrix.ai/updates/macos/appcast.xml";
constexpr const char* kMoveText = "Move Ondrix.app to /Applications, reopen it, then check for updates again.";

class UpdaterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    os::Desktop::instance().reset();
    ::unsetenv("ZUNT_MACOS_APPCAST_URL");
    // Settings must be loaded before tests set and resolve feed values.
    settings.load();
  }
  void TearDown() override {
    os::Desktop::instance().reset();
    ::unsetenv("ZUNT_MACOS_APPCAST_URL");
  }

  // A bundle in a user folder (no move needed).
  std::filesystem::path bundle() const { return dir.path() / "Ondrix.app"; }

  TempDir dir;
  // Both settings files live in dir. dir is declared first, so it exists before settings is built
  // and is destroyed after it.
  SettingsStore settings{(dir.path() / "defaults.json").string(), (dir.path() / "user_config.json").string()};
};

TEST_F(UpdaterTest, FeedComesFromSettingThenVariableThenBuiltInAndIsTrimmed) {
  struct Case {
    const char* setting;
    const char* variable;  // null: unset
    std::string expected;
  };
  // Precedence traced: a non-empty setting beats the variable. An empty setting falls through to
  // the variable, trimmed of its newline. An unset or empty variable falls through to the built-in
  // feed. The last case shows that emptiness is tested before trimming: "   " counts as set, so it
  // is chosen and trims to nothing, and the variable is never read.
  const Case cases[] = {
      {"https://s.example/appcast.xml", "https://v.example/appcast.xml", "https://s.example/appcast.xml"},
      {"", "https://v.example/appcast.xml\n", "https://v.example/appcast.xml"},
      {"", nullptr, kBuiltInFeed},
      {"", "", kBuiltInFeed},
      {"\t https://s.example/a.xml \r\n", nullptr, "https://s.example/a.xml"},
      {"   ", "https://v.example/appcast.xml", ""},  // blanks are not empty until trimmed
  };
  Updater updater;
  // One updater serves all cases, because each resolve_appcast_url call reads the settings and the
  // environment afresh.
  for (const auto& c : cases) {
    settings.set("updater.macos.appcastUrl", c.setting);
    if (c.variable) {
      ::setenv("ZUNT_MACOS_APPCAST_URL", c.variable, 1);
    } else {
      ::unsetenv("ZUNT_MACOS_APPCAST_URL");
    }
    EXPECT_EQ(updater.resolve_appcast_url(settings), c.expected) << c.setting << " / " << (c.variable ? c.variable : "-");
  }
  // A null variable name gives an empty string instead of a lookup.
  EXPECT_EQ(Updater::get_env(nullptr), "");
}

TEST_F(UpdaterTest, BlankFeedSettingMeansNoFeed) {
  settings.set("updater.macos.appcastUrl", "  \n");
  Updater updater;
  // The feed is checked before the bundle: this test has no bundle either, yet it reports the feed
  // error.
  EXPECT_FALSE(updater.start(settings));
  EXPECT_EQ(updater.last_error(), "No appcast URL configured");
  EXPECT_FALSE(updater.is_available());
}

TEST_F(UpdaterTest, CheckBeforeStartIsUnavailable) {
  Updater updater;
  // Without start there is no controller, so the check fails with the generic unavailable error.
  EXPECT_FALSE(updater.check_for_updates());
  EXPECT_EQ(updater.last_error(), "Updater unavailable");
}

// A test binary has no bundle and nothing provides the framework: the
// program runs on without updates, and the error is kept.
TEST_F(UpdaterTest, WithoutTheFrameworkStartReportsUnavailableAndKeepsTheFirstError) {
  ondrix::test::CapturedOutput captured;
  Updater updater;
  EXPECT_FALSE(updater.start(settings));
  EXPECT_EQ(updater.last_error(), "main bundle is nil");
  EXPECT_EQ(captured.stop(), "[Updater] main bundle is nil\n");
  EXPECT_FALSE(updater.is_available());
  // The feed is resolved and kept even though loading the framework failed.
  EXPECT_EQ(updater.feed_url(), kBuiltInFeed);

  settings.set("updater.macos.appcastUrl", "");  // a second start does nothing at all
  EXPECT_FALSE(updater.start(settings));
  EXPECT_EQ(updater.last_error(), "main bundle is nil");
  // The check after a failed start keeps the first error, not "Updater unavailable", and a
  // repeated start does not replace it.
  EXPECT_FALSE(updater.check_for_updates());
  EXPECT_EQ(updater.last_error(), "main bundle is nil");
}

// Each step of loading the framework from the bundle, failing.
TEST_F(UpdaterTest, EachFailedLoadingStepHasItsOwnError) {
  using Setup = std::function<void(const std::filesystem::path& bundle)>;
  auto frameworks = [](const std::filesystem::path& b) { return b / "Contents" / "Frameworks"; };
  // Builds the image the runtime returns for the framework: its classes, whether loading fails,
  // and the load error text. The cases below show that a missing text and an empty text lead to
  // different errors.
  auto image_with = [](std::vector<os::runtime::ClassDefinition> classes, bool fails,
                       std::optional<std::string> error) {
    return os::virtual_desktop::FrameworkImage{std::move(classes), fails, std::move(error)};
  };
  StandInUpdateFramework nil_init({.initializer_gives_object = false});
  // The cases walk the loading steps in order. They are: no Frameworks folder; a folder without
  // the framework; a framework folder with no executable; a failing load with no error text; a
  // failing load with empty error text; a loaded image that lacks the controller class; and a
  // controller whose initializer gives no object.
  const std::pair<Setup, std::string> cases[] = {
      {[](const auto& b) { std::filesystem::create_directories(b / "Contents" / "MacOS"); },
       "bundle Frameworks directory not found"},
      {[&](const auto& b) { std::filesystem::create_directories(frameworks(b) / "Other.framework"); },
       "Sparkle.framework bundle missing"},
      {[&](const auto& b) { std::filesystem::create_directories(frameworks(b) / "Sparkle.framework"); },
       "The bundle \u201cSparkle\u201d couldn\u2019t be loaded because its executable couldn\u2019t be located."},
      {[&](const auto& b) {
         std::filesystem::create_directories(frameworks(b) / "Sparkle.framework");
         os::Desktop::instance().runtime().install_framework("Sparkle.framework", image_with({}, true, std::nullopt));
       },
       "failed to load Sparkle.framework"},
      {[&](const auto& b) {
         std::filesystem::create_directories(frameworks(b) / "Sparkle.framework");
         os::Desktop::instance().runtime().install_framework("Sparkle.framework", image_with({}, true, ""));
       },
       "Sparkle controller class not available"},
      {[&](const auto& b) {
         std::filesystem::create_directories(frameworks(b) / "Sparkle.framework");
         os::Desktop::instance().runtime().install_framework(
             "Sparkle.framework", image_with({{"SPUUpdater", {}}}, false, std::nullopt));
       },
       "SPUStandardUpdaterController not found after framework load"},
      {[&](const auto& b) { nil_init.install_in_bundle(b); }, "Failed to instantiate Sparkle updater controller"},
  };
  for (const auto& [setup, error] : cases) {
    os::Desktop::instance().reset();
    TempDir folder;
    const auto b = folder.path() / "Ondrix.app";
    // The bundle is laid out before the launch location points at it, so start sees the finished
    // layout.
    setup(b);
    os::Desktop::instance().launch_location().open_from(b);
    ondrix::test::CapturedOutput captured;
    Updater updater;
    EXPECT_FALSE(updater.start(settings)) << error;
    EXPECT_EQ(updater.last_error(), error);
    EXPECT_EQ(captured.stop(), "[Updater] " + error + "\n");
    EXPECT_FALSE(updater.is_available());
    // A failed start also makes the check fail, and the check keeps the start's error instead of
    // reporting its own.
    EXPECT_FALSE(updater.check_for_updates());
    EXPECT_EQ(updater.last_error(), error);
  }
}

TEST_F(UpdaterTest, LoadsTheFrameworkFromTheBundleAndConfiguresAutomaticChecks) {
  StandInUpdateFramework framework;
  framework.install_in_bundle(bundle());
  settings.set("updater.macos.appcastUrl", "https://updates.example/appcast.xml");

  ondrix::test::CapturedOutput output(ondrix::test::CapturedOutput::Stream::standard_output);
  Updater updater;
  ASSERT_TRUE(updater.start(settings)) << updater.last_error();
  EXPECT_EQ(output.stop(),
            "[Updater] Sparkle initialized with appcast: https://updates.example/appcast.xml\n");
  EXPECT_TRUE(updater.is_available());
  EXPECT_EQ(updater.last_error(), "");
  EXPECT_THAT(os::Desktop::instance().runtime().loaded_bundles(),
              ElementsAre(bundle() / "Contents" / "Frameworks" / "Sparkle.framework"));

  // Expected order: create the controller, ask it for its updater, then set the feed, automatic
  // checks, automatic downloads and the check interval on that updater.
  EXPECT_THAT(framework.selectors(),
              ElementsAre("controller initWithStartingUpdater:updaterDelegate:userDriverDelegate:",
                          "controller updater", "updater setFeedURL:", "updater setAutomaticallyChecksForUpdates:",
                          "updater setAutomaticallyDownloadsUpdates:", "updater setUpdateCheckInterval:"));
  const auto messages = framework.messages();
  using os::runtime::Value;
  // messages[i] lines up with the selectors above. The initializer receives true for starting the
  // updater and two empty values for the two delegates.
  EXPECT_EQ(messages[0].arguments, (std::vector<Value>{true, Value{}, Value{}}));
  // The feed reaches the framework as a URL value, not as a string.
  EXPECT_EQ(messages[2].arguments, (std::vector<Value>{os::runtime::Url{"https://updates.example/appcast.xml"}}));
  EXPECT_EQ(messages[3].arguments, (std::vector<Value>{true}));
  EXPECT_EQ(messages[4].arguments, (std::vector<Value>{true}));
  EXPECT_EQ(messages[5].arguments, (std::vector<Value>{43200.0}));

  // The second start returns true but sends nothing; the message count is unchanged.
  EXPECT_TRUE(updater.start(settings));  // once is enough
  EXPECT_EQ(framework.messages().size(), messages.size());
}

TEST_F(UpdaterTest, ManualCheckFromAUserFolderAsksTheController) {
  StandInUpdateFramework framework;
  framework.install_in_bundle(bundle());
  Updater updater;
  ASSERT_TRUE(updater.start(settings));
  EXPECT_TRUE(updater.check_for_updates());
  EXPECT_EQ(updater.last_error(), "");
  EXPECT_EQ(framework.selectors().back(), "controller checkForUpdates:");
  // The manual check is sent to the controller with a single empty argument.
  EXPECT_EQ(framework.messages().back().arguments, std::vector<os::runtime::Value>{os::runtime::Value{}});
}

// The class already present (linked in) needs no bundle to start; the
// manual check still refuses where an update cannot be installed, without
// contacting the framework.
TEST_F(UpdaterTest, ManualCheckRefusesWhereTheApplicationMustFirstMove) {
  TempDir downloads;
  const std::pair<std::filesystem::path, std::string> cases[] = {
      {"/Volumes/Ondrix/Ondrix.app", kMoveText},
      {downloads.path() / "AppTranslocation/1F2E/d/Ondrix.app", kMoveText},
      {"", "Unable to locate Ondrix.app for updates."},  // the test binary's own (no) bundle
  };
  // A path under /Volumes and a path inside AppTranslocation both get the move text. With no
  // launch location, the test binary has no bundle, and the check reports that it cannot locate
  // the application.
  for (const auto& [location, error] : cases) {
    os::Desktop::instance().reset();
    StandInUpdateFramework framework;
    framework.install_linked();
    if (!location.empty()) os::Desktop::instance().launch_location().open_from(location);
    Updater updater;
    ASSERT_TRUE(updater.start(settings)) << updater.last_error();
    // Counting messages before the check shows that a refusal sends nothing to the framework.
    const size_t sent = framework.messages().size();
    EXPECT_FALSE(updater.check_for_updates()) << location;
    EXPECT_EQ(updater.last_error(), error);
    EXPECT_EQ(framework.messages().size(), sent) << location;
    // With install_linked, no bundle is loaded at any point, even though start succeeded.
    EXPECT_THAT(os::Desktop::instance().runtime().loaded_bundles(), IsEmpty());
  }
}

// Framework versions lacking some messages: the updater uses what is there.
TEST_F(UpdaterTest, SendsOnlyWhatTheFrameworkVersionAnswers) {
  using Version = StandInUpdateFramework::Version;
  struct Case {
    Version version;
    bool checks;
    std::vector<std::string> sent;  // after the configuration messages
  };
  // Fallback order traced: without the controller's check, the updater's checkForUpdates is sent.
  // Without that, checkForUpdatesInBackground is sent. Without either, only the request for the
  // updater goes out and the check fails. With no updater at all, nothing is sent after
  // configuration.
  const Case cases[] = {
      {{.controller_check = false}, true, {"controller updater", "updater checkForUpdates"}},
      {{.controller_check = false, .updater_check = false},
       true,
       {"controller updater", "updater checkForUpdatesInBackground"}},
      {{.controller_check = false, .updater_check = false, .updater_background_check = false},
       false,
       {"controller updater"}},
      {{.has_updater = false, .controller_check = false}, false, {}},
  };
  for (const auto& c : cases) {
    os::Desktop::instance().reset();
    StandInUpdateFramework framework(c.version);
    framework.install_linked();
    os::Desktop::instance().launch_location().open_from(bundle());
    Updater updater;
    ASSERT_TRUE(updater.start(settings));
    const auto configured = framework.selectors().size();
    EXPECT_EQ(updater.check_for_updates(), c.checks);
    EXPECT_EQ(updater.last_error(), c.checks ? "" : "Sparkle updater does not expose a checkForUpdates selector");
    const auto all = framework.selectors();
    // Compares only the selectors sent after start, sliced from the count taken once configuration
    // was done.
    EXPECT_EQ(std::vector<std::string>(all.begin() + configured, all.end()), c.sent);
  }
}

TEST_F(UpdaterTest, OlderControllerIsMadeWithPlainInitAndInvalidFeedIsNotSet) {
  StandInUpdateFramework framework({.starting_initializer = false, .has_updater = true});
  framework.install_linked();
  // The space makes the string an invalid URL, so setFeedURL: is left out while the other three
  // settings are still sent.
  settings.set("updater.macos.appcastUrl", "https://updates.example/app cast.xml");
  Updater updater;
  ASSERT_TRUE(updater.start(settings));
  EXPECT_THAT(framework.selectors(),
              ElementsAre("controller init", "controller updater", "updater setAutomaticallyChecksForUpdates:",
                          "updater setAutomaticallyDownloadsUpdates:", "updater setUpdateCheckInterval:"));
}

TEST_F(UpdaterTest, StopInvalidatesTheControllerAndAllowsAFreshStart) {
  StandInUpdateFramework framework;
  framework.install_linked();
  Updater updater;
  ASSERT_TRUE(updater.start(settings));
  updater.stop();
  EXPECT_FALSE(updater.is_available());
  // stop sends invalidate to the controller and drops it, so availability and checks then fail as
  // they do before any start.
  EXPECT_EQ(framework.selectors().back(), "controller invalidate");
  EXPECT_FALSE(updater.check_for_updates());
  EXPECT_EQ(updater.last_error(), "Updater unavailable");

  ASSERT_TRUE(updater.start(settings));  // runs its work again
  EXPECT_EQ(framework.selectors().back(), "updater setUpdateCheckInterval:");

  // A framework whose controller does not answer invalidate; stopping it must still succeed.
  StandInUpdateFramework no_invalidate({.invalidate = false});
  os::Desktop::instance().reset();
  no_invalidate.install_linked();
  {
    Updater short_lived;
    ASSERT_TRUE(short_lived.start(settings));
  }  // destruction stops it; nothing to invalidate is fine
  // The last message is still the interval setting, so destruction sent nothing that this
  // controller cannot answer.
  EXPECT_EQ(no_invalidate.selectors().back(), "updater setUpdateCheckInterval:");
}

}  // namespace
