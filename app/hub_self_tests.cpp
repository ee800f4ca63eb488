// The settings window's self-tests: speech preview, hotkey, microphone,
// connectivity, the onboarding checks, a smart-command trial and the latest
// timings. The checks that wait on the network wait on a registered worker
// (run_hub_request); each check reports its failure inside its result.

#include <chrono>
#include <optional>
#include <string>

#include "app/app_controller.h"
#include "app/hub_backend_call.h"
#include "desktop/app_controller_support.h"
#include "features/text_to_speech/tts_service_requests.h"
#include "os/accessibility.h"
#include "support/text_utils.h"

namespace zunt::mac {
namespace {

using json = nlohmann::json;
namespace acs = app_controller_support;

// Fallback for a missing, non-string or blank text; trimming comes first, so a text of only spaces
// also ends up with this sentence.
constexpr const char* kDefaultPreviewText = "Hello! This is a voice preview from Ondrix.";
// A cap in bytes: a 600-byte text keeps at most 500 bytes, or fewer when byte 500 falls inside a
// multibyte character.
constexpr std::size_t kMaxPreviewBytes = 500;
// Shared by the voices probe and the health probe, so a backend that never answers is reported
// after about three seconds.
constexpr double kCheckTimeoutSeconds = 3.0;

// Every preview answer, success or refusal, goes through this envelope; only success, code and
// message vary, and the other fields are fixed.
json preview_result(bool success, const char* code, const std::string& message) {
  return {{"type", "TEST_TTS_RESULT"},
          {"payload",
           {{"success", success},
            {"message", message},
            {"code", code},
            {"fallbackUsed", false},
            {"engine", "cloud_google"}}}};
}

// The most specific reason comes first. Any status of 1 or more wins even when an error text is
// set, so a 503 gives "Cloud TTS backend returned HTTP 503.". At status 0 the transport error is
// used, and with neither the backend counts as unreachable.
std::string preflight_failure(const HttpResponse& response) {
  if (response.status_code >= 1) return "Cloud TTS backend returned HTTP " + std::to_string(response.status_code) + ".";
  if (!response.error.empty()) return "Cloud TTS preflight failed: " + response.error;
  return "Cloud TTS backend is unreachable.";
}

int64_t elapsed_ms(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - since).count();
}

// Blocking; a worker's.
json connectivity_check(const std::optional<std::string>& base, const HttpClient& http) {
  // Starts as the failure answer, so an absent backend URL returns it with duration 0 and makes no
  // request.
  json result = {{"success", false}, {"message", "All services unreachable"}, {"duration", 0}};
  if (!base) return result;
  const auto began = std::chrono::steady_clock::now();
  const HttpResponse response = http.get(*base + "/health", {}, kCheckTimeoutSeconds);
  // The duration is recorded before the outcome is judged, so failed probes also report how long
  // they waited.
  result["duration"] = elapsed_ms(began);
  const int status = response.status_code;
  // Success is tested first. Otherwise a nonzero status, then a transport error text, replaces the
  // message; with neither, the default "All services unreachable" stays.
  if (is_success(response)) {
    result["success"] = true;
    result["message"] = "Backend reachable (HTTP " + std::to_string(status) + ")";
  } else if (status >= 1) {
    result["message"] = "Backend returned HTTP " + std::to_string(status);
  } else if (!response.error.empty()) {
    result["message"] = "Connection failed: " + response.error;
  }
  return result;
}

// The trial's result from the commands' preview of the sample text, as the
// settings window's smart-command preview shows it.
json trial_result(const json& preview, int64_t duration_ms) {
  const auto success = preview.find("success");
  // Only a JSON true counts; a missing key, the number 1 or the string "true" all make the trial
  // fail.
  const bool succeeded = success != preview.end() && success->is_boolean() && success->get<bool>();
  std::string text = "Smart command executed successfully.";
  if (!succeeded) {
    const auto error = preview.find("errorMessage");
    const bool has_error = error != preview.end() && error->is_string() && !error->get<std::string>().empty();
    text = has_error ? error->get<std::string>() : std::string("Command failed.");
  }
  json result = {{"success", succeeded}, {"message", text}, {"duration", duration_ms}};
  // An empty output is left out rather than sent as "", and model and tokensUsed are copied only
  // when they have the expected JSON type.
  if (const auto output = preview.find("outputText");
      output != preview.end() && output->is_string() && !output->get<std::string>().empty()) {
    result["outputText"] = *output;
  }
  if (const auto model = preview.find("model"); model != preview.end() && model->is_string()) result["model"] = *model;
  if (const auto tokens = preview.find("tokensUsed"); tokens != preview.end() && tokens->is_number_integer()) {
    result["tokensUsed"] = *tokens;
  }
  return result;
}

}  // namespace

