// The backend messages: the synthesis voices, the voice messages, feedback,
// notification acknowledgements and outside links. Every request waits on
// a registered worker (run_hub_request).

#include <string>

#include "app/app_controller.h"
#include "app/backend_error_text.h"
#include "app/hub_backend_call.h"
#include "desktop/app_controller_support.h"
#include "features/text_to_speech/tts_service_requests.h"
#include "os/json_intake.h"
#include "os/workspace.h"

namespace zunt::mac {
namespace {

using json = nlohmann::json;
namespace acs = app_controller_support;

// This is the timeout for the two list requests below.
constexpr double kListTimeoutSeconds = 10.0;

// Only status 200 counts as success, not every 2xx. A 204, for example, gives "Failed to load
// voices (204)". The body must be an object with a `voices` array, which is passed through as it
// is.
json voices_result(const HttpResponse& response) {
  auto failure = [](const std::string& text) { return json{{"success", false}, {"error", text}}; };
  if (response.status_code != 200) {
    return failure("Failed to load voices (" + std::to_string(response.status_code) + ")");
  }
  const auto intake = os::parse_untrusted_json(response.body);
  if (!intake.ok() || !intake.value.is_object()) return failure("Invalid response from TTS backend");
  const auto voices = intake.value.find("voices");
  if (voices == intake.value.end() || !voices->is_array()) return failure("Invalid response from TTS backend");
  return {{"success", true}, {"voices", *voices}};
}

// Always returns a `messages` array, empty on any failure, and adds `error` when something went
// wrong. Both a bare array and an object with a `messages` array are accepted.
json voice_messages_list(const HttpResponse& response) {
  json payload = {{"messages", json::array()}};
  if (response.status_code != 200) {
    payload["error"] = error_text_from_response(
        response, "Failed to load voice messages (" + std::to_string(response.status_code) + ")");
    return payload;
  }
  const auto intake = os::parse_untrusted_json(response.body);
  if (!intake.ok()) {
    payload["error"] = "Invalid server response";
  } else if (intake.value.is_array()) {
    payload["messages"] = intake.value;
  } else if (const json* messages = intake.value.is_object() && intake.value.contains("messages")
                                        ? &intake.value["messages"]
                                        : nullptr;
             messages != nullptr && messages->is_array()) {
    payload["messages"] = *messages;
  } else {
    payload["error"] = "Unexpected response from server";
  }
  return payload;
}

}  // namespace

// With no TTS base URL, the answer goes out at once and no worker is started.
void AppController::hub_get_tts_voices(HubMessage& message) {
  const std::string base = tts_detail::tts_base_url(entitlements_client);
  if (base.empty()) {
    reply(message, {{"type", "TTS_VOICES_RESULT"},
                    {"payload", {{"success", false}, {"error", "TTS backend is not configured"}}}});
    return;
  }
  run_hub_request(message, [this, url = base + "/v1/tts/voices"]() -> HubFinish {
    const HttpResponse response = http_client.get(url, {{"Accept", "application/json"}}, kListTimeoutSeconds);
    json answer = {{"type", "TTS_VOICES_RESULT"}, {"payload", voices_result(response)}};
    return reply_when_done(answer);
  });
}

void AppController::hub_get_voice_messages(HubMessage& message) {
  // A missing accounts URL becomes an empty string and gets the not-configured answer.
  const std::string base = trimmed_base(entitlements_client.get_accounts_url().value_or(""));
  if (base.empty()) {
    reply(message, {{"type", "VOICE_MESSAGES_LIST"},
                    {"payload", {{"messages", json::array()}, {"error", "Accounts backend not configured"}}}});
    return;
  }
  run_hub_request(message, [this, url = base + "/v1/voice/messages?limit=100"]() -> HubFinish {
    json payload;
    const std::string token = entitlements_client.get_entitlement_jwt();
    if (token.empty()) {
      payload = {{"messages", json::array()}, {"error", "Authentication required"}};
    } else {
      HttpClient::Headers headers{{"Accept", "application/json"}, {"Authorization", "Bearer " + token}};
      HttpResponse response = http_client.get(url, headers, kListTimeoutSeconds);
      // On a 401 the token is fetched again once, stored and the request retried once. If no fresh
      // token comes back, the 401 response itself is turned into the error.
      if (response.status_code == 401) {
        if (const auto fresh = entitlements_client.fetch_entitlement_jwt(); fresh && !fresh->empty()) {
          entitlements_client.set_entitlement_jwt(*fresh);
          headers["Authorization"] = "Bearer " + *fresh;
          response = http_client.get(url, headers, kListTimeoutSeconds);
        }
      }
      payload = voice_messages_list(response);
    }
    json answer = {{"type", "VOICE_MESSAGES_LIST"}, {"payload", std::move(payload)}};
    return reply_when_done(answer);
  });
}

// A missing id is passed on as an empty string, and this handler sends no reply.
void AppController::hub_ack_notification(HubMessage& message) { ack_notification(message.text("id", "")); }

void AppController::hub_open_external_url(HubMessage& message) {
  auto failure = [&](const char* text) { reply(message, hub_error("OPEN_EXTERNAL_URL_ERROR", text)); };
  // Each check answers with OPEN_EXTERNAL_URL_ERROR and stops. The order is: payload, then a
  // string url, then the allow-list, then the open itself. This all runs on the calling thread,
  // with no worker.
  if (!message.payload.is_object()) return failure("Missing payload");
  const json* url = message.field("url");
  if (url == nullptr || !url->is_string()) return failure("Missing url");
  const std::string text = url->get<std::string>();
  // Loopback look-alikes (localhost.example, localhost@example) are
  // someone else's hosts and stay blocked.
  if (!acs::is_allowed_external_url(text)) return failure("Blocked external URL");
  if (!os::workspace::open_url(text)) return failure("Failed to open URL");
  reply(message, {{"type", "OPEN_EXTERNAL_URL_OK"}, {"payload", {{"url", text}}}});
}

void AppController::hub_submit_feedback(HubMessage& message) {
  const std::string text = message.text("message", "");
  if (text.empty()) {
    reply(message, hub_error("SUBMIT_FEEDBACK_ERROR", "Feedback message is required"));
    return;
  }
  const auto base = entitlements_client.get_accounts_url();
  if (!base) {
    reply(message, hub_error("SUBMIT_FEEDBACK_ERROR", "No accounts endpoint configured"));
    return;
  }
  // The category falls back to "general" only when the key is absent.
  const std::string category = message.has("category") ? message.text("category", "") : "general";
  const json* given_context = message.field("context");
  // A context object from the page is copied, and device_id and platform then overwrite any
  // members of the same names. The device id is read, not created, so it is empty when none was
  // ever made.
  json context = given_context != nullptr && given_context->is_object() ? *given_context : json::object();
  context["device_id"] = settings_store.get_string("license.deviceId", "");
  context["platform"] = "macOS";
  const std::string body = json{{"message", text}, {"category", category}, {"context", context}}.dump();
  run_hub_request(message, [this, url = *base + "/v1/feedback", body]() -> HubFinish {
    HttpClient::Headers headers = kJsonHeaders;
    // Feedback goes without an account too.
    if (const std::string token = entitlements_client.get_entitlement_jwt(); !token.empty()) {
      headers["Authorization"] = "Bearer " + token;
    }
    // Any success status counts; the reply body is ignored.
    const bool sent = is_success(http_client.post(url, body, headers));
    json answer = sent ? json{{"type", "SUBMIT_FEEDBACK_OK"}, {"payload", {{"message", "Feedback submitted successfully"}}}}
                       : hub_error("SUBMIT_FEEDBACK_ERROR", "Failed to submit feedback");
    return reply_when_done(answer);
  });
}

}  // namespace zunt::mac
