/*
 * Tests the status-bar tray against the virtual desktop. Each test builds a TrayManager, calls
 * init with open-settings, pause-changed and quit callbacks, then inspects or drives the status
 * item through bar(). The fixture resets the shared Desktop singleton before and after every test,
 * so items, launch locations and bundles cannot leak from one test into the next. Menu entries are
 * read back as a vector of titles, with separators shown as "---", so a whole menu can be compared
 * at once.
 */
#include "desktop/tray_manager.h"

#include <gtest/gtest.h>

#include <chrono>
#include <vector>

#include "common/temp_home.h"
#include "os/application.h"
#include "os/virtual/desktop.h"
#include "os/main_loop.h"

namespace {

using namespace std::chrono_literals;
using ondrix::test::TempDir;
using zunt::mac::TrayManager;

class TrayManagerTest : public ::testing::Test {
 protected:
  void SetUp() override { os::Desktop::instance().reset(); }
  void TearDown() override { os::Desktop::instance().reset(); }

  os::virtual_desktop::StatusBar& bar() { return os::Desktop::instance().status_bar(); }
  // Flattens the current item's entries into titles. It dereferences the optional item without
  // checking it, so call it only after init has put an item on the bar.
  std::vector<std::string> titles() {
    std::vector<std::string> out;
    const auto item = bar().item();
    for (const auto& entry : item->entries) out.push_back(entry.separator ? "---" : entry.title);
    return out;
  }
};

TEST_F(TrayManagerTest, MenuHoldsOpenSettingsPauseAndQuitInOrder) {
  TrayManager tray;
  EXPECT_FALSE(bar().item().has_value());  // nothing before init
  tray.init({}, {}, {});

  const auto item = bar().item();
  ASSERT_TRUE(item.has_value());
  EXPECT_EQ(item->length, os::kSquareStatusItemLength);
  EXPECT_EQ(item->menu_title, "Ondrix");
  EXPECT_EQ(titles(), (std::vector<std::string>{"Open Settings", "Pause", "---", "Quit Ondrix"}));
  // Indices follow the titles above: 0 is open settings, 1 is pause, 2 is the separator and 3 is
  // quit. Only quit carries a key equivalent, "q".
  EXPECT_EQ(item->entries[0].key_equivalent, "");
  EXPECT_EQ(item->entries[1].key_equivalent, "");
  EXPECT_EQ(item->entries[3].key_equivalent, "q");
  EXPECT_FALSE(tray.paused());
}

TEST_F(TrayManagerTest, WithoutABundleTheButtonShowsTheLetterO) {
  TrayManager tray;  // a test binary has no bundle, so no icon
  tray.init({}, {}, {});
  EXPECT_FALSE(bar().item()->button_image.has_value());
  EXPECT_EQ(bar().item()->button_title, "O");
}

// Which bundle icons exist (valid PNG, or a file that is not an image) and
// which one the button shows.
TEST_F(TrayManagerTest, ButtonShowsTheFirstIconThatLoadsAtEighteenPoints) {
  const std::string png_18 = "zunt/resources/icons/ondrix-status-18.png";
  const std::string png_36 = "zunt/resources/icons/ondrix-status-36.png";
  const std::string logo = "zunt/resources/ui/logo.png";
  // Every valid icon in a case is a copy of the shipped 36-pixel PNG, whatever its target name.
  // The loaded image is therefore always 36 pixels across and shown at 18 points.
  const auto source_icons = std::filesystem::path(ONDRIX_SOURCE_DIR) / "_shared/frontend/native/resources/icons";
  struct Case {
    std::vector<std::string> valid;
    std::vector<std::string> broken;
    std::string shown;  // empty: the title "O"
  };
  // Preference order is the 18 file, then the 36 file, then the logo. With all three valid, the 18
  // file wins. A broken 18 file is passed over for a valid 36. With both status icons broken, the
  // logo shows. With all three broken, no image is set and the title falls back to "O".
  const Case cases[] = {
      {{png_18, png_36, logo}, {}, png_18},
      {{png_36}, {}, png_36},
      {{png_36}, {png_18}, png_36},
      {{logo}, {png_18, png_36}, logo},
      {{}, {png_18, png_36, logo}, ""},
  };
  for (const auto& c : cases) {
    // Each case resets the desktop and builds its bundle in a fresh temporary folder, so an
    // earlier case's launch location and item cannot decide the next one.
    os::Desktop::instance().reset();
    TempDir dir;
    const auto bundle = dir.path() / "Ondrix.app";
    const auto resources = bundle / "Contents" / "Resources";
    for (const auto& name : c.valid) {
      std::filesystem::create_directories((resources / name).parent_path());
      std::filesystem::copy_file(source_icons / "ondrix-status-36.png", resources / name);
    }
    for (const auto& name : c.broken) ondrix::test::write_text(resources / name, "not an image");
    os::Desktop::instance().launch_location().open_from(bundle);

    TrayManager tray;
    tray.init({}, {}, {});
    const auto item = bar().item();
    if (c.shown.empty()) {
      EXPECT_FALSE(item->button_image.has_value());
      EXPECT_EQ(item->button_title, "O");
      continue;
    }
    ASSERT_TRUE(item->button_image.has_value()) << c.shown;
    EXPECT_EQ(item->button_image->path(), resources / c.shown);
    EXPECT_EQ(item->button_image->width(), 18);
    EXPECT_EQ(item->button_image->height(), 18);
    // Width and height are in points, while pixel_width is 36 from the copied file, so the image
    // is drawn at twice its point size.
    EXPECT_EQ(item->button_image->pixel_width(), 36);
    EXPECT_EQ(item->button_title, "");
  }
}

TEST_F(TrayManagerTest, ShippedIconsLoad) {
  const auto icons = std::filesystem::path(ONDRIX_SOURCE_DIR) / "_shared/frontend/native/resources/icons";
  const auto small = os::Image::load(icons / "ondrix-status-18.png");
  const auto large = os::Image::load(icons / "ondrix-status-36.png");
  ASSERT_TRUE(small && large);
  EXPECT_EQ(small->pixel_width(), 18);
  EXPECT_EQ(large->pixel_height(), 36);
}

TEST_F(TrayManagerTest, ChoosingPauseTwiceReportsTrueThenFalseAndEndsOnPause) {
  std::vector<bool> reported;
  TrayManager tray;
  tray.init({}, [&](bool paused) { reported.push_back(paused); }, {});

  ASSERT_TRUE(bar().choose("Pause"));
  EXPECT_TRUE(tray.paused());
  // The pause entry at index 1 is retitled in place, so the next choose has to use the new title
  // "Resume".
  EXPECT_EQ(titles()[1], "Resume");
  ASSERT_TRUE(bar().choose("Resume"));
  EXPECT_FALSE(tray.paused());
  EXPECT_EQ(titles()[1], "Pause");
  EXPECT_EQ(reported, (std::vector<bool>{true, false}));
}

TEST_F(TrayManagerTest, SetPausedRetitlesWithoutReporting) {
  int reports = 0;
  TrayManager tray;
  tray.init({}, [&](bool) { ++reports; }, {});
  // set_paused changes paused() and the title but must not call the pause callback; reports stays
  // 0 through both calls.
  tray.set_paused(true);
  EXPECT_EQ(titles()[1], "Resume");
  EXPECT_TRUE(tray.paused());
  tray.set_paused(false);
  EXPECT_EQ(titles()[1], "Pause");
  EXPECT_EQ(reports, 0);
}

TEST_F(TrayManagerTest, OpenSettingsAndQuitReachTheirCallbacks) {
  int opened = 0;
  int quits = 0;
  TrayManager tray;
  tray.init([&] { ++opened; }, {}, [&] { ++quits; });
  EXPECT_TRUE(bar().choose("Open Settings"));
  EXPECT_TRUE(bar().choose("Quit Ondrix"));
  EXPECT_TRUE(bar().press_key_equivalent("q"));  // Command-Q while the menu is open
  EXPECT_FALSE(bar().press_key_equivalent("p"));
  EXPECT_EQ(opened, 1);
  // Two quits: one from choosing the entry and one from the q key equivalent. The unmatched "p"
  // adds nothing.
  EXPECT_EQ(quits, 2);
}

TEST_F(TrayManagerTest, EmptyCallbacksStillFlipThePauseState) {
  TrayManager tray;
  tray.init({}, {}, {});
  EXPECT_TRUE(bar().choose("Open Settings"));
  EXPECT_TRUE(bar().choose("Pause"));
  EXPECT_TRUE(tray.paused());
  EXPECT_EQ(titles()[1], "Resume");
}

TEST_F(TrayManagerTest, DestructionRemovesTheItem) {
  {
    TrayManager tray;
    tray.init({}, {}, {});
    EXPECT_EQ(bar().items().size(), 1u);
  }
  EXPECT_TRUE(bar().items().empty());
  EXPECT_FALSE(bar().choose("Quit Ondrix"));
}

// Without a quit callback, Quit terminates the application: its run ends.
TEST_F(TrayManagerTest, QuitWithoutCallbackEndsTheApplicationRun) {
  auto& app = os::Application::shared();
  TrayManager tray;
  bool quit_chosen = false;
  bool timed_out = false;
  // The menu is driven from did_finish_launching because app.run() only returns once the
  // application terminates. The 10 s timer terminates it regardless, so a quit that does nothing
  // ends as a failed check instead of a hang.
  app.set_delegate({.did_finish_launching =
                        [&] {
                          tray.init({}, {}, {});
                          os::MainLoop::instance().post_after(10s, [&] {
                            timed_out = true;
                            app.terminate();
                          });
                          quit_chosen = bar().press_key_equivalent("q");
                        },
                    .will_terminate = {}});
  app.run();
  // Clears the delegate so the shared application keeps no lambdas that refer to this test's
  // locals.
  app.set_delegate({});
  EXPECT_TRUE(quit_chosen);
  EXPECT_FALSE(timed_out);
}

}  // namespace
