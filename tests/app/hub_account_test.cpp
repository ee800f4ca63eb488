// Signing in with an e-mail code and logging the device out, against the
// backend stand-in: what the pages hear, what the settings keep, and what
// the account client does with the session afterwards.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "common/captured_output.h"
#include "features/voice_to_text/upload_manifest.h"
#include "features/voice_to_text/upload_queue.h"
#include "features/shared/wav_file.h"
#include "tests/app/signed_in_controller_test.h"

namespace {

using json = nlohmann::json;
using testing::HasSubstr;

// These paths are scripted or inspected by several tests below.
constexpr const char* kVerifyPath = "/v1/auth/magic-link/verify";
constexpr const char* kLogoutPath = "/v1/auth/logout-device";
constexpr const char* kInvalidReply = "The sign-in reply from the server was invalid.";

class HubAccountTest : public ondrix::test::SignedInControllerTest {
 protected:
  // A controller with this installation's device id and nobody signed in.
  zunt::mac::AppController& start_signed_out() {
    // The settings hold a device id and a completed onboarding but no account, so a later sign-in
    // can show whether onboarding is reset.
    expect_refresh_to_fail();
    write_user_settings({{"license", {{"deviceId", "device-1"}}}, {"onboarding", {{"completed", true}}}});
    auto& c = make_controller();
    start();
    mark();
    return c;
  }

  // Posts `message` from the settings page and serves the main loop until
  // the page has heard one more `reply_type`: that reply's payload.
  json ask(const json& message, const std::string& reply_type) {
    // The count is taken before posting, so a reply of the same type heard earlier cannot end the
    // wait. When no new reply arrives in time, ask returns null and the caller's checks fail
    // instead of reading an old payload.
    const std::size_t before = settings_page().received(reply_type).size();
    EXPECT_TRUE(settings_page().post(message));
    EXPECT_TRUE(run_until([&] { return settings_page().received(reply_type).size() > before; })) << reply_type;
    const auto payloads = settings_page().payloads(reply_type);
    return payloads.size() > before ? payloads.back() : json();
  }

  // Requests a code for `email` and verifies it: the VERIFY_MAGIC_LINK_OK
  // payload.
  json sign_in(const std::string& email) {
    const json requested = ask({{"type", "REQUEST_MAGIC_LINK"}, {"payload", {{"email", email}}}},
                               "REQUEST_MAGIC_LINK_OK");
    EXPECT_EQ(requested.value("email", ""), email);
    const json links = peer().magic_links();
    EXPECT_FALSE(links.empty());
    if (links.empty()) return nullptr;
    return ask({{"type", "VERIFY_MAGIC_LINK"}, {"payload", {{"token", links.back()["code"]}}}},
               "VERIFY_MAGIC_LINK_OK");
  }

