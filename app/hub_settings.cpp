// Speech, behaviour, overlay and backend settings messages: each stores its
// keys, saves once, applies the change to the component that uses it and
// tells both views.

#include <string>

#include "app/app_controller.h"
#include "app/known_names.h"
#include "support/service_url.h"

namespace zunt::mac {
namespace {

using json = nlohmann::json;

// The `name` member of the merged settings object, or {} when there is none.
json settings_section(const SettingsStore& settings, const char* name) {
  // Copies the whole tree to read one section; a tree that is not an object is treated the same as
  // a missing section.
  const json tree = settings.all();
  if (tree.is_object()) {
    const auto it = tree.find(name);
    if (it != tree.end()) return *it;
  }
  return json::object();
}

}  // namespace

// The preset text is stored and applied as given, with no check against known preset names.
void AppController::hub_set_speed_preset(HubMessage& message) {
  const std::string preset = message.text("preset", "standard");
  settings_store.set("speedPreset", preset);
  settings_store.save();
  text_to_speech_feature.set_speed_preset(preset);
  reply_to_both(message, {{"type", "SET_SPEED_OK"}, {"payload", {{"preset", preset}}}});
}

void AppController::hub_set_tts_speed(HubMessage& message) {
  // Stored as it is spoken: the synthesis service refuses rates beyond its
  // range, so a stored rate outside it would fail every later utterance.
  const float speed = TextToSpeechFeature::clamp_speed(static_cast<float>(message.number("speed", 1.0)));
  // The clamped value, not the requested one, is applied, stored and echoed, so the page shows the
  // rate that speech actually uses.
  text_to_speech_feature.set_tts_speed(speed);
  settings_store.set("ttsSpeed", static_cast<double>(speed));
  settings_store.save();
  reply_to_both(message, {{"type", "SET_TTS_SPEED_OK"}, {"payload", {{"speed", static_cast<double>(speed)}}}});
}

void AppController::hub_set_streaming_tts(HubMessage& message) {
  // An absent enabled field means on, through the default of true.
  const bool enabled = message.flag("enabled", true);
  text_to_speech_feature.set_streaming_enabled(enabled);
  settings_store.set("streamingTts", enabled);
  settings_store.save();
  reply_to_both(message, {{"type", "SET_STREAMING_TTS_OK"}, {"payload", {{"enabled", enabled}}}});
}

void AppController::hub_set_behavior(HubMessage& message) {
  const std::string feature = message.text("feature", "");
  const json* settings = message.field("settings");
  // The name is checked before it is spliced into "behavior.<feature>". An unknown feature, or
  // settings that are not an object, stores nothing and answers ERROR to both views.
  if (!is_behavior_feature(feature) || settings == nullptr || !settings->is_object()) {
    reply_to_both(message, {{"type", "ERROR"}, {"payload", {{"message", "Invalid behavior payload"}}}});
    return;
  }
  // One level deep: a member named in `settings` replaces the stored one
  // whole, the others stay.
  json merged = json::object();
  // For example, stored {"a":1,"b":{"x":1}} and given {"b":{"y":2}} give {"a":1,"b":{"y":2}}; a
  // stored value that is not an object is dropped.
  const json behavior = settings_section(settings_store, "behavior");
  if (behavior.is_object()) {
    const auto stored = behavior.find(feature);
    if (stored != behavior.end() && stored->is_object()) merged = *stored;
  }
  for (const auto& [key, value] : settings->items()) merged[key] = value;
  settings_store.set_json("behavior." + feature, merged);
  settings_store.save();
  // Hotkey mode is resynced only for voice_to_text, and after the save, so it reads the new
  // values.
  if (feature == "voice_to_text") sync_voice_to_text_hotkey_mode();
  reply_to_both(message, {{"type", "SET_BEHAVIOR_OK"}, {"payload", {{"feature", feature}}}});
  // The select_command behaviour feeds the overlay's action list, so the overlay receives a
  // freshly merged list after the OK.
  if (feature == "select_command") {
    reply_to_overlay(message,
                     {{"type", "OVERLAY_ENABLED_ACTIONS"}, {"payload", {{"actions", get_merged_overlay_actions()}}}});
  }
}

void AppController::hub_set_voice(HubMessage& message) {
  const std::string voice = message.text("voice", "");
  // An empty voice stores nothing but still answers OK; otherwise both voice keys are set
  // together, so they hold the same value after this call.
  if (!voice.empty()) {
    text_to_speech_feature.set_voice(voice);
    settings_store.set("playbackVoice", voice);
    settings_store.set("ttsVoice", voice);
    settings_store.save();
  }
  // The reply echoes the request type, so SET_TTS_VOICE is answered with SET_TTS_VOICE_OK.
  reply_to_both(message, {{"type", message.type + "_OK"}, {"payload", {{"voice", voice}}}});
}

void AppController::hub_set_enabled_actions(HubMessage& message) {
  const json* given = message.field("actions");
  // A missing or non-array actions field clears the stored list to an empty array.
  const json actions = given != nullptr && given->is_array() ? *given : json::array();
  settings_store.set_json("enabledActions", actions);
  settings_store.save();
  // The overlay gets the merged list before both views get the OK.
  reply_to_overlay(message,
                   {{"type", "OVERLAY_ENABLED_ACTIONS"}, {"payload", {{"actions", get_merged_overlay_actions()}}}});
  reply_to_both(message, {{"type", "SET_ENABLED_ACTIONS_OK"}, {"payload", {{"actions", actions}}}});
}

void AppController::hub_set_overlay_settings(HubMessage& message) {
  // Starts from the stored flag, so a message without enabled still reapplies the current
  // visibility below.
  bool show = settings_store.get_bool("overlay.enabled", true);
  if (message.has("enabled")) {
    show = message.flag("enabled", true);
    settings_store.set("overlay.enabled", show);
  }
  if (message.has("showTranscript")) settings_store.set("overlay.showTranscript", message.flag("showTranscript", true));
  if (message.has("showWpm")) settings_store.set("overlay.showWpm", message.flag("showWpm", false));
  if (const json* position = message.field("position"); position != nullptr && position->is_string()) {
    settings_store.set("overlay.position", position->get<std::string>());
    reposition_overlay();
  }
  if (message.has("soundEnabled")) settings_store.set("overlay.soundEnabled", message.flag("soundEnabled", true));
  // One save covers every key written above.
  settings_store.save();
  if (show) {
    overlay_webview.show();
    refresh_overlay_editability_async(true, false, false, false);
  } else {
    overlay_webview.hide();
    // Cleared on hide, so a hidden overlay is not recorded as expanded.
    overlay_expanded = false;
  }
  reply_to_both(message, {{"type", "SET_OVERLAY_OK"}});
}

void AppController::hub_set_backend_settings(HubMessage& message) {
  static constexpr std::pair<const char*, const char*> kUrls[] = {
      {"url", "backend.url"},
      {"accountsUrl", "backend.accountsUrl"},
      {"commandsUrl", "backend.commandsUrl"},
      {"ttsUrl", "backend.ttsUrl"},
  };
  // The account token goes to these addresses: nothing in the clear except
  // to this machine. The empty text stays allowed; it means the default.
  for (const auto& [field, key] : kUrls) {
    const json* url = message.field(field);
    if (url == nullptr || !url->is_string()) continue;
    const std::string text = url->get<std::string>();
    // This first pass only validates: the first bad field, in table order, aborts with nothing
    // written, and an empty text skips the check.
    if (!text.empty() && !support::is_https_or_loopback_http_url(text)) {
      reply_to_both(message,
                    {{"type", "SET_BACKEND_SETTINGS_ERROR"},
                     {"payload",
                      {{"field", field},
                       {"message", std::string(field) + " must be an https URL (plain http only to this machine)"}}}});
      return;
    }
  }
  // Reached only when every field passed, so a bad ttsUrl also keeps a valid url from being
  // written.
  for (const auto& [field, key] : kUrls) {
    const json* url = message.field(field);
    if (url != nullptr && url->is_string()) settings_store.set(key, url->get<std::string>());
  }
  if (message.has("enabled")) settings_store.set("backend.enabled", message.flag("enabled", true));
  settings_store.save();
  // The OK carries the backend section as it is now stored, sent after the full settings push.
  send_all_settings();
  reply_to_both(message,
                {{"type", "SET_BACKEND_SETTINGS_OK"}, {"payload", {{"backend", settings_section(settings_store, "backend")}}}});
}

}  // namespace zunt::mac
