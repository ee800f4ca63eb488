// The privacy switch: kept locally at once, told to the account service
// from a worker, answered when the service has answered.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "common/captured_output.h"
#include "tests/app/hub_test.h"
#include "tests/app/signed_in_controller_test.h"

namespace {

using json = nlohmann::json;
using testing::HasSubstr;
using Types = std::vector<std::string>;

// Covers the privacy switch both signed out and signed in. Signed out, the choice is merged into
// the saved privacy object and broadcast. Signed in, it is posted to the privacy path with a
// bearer token, and the reply waits for the service. privacy_message builds the page message, and
// privacy_bodies parses each recorded request body. A failed sync still keeps the local value, and
// a stalled sync holds back only the later replies of the page that sent it.
constexpr const char* kPrivacyPath = "/v1/profile/privacy";

json privacy_message(bool no_storage) {
  return {{"type", "SET_PRIVACY_SETTINGS"}, {"payload", {{"noStorage", no_storage}}}};
}

class HubPrivacySignedOutTest : public ondrix::test::HubTest {};

TEST_F(HubPrivacySignedOutTest, SignedOutTheSettingIsSavedAndNothingIsSent) {
  write_user_settings({{"privacy", {{"keepHistory", true}}}});
  start();
  ASSERT_TRUE(settings_page().post(privacy_message(true)));
  ASSERT_TRUE(run_until([&] { return !overlay_heard("SET_PRIVACY_SETTINGS_OK").empty(); }));
  // The new key joins the saved keepHistory instead of replacing the privacy object.
  EXPECT_EQ(broadcast_payload("SET_PRIVACY_SETTINGS_OK"),
            json({{"privacy", {{"keepHistory", true}, {"noStorage", true}}}}));
  EXPECT_EQ(saved("/privacy/noStorage"), true);
}

class HubPrivacyTest : public ondrix::test::SignedInControllerTest {
 protected:
  std::vector<json> privacy_bodies() {
    std::vector<json> bodies;
    // A request without a body parses as null and so shows up as a mismatch in the compared list.
    for (const auto& request : peer().requests(kPrivacyPath)) bodies.push_back(json::parse(request.value("body", "null")));
    return bodies;
  }
  bool wait_for_reply(const std::string& type, std::size_t count = 1) { return wait_for_both(type, count); }
};

TEST_F(HubPrivacyTest, TheServiceHearsTheChoiceWithTheAccountToken) {
  start_signed_in();
  ASSERT_TRUE(settings_page().post(privacy_message(true)));
  ASSERT_TRUE(wait_for_reply("SET_PRIVACY_SETTINGS_OK"));
  EXPECT_EQ(settings_page().payloads("SET_PRIVACY_SETTINGS_OK")[0], json({{"privacy", {{"noStorage", true}}}}));
  const auto requests = peer().requests(kPrivacyPath);
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0]["method"], "POST");
  // Only the scheme prefix is checked, not the token value.
  EXPECT_THAT(requests[0]["headers"].value("Authorization", ""), testing::StartsWith("Bearer "));
  const std::vector<json> bodies = {{{"no_storage", true}}};
  EXPECT_EQ(privacy_bodies(), bodies);
}

TEST_F(HubPrivacyTest, AFailedSyncIsTheErrorReplyAndTheLocalSettingStays) {
  start_signed_in();
  ASSERT_TRUE(peer().script("POST", kPrivacyPath, {{"status", 500}}));
  // Output capture starts before the post, so the failure line logged while the sync runs is
  // included.
  ondrix::test::CapturedOutput captured;
  ASSERT_TRUE(settings_page().post(privacy_message(true)));
  ASSERT_TRUE(wait_for_reply("SET_PRIVACY_SETTINGS_ERROR"));
  EXPECT_THAT(captured.stop(), HasSubstr("[AppController] Privacy sync failed (HTTP 500)\n"));
  EXPECT_EQ(settings_page().payloads("SET_PRIVACY_SETTINGS_ERROR")[0],
            json({{"message", "Privacy sync failed (HTTP 500)"}, {"privacy", {{"noStorage", true}}}}));
  EXPECT_TRUE(settings_page().received("SET_PRIVACY_SETTINGS_OK").empty());
  // Despite the error reply, the value is both in the store and written to the user file.
  EXPECT_TRUE(controller().settings_store.get_bool("privacy.noStorage", false));
  const json saved = json::parse(ondrix::test::read_text(user_file()));
  EXPECT_EQ(saved["privacy"]["noStorage"], true);
}

// While the service keeps the sync waiting, hotkeys and both pages are
// served; the sending page still hears its answers in the order of its
// messages.
TEST_F(HubPrivacyTest, AWaitingSyncHoldsNothingButTheLaterAnswersOfItsPage) {
  auto& c = start_signed_in(true, {{"hotkeys", {{"speak", "F4"}}}});
  ASSERT_TRUE(peer().script("POST", kPrivacyPath, {{"stall", "before_headers"}, {"status", 200}, {"body", "{}"}}));
  ASSERT_TRUE(settings_page().post(privacy_message(true)));
  // Waits until the peer holds the request, so the sync is surely stalled before the other
  // messages are sent.
  ASSERT_TRUE(run_until([&] { return !peer().requests(kPrivacyPath).empty(); }));

  keyboard().tap("F4");
  settle();
  EXPECT_EQ(speech_outcomes(), 1u);
  settings_page().send({{"type", "SET_PAUSED"}, {"payload", {{"paused", true}}}});
  EXPECT_TRUE(c.runtime_paused);
  // The pause takes effect at once and its STATUS is sent, but SET_PAUSED_OK is held behind the
  // pending privacy reply.
  EXPECT_EQ(replies_of(settings_page()), Types{"STATUS"});
  // The overlay page is not held back: its reply arrives while the settings page's sync is still
  // waiting.
  EXPECT_EQ(overlay_page().send({{"type", "CANCEL_HOTKEY_CAPTURE"}}).size(), 1u);

  ASSERT_TRUE(peer().release_stalls());
  ASSERT_TRUE(wait_for_reply("SET_PAUSED_OK"));
  // Once the stall is released, the held replies arrive in the order of the page's messages.
  EXPECT_EQ(replies_of(settings_page()), (Types{"STATUS", "SET_PRIVACY_SETTINGS_OK", "SET_PAUSED_OK"}));
}

}  // namespace
