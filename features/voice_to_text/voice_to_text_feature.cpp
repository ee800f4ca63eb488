#include "features/voice_to_text/voice_to_text_feature.h"

namespace zunt::mac {

VoiceToTextFeature::VoiceToTextFeature(SettingsStore& settings, EntitlementsClient& entitlements, HttpClient& http,
                                       SelectionService& selection)
    : settings_(settings), entitlements_(entitlements), http_(http), selection_(selection) {}

void VoiceToTextFeature::set_message_callback(FeatureMessageCallback callback) {
  std::lock_guard<std::mutex> guard(callback_mutex_);
  callback_ = std::move(callback);
}

bool VoiceToTextFeature::start() { return false; }

bool VoiceToTextFeature::toggle() { return is_recording() ? stop() : start(); }

bool VoiceToTextFeature::toggle_unlimited() { return is_recording() ? stop() : false; }

bool VoiceToTextFeature::stop() { return recording_.exchange(false); }

void VoiceToTextFeature::reload_history() {}

}  // namespace zunt::mac
