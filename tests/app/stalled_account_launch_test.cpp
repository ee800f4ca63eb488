// The application bundle, signed in, against an account service that
// accepts connections and never answers: it starts as usual and quits on
// SIGTERM at once, every time.

#include <signal.h>

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <optional>
#include <string>

#include "common/launched_process.h"
#include "common/stalled_port.h"
#include "common/temp_home.h"

namespace {

using namespace std::chrono_literals;
using ondrix::test::LaunchedProcess;
using ondrix::test::TempDir;

TEST(StalledAccountLaunch, QuitsOnSigtermWhileTheSessionRefreshWaits) {
  ondrix::test::StalledPort stalled;
  ASSERT_NE(stalled.port(), 0);
  constexpr int kLaunches = 20;
  for (int launch = 0; launch < kLaunches; ++launch) {
    SCOPED_TRACE("launch " + std::to_string(launch + 1));
    TempDir home;
    ondrix::test::write_text(home.path() / "Library/Application Support/Zunt/user_config.json",
                             R"({"settingsVersion": 7, "auth": {"sessionId": "session-1"},
                                 "license": {"deviceId": "device-1"}, "onboarding": {"completed": true}})");
    const int connections_before = stalled.connections();
    LaunchedProcess app(ONDRIX_EXECUTABLE, {},
                        {{"HOME", home.path().string()},
                         {"XDG_RUNTIME_DIR", std::nullopt},
                         {"ACCOUNTS_SERVICE_URL", std::string(stalled.url())},
                         {"ZUNT_SUPPORT_FILE_LOGS", std::nullopt},
                         {"ZUNT_SUPPORT_LOG_FILE", std::nullopt},
                         {"SETTINGS_DEMO", std::nullopt}});
    ASSERT_TRUE(app.wait_for_output("[WebViewHost] Page loaded: zunt-app://localhost/index.html?window=overlay", 30s))
        << app.output();
    // Its session refresh has reached the service, which holds it.
    ASSERT_TRUE(stalled.wait_for_connections_at_least(connections_before + 1, 10s)) << app.output();
    app.send_signal(SIGTERM);
    // Far below the request's own timeout, which quitting would otherwise
    // wait for.
    EXPECT_EQ(app.wait_for_exit(10s), 0) << app.output();
  }
}

}  // namespace