// Local refusals are answered at once, in this order: no streaming support in the build, streaming
// off in settings, no TTS base URL; each carries its own code for the page. Otherwise a worker
// probes the voices list and, on success, returns a step that receives the reply slot and starts
// the speech.
void AppController::hub_test_tts(HubMessage& message) {
  std::string text = kDefaultPreviewText;
  if (const json* given = message.field("text"); given != nullptr && given->is_string()) text = given->get<std::string>();
  const json* preview_flag = message.field("onboardingPreview");
  // Only a JSON true selects the onboarding path, and only until onboarding is marked completed;
  // after that, ordinary speech is used.
  const bool onboarding = preview_flag != nullptr && *preview_flag == true &&
                          !settings_store.get_bool("onboarding.completed", false);
  text = acs::trim_copy(text);
  if (text.empty()) text = kDefaultPreviewText;
  // Cut on a character boundary: half a character would make the text
  // unreadable to the synthesis and to the JSON writer.
  text = std::string(support::utf8_prefix(text, kMaxPreviewBytes));

  if (!TextToSpeechFeature::is_grpc_compiled()) {
    reply(message, preview_result(false, "grpc_unavailable",
                                  "Cloud TTS is unavailable in this build (gRPC support was not compiled)."));
    return;
  }
  if (!text_to_speech_feature.streaming_enabled()) {
    reply(message, preview_result(false, "streaming_disabled", "Cloud TTS is disabled in settings."));
    return;
  }
  const std::string base = tts_detail::tts_base_url(entitlements_client);
  if (base.empty()) {
    reply(message, preview_result(false, "backend_unreachable", "TTS backend is not configured."));
    return;
  }
  // The lambda runs after this handler has returned, so the URL, text and flag are captured by
  // value.
  run_hub_request(message, [this, url = base + "/v1/tts/voices", text, onboarding]() -> HubFinish {
    const HttpResponse response = http_client.get(url, {{"Accept", "application/json"}}, kCheckTimeoutSeconds);
    if (!is_success(response)) {
      return reply_when_done(preview_result(false, "backend_unreachable", preflight_failure(response)));
    }
    // On success the worker hands back a step rather than an answer; that step receives the slot
    // and replies once the feature has said whether it admitted the speech.
    return [this, text, onboarding](ReplySlot slot) {
      // A refusal here becomes tts_busy, not backend_unreachable, because the probe above already
      // reached the backend.
      const bool admitted = onboarding ? text_to_speech_feature.speak_text_for_onboarding_preview(text)
                                       : text_to_speech_feature.speak_text(text);
      send_reply(slot, ReplyRoute::sender,
                 admitted ? preview_result(true, "ok_cloud", "Cloud TTS preview started.")
                          : preview_result(false, "tts_busy", "Speech is busy; try the preview again when it ends."));
    };
  });
}