  json saved_user_settings() const { return json::parse(ondrix::test::read_text(user_file())); }
  std::string setting(const std::string& key) { return controller().settings_store.get_string(key, "<unset>"); }
};

TEST_F(HubAccountTest, ACodeSignsInStoresTheSessionAndALaterExpiryIsRefreshedWithIt) {
  auto& c = start_signed_out();
  ASSERT_TRUE(peer().add_account(
      {{"email", "ada@example.com"}, {"account_id", "acct-a"}, {"user_id", "user-a"}, {"account_name", "Ada's"},
       {"first_name", "Ada"}, {"last_name", "L"}}));
  ASSERT_TRUE(peer().configure({{"session_expires_at", 4102444800LL}}));
  const json verified = sign_in("ada@example.com");
  // The settings had onboarding completed, and signing in to a new account resets it, which the
  // store also shows below.
  EXPECT_EQ(verified["onboardingReset"], true);
  EXPECT_EQ(verified["license"], json({{"accountId", "acct-a"}, {"accountName", "Ada's"}, {"userId", "user-a"},
                                       {"deviceId", "device-1"}}));
  EXPECT_EQ(peer().magic_links()[0]["device_id"], "device-1");

  EXPECT_EQ(setting("profile.email"), "ada@example.com");
  EXPECT_EQ(setting("profile.firstName"), "Ada");
  EXPECT_FALSE(c.settings_store.get_bool("onboarding.completed", true));
  const std::string session = setting("auth.sessionId");
  EXPECT_THAT(session, testing::StartsWith("signed-in-"));
  EXPECT_EQ(c.settings_store.get_int64("auth.sessionExpiresAt", 0), 4102444800LL);
  EXPECT_EQ(saved_user_settings()["auth"]["sessionId"], session);
  EXPECT_FALSE(c.entitlements_client.get_entitlement_jwt_cached().empty());
  // The license and usage follow the sign-in on both pages.
  EXPECT_TRUE(wait_for_both("ALL_SETTINGS", 1));
  EXPECT_TRUE(wait_for_both("USAGE_UPDATED", 1));

  // The token runs out: the stored session gets a new one.
  c.entitlements_client.set_entitlement_jwt(peer().token(1));
  // Once the cached token is replaced, get_entitlement_jwt fetches a new one through the session
  // refresh, and that request's body names the stored session id.
  const std::string fresh = c.entitlements_client.get_entitlement_jwt();
  EXPECT_FALSE(fresh.empty());
  const auto refreshes = peer().requests("/v1/auth/session/refresh");
  ASSERT_FALSE(refreshes.empty());
  EXPECT_EQ(json::parse(refreshes.back()["body"].get<std::string>())["auth_session_id"], session);
}

TEST_F(HubAccountTest, AnotherAccountSwitchesThePerAccountSettingsAndTheSameOneResetsNothing) {
  auto& c = start_signed_out();
  ASSERT_TRUE(peer().add_account({{"email", "a@example.com"}, {"account_id", "acct-a"}, {"user_id", "user-a"}}));
  ASSERT_TRUE(peer().add_account({{"email", "b@example.com"}, {"account_id", "acct-b"}, {"user_id", "user-b"}}));
  sign_in("a@example.com");
  c.settings_store.set("hotkeys.speak", "F8");
  c.settings_store.save();

  // Standard output is captured only around the switch, so the check sees the log line of this
  // sign-in alone.
  ondrix::test::CapturedOutput captured(ondrix::test::CapturedOutput::Stream::standard_output);
  EXPECT_EQ(sign_in("b@example.com")["onboardingReset"], true);
  EXPECT_THAT(captured.stop(), HasSubstr("[Config] Account switch detected: acct-a -> acct-b\n"));
  // Switching to acct-b saves acct-a's settings in a file named after it. Signing in to acct-a
  // again brings back F8, both in the store and in the hotkey manager.
  EXPECT_TRUE(std::filesystem::exists(zunt_folder() / "user_config_acct-a.json"));
  EXPECT_EQ(setting("license.accountId"), "acct-b");

  c.settings_store.set("hotkeys.speak", "F9");
  c.settings_store.save();
  sign_in("a@example.com");
  EXPECT_EQ(setting("hotkeys.speak"), "F8");
  EXPECT_EQ(c.hotkey_manager.get_hotkey("speak"), "F8");

  c.settings_store.set("onboarding.completed", true);
  // The same account signing in again keeps onboarding completed and reports no reset.
  EXPECT_EQ(sign_in("a@example.com")["onboardingReset"], false);
  EXPECT_TRUE(c.settings_store.get_bool("onboarding.completed", false));
}

// A report the last run left queued under an account waits while nobody is
// signed in, and goes out as soon as that account signs in again.
TEST_F(HubAccountTest, AReportQueuedUnderAnAccountIsSentOnceItSignsInAgain) {
  const std::string recording = zunt::mac::vtt_detail::make_recording_path();
  // 3200 bytes of 16-bit mono audio at 16000 Hz make 1600 samples, which is a tenth of a second.
  ASSERT_TRUE(zunt::mac::vtt_detail::write_pcm16_wav_file(recording, std::vector<uint8_t>(3200, 1), 16000, 1));
  features::stt_uploader::QueuedUploadJob left{"job_left", {}, 1, 1, true};
  left.job.transcript = "from the last run";
  left.job.audio_path = recording;
  left.job.account_id = "acct-a";
  // The manifest goes in the queue's folder under the Zunt folder, where the queue finds it when
  // the controller starts.
  ondrix::test::write_text(zunt_folder() / "stt_upload_queue" / "job_left.json",
                           features::stt_uploader::upload_manifest_text(left));
  ASSERT_TRUE(peer().add_account({{"email", "a@example.com"}, {"account_id", "acct-a"}, {"user_id", "user-a"}}));

  auto& c = start_signed_out();
  auto& queue = c.voice_to_text_feature.upload_queue_for_testing();
  // While nobody is signed in, the job stays queued for the whole 500 ms and its recording is
  // kept.
  EXPECT_FALSE(queue.wait_until_empty(std::chrono::milliseconds(500)));
  EXPECT_TRUE(std::filesystem::exists(recording));

  sign_in("a@example.com");
  // After signing in to acct-a, the job is sent as one report. Its recording and manifest are then
  // deleted.
  ASSERT_TRUE(queue.wait_until_empty(std::chrono::seconds(10)));
  const json reports = peer().reports();
  ASSERT_EQ(reports.size(), 1u) << reports.dump();
  EXPECT_EQ(reports[0]["fields"]["transcript"], "from the last run");
  EXPECT_FALSE(std::filesystem::exists(recording));
  EXPECT_FALSE(std::filesystem::exists(zunt_folder() / "stt_upload_queue" / "job_left.json"));
}

// A reply that is wrong anywhere changes nothing at all.
TEST_F(HubAccountTest, AVerifyReplyThatIsNotWholeChangesNothing) {
  auto& c = start_signed_out();
  // Each body is a 200 reply with a field missing or of the wrong type. The last body is not an
  // object at all.
  const json replies[] = {
      {{"account_id", "acct-x"}, {"user_email", "x@example.com"}},                       // no user
      {{"account_id", "acct-x"}, {"user_id", "user-x"}, {"user_email", 7}},              // not a text
      {{"account_id", "acct-x"}, {"user_id", "user-x"}, {"auth_session_expires_at", "soon"}},
      {{"account_id", "acct-x"}, {"user_id", "user-x"}, {"auth_session_id", 12}},
      json::array(),
  };
  // Each scripted reply must give the same fixed message and leave the license, profile, session
  // and onboarding as they were. The token cache is checked once, after all five replies.
  for (const auto& body : replies) {
    ASSERT_TRUE(peer().script("POST", kVerifyPath, {{"status", 200}, {"body", body.dump()}}));
    const json failed = ask({{"type", "VERIFY_MAGIC_LINK"}, {"payload", {{"token", "code"}}}}, "VERIFY_MAGIC_LINK_ERROR");
    EXPECT_EQ(failed, json({{"message", kInvalidReply}})) << body;
    EXPECT_EQ(setting("license.accountId"), "") << body;
    EXPECT_EQ(setting("profile.email"), "<unset>") << body;
    EXPECT_EQ(setting("auth.sessionId"), "") << body;
    EXPECT_TRUE(c.settings_store.get_bool("onboarding.completed", false)) << body;
  }
  EXPECT_TRUE(c.entitlements_client.get_entitlement_jwt_cached().empty());
}

TEST_F(HubAccountTest, FailuresCarryTheServersWordsOrTheFallback) {
  start_signed_out();
  EXPECT_EQ(ask({{"type", "VERIFY_MAGIC_LINK"}, {"payload", {{"token", "never-issued"}}}}, "VERIFY_MAGIC_LINK_ERROR"),
            json({{"message", "Invalid or expired code"}}));
  EXPECT_EQ(ask({{"type", "VERIFY_MAGIC_LINK"}}, "VERIFY_MAGIC_LINK_ERROR"),
            json({{"message", "Missing account endpoint or sign-in code"}}));
  EXPECT_EQ(ask({{"type", "REQUEST_MAGIC_LINK"}, {"payload", {{"email", 5}}}}, "REQUEST_MAGIC_LINK_ERROR"),
            json({{"message", "Missing account endpoint or email"}}));
  ASSERT_TRUE(peer().script("POST", "/v1/auth/magic-link/request", {{"status", 503}}));
  // The 503 carries no body, so the fallback message is used.
  EXPECT_EQ(ask({{"type", "REQUEST_MAGIC_LINK"}, {"payload", {{"email", "a@example.com"}}}}, "REQUEST_MAGIC_LINK_ERROR"),
            json({{"message", "Failed to continue with your email"}}));
}

TEST_F(HubAccountTest, LogoutClearsTheIdentityAndTokenAndKeepsTheDeviceId) {
  auto& c = start_signed_in(true, {{"license", {{"accountId", "acct-a"}, {"userId", "user-a"}, {"accountName", "A"}}},
                                   {"profile", {{"email", "a@example.com"}}}});
  const json done = ask({{"type", "LOGOUT_DEVICE"}}, "LOGOUT_DEVICE_OK");
  // The reply carries the cleared license, which still holds the device id.
  EXPECT_EQ(done, json({{"message", "Device logged out"},
                        {"license", {{"accountId", ""}, {"accountName", ""}, {"userId", ""}, {"deviceId", "device-1"}}}}));
  const auto requests = peer().requests(kLogoutPath);
  ASSERT_EQ(requests.size(), 1u);
  // The logout is sent with the signed-in token as a Bearer header, and its body names the
  // platform and the device.
  EXPECT_THAT(requests[0]["headers"].value("Authorization", ""), testing::StartsWith("Bearer "));
  EXPECT_EQ(json::parse(requests[0]["body"].get<std::string>()), json({{"platform", "macos"}, {"device_id", "device-1"}}));
  EXPECT_TRUE(c.entitlements_client.get_entitlement_jwt_cached().empty());
  EXPECT_EQ(saved_user_settings()["license"]["accountId"], "");
  EXPECT_EQ(setting("auth.sessionId"), "");
  // Logging out clears the session but keeps the profile's e-mail address.
  EXPECT_EQ(setting("profile.email"), "a@example.com");
}

TEST_F(HubAccountTest, ARefusedLogoutKeepsTheAccount) {
  auto& c = start_signed_in(true, {{"license", {{"accountId", "acct-a"}, {"userId", "user-a"}}}});
  // The server's 500 carries a message. The page hears those words, and the account and the token
  // both stay.
  ASSERT_TRUE(peer().script("POST", kLogoutPath, {{"status", 500}, {"body", R"({"message": "try later"})"}}));
  EXPECT_EQ(ask({{"type", "LOGOUT_DEVICE"}}, "LOGOUT_DEVICE_ERROR"), json({{"message", "try later"}}));
  EXPECT_EQ(setting("license.accountId"), "acct-a");
  EXPECT_FALSE(c.entitlements_client.get_entitlement_jwt_cached().empty());
}

// The sign-in waits at the service; the hotkeys and the other messages do
// not, and the page still hears its answers in the order it asked.
TEST_F(HubAccountTest, AStalledSignInHoldsNeitherTheDictationHotkeyNorLaterMessages) {
  auto& c = start_signed_in(true, {{"hotkeys", {{"voice_to_text", "F1"}}}});
  ASSERT_TRUE(peer().script("POST", kVerifyPath, {{"stall", "before_headers"}, {"status", 400}, {"body", "{}"}}));
  ASSERT_TRUE(settings_page().post({{"type", "VERIFY_MAGIC_LINK"}, {"payload", {{"token", "code"}}}}));
  ASSERT_TRUE(run_until([&] { return !peer().requests(kVerifyPath).empty(); }));

  keyboard().press("F1");
  EXPECT_TRUE(run_until([&] { return c.voice_to_text_feature.is_recording(); }));
  keyboard().release("F1");
  ASSERT_TRUE(settings_page().post({{"type", "TEST_HOTKEY"}}));
  settle();
  // The hotkey test's answer is held back behind the pending verify reply, so the page hears its
  // answers in the order it asked.
  EXPECT_TRUE(settings_page().received("TEST_HOTKEY_RESULT").empty());

  ASSERT_TRUE(peer().release_stalls());
  ASSERT_TRUE(run_until([&] { return !settings_page().received("TEST_HOTKEY_RESULT").empty(); }));
  // The two reply types are collected in the order the page heard them.
  std::vector<std::string> answers;
  for (const auto& type : settings_page().types()) {
    if (type == "VERIFY_MAGIC_LINK_ERROR" || type == "TEST_HOTKEY_RESULT") answers.push_back(type);
  }
  EXPECT_EQ(answers, (std::vector<std::string>{"VERIFY_MAGIC_LINK_ERROR", "TEST_HOTKEY_RESULT"}));
}

}  // namespace
