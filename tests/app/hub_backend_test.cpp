// The backend messages against the stand-in: voices, voice messages,
// feedback and outside links.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>

#include "tests/app/signed_in_controller_test.h"

namespace {

using json = nlohmann::json;

// Drives the signed-in settings page's backend messages against a scripted HTTP peer and checks
// both the replies and what the peer recorded. The ask helper posts a message, waits for one more
// reply of the given type and returns the newest payload, so a test can repeat a request after
// rescripting the peer in between. Each test starts a signed-in controller first, and most checks
// compare whole reply objects, so an extra or missing key fails them.
class HubBackendTest : public ondrix::test::SignedInControllerTest {
 protected:
  // Counts the replies of reply_type before posting, so an earlier reply of the same type cannot
  // end the wait; on a timeout the expectations fail and an empty json is returned instead of a
  // stale payload.
  json ask(const json& message, const std::string& reply_type) {
    const std::size_t before = settings_page().received(reply_type).size();
    EXPECT_TRUE(settings_page().post(message));
    EXPECT_TRUE(run_until([&] { return settings_page().received(reply_type).size() > before; })) << reply_type;
    const auto payloads = settings_page().payloads(reply_type);
    return payloads.size() > before ? payloads.back() : json();
  }
};

TEST_F(HubBackendTest, VoicesAndVoiceMessagesComeFromTheService) {
  ::setenv("TTS_SERVICE_URL", (peer().base_url() + "///").c_str(), 1);
  start_signed_in(true);
  const json voices = ask({{"type", "GET_TTS_VOICES"}}, "TTS_VOICES_RESULT");
  EXPECT_EQ(voices["success"], true);
  EXPECT_FALSE(voices["voices"].empty());
  EXPECT_EQ(peer().requests("/v1/tts/voices").back()["path"], "/v1/tts/voices");
  // A voices field that is an object rather than a list counts as an invalid response: success
  // false with a fixed error text.
  ASSERT_TRUE(peer().script("GET", "/v1/tts/voices", {{"status", 200}, {"body", R"({"voices": {}})"}}));
  EXPECT_EQ(ask({{"type", "GET_TTS_VOICES"}}, "TTS_VOICES_RESULT"),
            json({{"success", false}, {"error", "Invalid response from TTS backend"}}));
  ::unsetenv("TTS_SERVICE_URL");

  const json messages = json::array({{{"id", "m1"}, {"text", "hello"}}});
  ASSERT_TRUE(peer().set_voice_messages(messages));
  EXPECT_EQ(ask({{"type", "GET_VOICE_MESSAGES"}}, "VOICE_MESSAGES_LIST"), json({{"messages", messages}}));
  // The recorded path is compared whole, so the limit of 100 in the query string is part of the
  // check.
  EXPECT_EQ(peer().requests("/v1/voice/messages").back()["path"], "/v1/voice/messages?limit=100");

  // Refused twice: the second answer's words.
  ASSERT_TRUE(peer().script("GET", "/v1/voice/messages", json::array({{{"status", 401}, {"body", R"({"detail": "first"})"}},
                                                                       {{"status", 401}, {"body", R"({"detail": "second"})"}}})));
  // With two scripted 401 answers the list comes back empty and the error is the detail of the
  // second, so the request is made a second time and the first detail is dropped.
  EXPECT_EQ(ask({{"type", "GET_VOICE_MESSAGES"}}, "VOICE_MESSAGES_LIST"),
            json({{"messages", json::array()}, {"error", "second"}}));
  // An empty array body is a success, and the reply then carries no error key at all.
  ASSERT_TRUE(peer().script("GET", "/v1/voice/messages", {{"status", 200}, {"body", "[]"}}));
  EXPECT_EQ(ask({{"type", "GET_VOICE_MESSAGES"}}, "VOICE_MESSAGES_LIST"), json({{"messages", json::array()}}));
}

TEST_F(HubBackendTest, FeedbackCarriesTheContextAndTheDevice) {
  start_signed_in(true);
  // The numeric category 3 is sent as an empty string, and the page's context keeps its own keys
  // while device_id and platform are added to it.
  EXPECT_EQ(ask({{"type", "SUBMIT_FEEDBACK"}, {"payload", {{"message", "works"}, {"category", 3}, {"context", {{"page", "about"}}}}}},
                "SUBMIT_FEEDBACK_OK"),
            json({{"message", "Feedback submitted successfully"}}));
  const auto requests = peer().requests("/v1/feedback");
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(json::parse(requests[0]["body"].get<std::string>()),
            json({{"message", "works"}, {"category", ""},
                  {"context", {{"page", "about"}, {"device_id", "device-1"}, {"platform", "macOS"}}}}));
  // A message with no payload at all is refused with the required-message error.
  EXPECT_EQ(ask({{"type", "SUBMIT_FEEDBACK"}}, "SUBMIT_FEEDBACK_ERROR"), json({{"message", "Feedback message is required"}}));
  // A 502 with no body maps to the generic failure text.
  ASSERT_TRUE(peer().script("POST", "/v1/feedback", {{"status", 502}}));
  EXPECT_EQ(ask({{"type", "SUBMIT_FEEDBACK"}, {"payload", {{"message", "x"}}}}, "SUBMIT_FEEDBACK_ERROR"),
            json({{"message", "Failed to submit feedback"}}));
}

TEST_F(HubBackendTest, OutsideLinksOpenOnlyForAllowedAddresses) {
  start_signed_in(true);
  const std::pair<const char*, bool> cases[] = {
      {"https://example.com/help", true},
      {"http://localhost:8080/callback?x=1", true},
      {"http://127.0.0.1/", true},
      {"http://localhost.example.com/", false},
      {"http://localhost@example.com/", false},
      {"http://127.0.0.1.example.com/", false},
      {"HTTPS://example.com/", false},
      {"http://example.com/", false},
      {"file:///etc/passwd", false},
      {"mailto:someone@example.com", false},
  };
  for (const auto& [url, allowed] : cases) {
    // send returns the replies this one message produced, so exactly one is expected whether the
    // URL opens or is blocked.
    const auto answer = settings_page().send({{"type", "OPEN_EXTERNAL_URL"}, {"payload", {{"url", url}}}});
    ASSERT_EQ(answer.size(), 1u) << url;
    if (allowed) {
      EXPECT_EQ(answer[0], json({{"type", "OPEN_EXTERNAL_URL_OK"}, {"payload", {{"url", url}}}}));
    } else {
      EXPECT_EQ(answer[0]["payload"]["message"], "Blocked external URL") << url;
    }
  }
  // An absent payload, or one that is not an object, gives Missing payload; an object without a
  // string url gives Missing url.
  const std::pair<json, const char*> refusals[] = {
      {{{"type", "OPEN_EXTERNAL_URL"}}, "Missing payload"},
      {{{"type", "OPEN_EXTERNAL_URL"}, {"payload", 5}}, "Missing payload"},
      {{{"type", "OPEN_EXTERNAL_URL"}, {"payload", json::object()}}, "Missing url"},
      {{{"type", "OPEN_EXTERNAL_URL"}, {"payload", {{"url", 1}}}}, "Missing url"},
  };
  for (const auto& [message, refusal] : refusals) {
    const auto answer = settings_page().send(message);
    ASSERT_EQ(answer.size(), 1u) << message;
    EXPECT_EQ(answer[0]["payload"]["message"], refusal) << message;
  }
}

}  // namespace