// Reports the first blocking reason in a fixed priority: permission, then the disabled switch,
// then a missing dictation binding; success needs all three to pass.
json AppController::hotkey_check() const {
  const bool trusted = os::accessibility::is_process_trusted(false);
  const bool disabled = settings_store.get_bool("hotkeysDisabled", false);
  const bool bound = !acs::trim_copy(settings_store.get_string("hotkeys.voice_to_text", "")).empty();
  const char* text = !trusted   ? "Accessibility permission not granted. Go to System Settings > Privacy & Security > "
                                  "Accessibility."
                     : disabled ? "Hotkeys are currently disabled in settings."
                     : !bound   ? "No dictation hotkey configured."
                                : "Hotkey subsystem active and ready.";
  // hasBindings and hasVoiceToTextBinding both reflect the dictation binding alone; bindings for
  // other actions are not looked at.
  return {{"success", trusted && !disabled && bound},
          {"message", text},
          {"accessibility", trusted},
          {"hotkeysDisabled", disabled},
          {"hasBindings", bound},
          {"hasVoiceToTextBinding", bound}};
}

void AppController::hub_test_hotkey(HubMessage& message) {
  reply(message, {{"type", "TEST_HOTKEY_RESULT"}, {"payload", hotkey_check()}});
}

void AppController::hub_test_microphone(HubMessage& message) {
  reply(message, {{"type", "TEST_MICROPHONE_RESULT"}, {"payload", acs::build_microphone_test_payload()}});
}

void AppController::hub_test_connectivity(HubMessage& message) {
  run_hub_request(message, [this, base = entitlements_client.get_backend_url()]() -> HubFinish {
    return reply_when_done({{"type", "CONNECTIVITY_RESULT"}, {"payload", connectivity_check(base, http_client)}});
  });
}

// Microphone and hotkey are checked here, before deferring. Only connectivity waits on the
// network, and the worker adds it to its own copy of checks, hence mutable.
void AppController::hub_run_onboarding_checks(HubMessage& message) {
  json checks = {{"microphone", acs::build_microphone_test_payload()}, {"hotkey", hotkey_check()}};
  run_hub_request(message, [this, checks, base = entitlements_client.get_backend_url()]() mutable -> HubFinish {
    checks["connectivity"] = connectivity_check(base, http_client);
    return reply_when_done({{"type", "ONBOARDING_CHECKS_RESULT"}, {"payload", checks}});
  });
}

void AppController::hub_test_smart_command(HubMessage& message) {
  const std::string command = acs::normalize_smart_command_name(message.text("command", "clean"));
  const std::string input = message.text("inputText", "");
  const std::string language = message.text("targetLanguage", "");
  // An empty language becomes nullopt, so the preview gets no target at all rather than an empty
  // code.
  const std::optional<std::string> target = language.empty() ? std::nullopt : std::optional<std::string>(language);
  // An empty sample is refused by the preview without a request: answered
  // at once.
  if (acs::trim_copy(input).empty()) {
    reply(message, {{"type", "TEST_SMART_COMMAND_RESULT"},
                    {"payload", trial_result(smart_commands_feature.preview_command(command, input, target), 0)}});
    return;
  }
  run_hub_request(message, [this, command, input, target]() -> HubFinish {
    // Timing starts inside the worker, so time spent waiting for the worker is not counted.
    const auto began = std::chrono::steady_clock::now();
    const json preview = smart_commands_feature.preview_command(command, input, target);
    return reply_when_done({{"type", "TEST_SMART_COMMAND_RESULT"}, {"payload", trial_result(preview, elapsed_ms(began))}});
  });
}

// The timing fields are read together under latency_mutex so they come back as one set; null means
// no action has been timed yet.
json AppController::latest_timings() const {
  std::lock_guard<std::mutex> guard(latency_mutex);
  if (!latency_valid) return nullptr;
  // Only the whole action is timed; its first steps are not measured apart.
  return {{"hotkeyToSelection", 0},
          {"selectionToRequest", 0},
          {"firstToken", latency_ms},
          {"complete", total_ms},
          {"total", effective_ms}};
}

void AppController::hub_get_timings(HubMessage& message) {
  const json timings = latest_timings();
  // A null becomes an empty object, so the page always receives an object payload.
  reply(message, {{"type", "TIMINGS"}, {"payload", timings.is_null() ? json::object() : timings}});
}

}  // namespace zunt::mac
