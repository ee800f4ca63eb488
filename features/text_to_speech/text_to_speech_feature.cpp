#include "features/text_to_speech/text_to_speech_feature.h"

#include <algorithm>
#include <cmath>

#include "features/text_to_speech/explain_request.h"

namespace zunt::mac {

TextToSpeechFeature::TextToSpeechFeature(SettingsStore& settings, EntitlementsClient& entitlements, HttpClient& http,
                                         SelectionService& selection)
    : settings_(settings), entitlements_(entitlements), http_(http), selection_(selection) {
  if (!playback_.is_running()) playback_.start();
}

TextToSpeechFeature::~TextToSpeechFeature() {
  cancel();
  playback_.stop();
}

void TextToSpeechFeature::set_message_callback(FeatureMessageCallback callback) {
  std::lock_guard<std::mutex> guard(mutex_);
  callback_ = std::move(callback);
}

void TextToSpeechFeature::set_voice(const std::string& voice) {
  std::lock_guard<std::mutex> guard(mutex_);
  voice_ = voice;
}

void TextToSpeechFeature::set_speed_preset(const std::string& preset) {
  std::lock_guard<std::mutex> guard(mutex_);
  speed_preset_ = preset;
  if (preset == "high_quality" || preset == "natural") {
    speed_ = 0.85f;
  } else if (preset == "fast") {
    speed_ = 1.2f;
  } else {
    speed_ = 1.0f;
  }
}

float TextToSpeechFeature::clamp_speed(float speed) {
  if (std::isnan(speed)) return 1.0f;
  return std::clamp(speed, kMinSpeed, kMaxSpeed);
}

void TextToSpeechFeature::set_tts_speed(float speed) {
  std::lock_guard<std::mutex> guard(mutex_);
  speed_ = clamp_speed(speed);
}

void TextToSpeechFeature::set_streaming_enabled(bool enabled) { streaming_enabled_ = enabled; }

void TextToSpeechFeature::cancel() { playback_.cancel_all(); }

void TextToSpeechFeature::speak_selected_text() { ++speak_calls_; }

void TextToSpeechFeature::summarize_and_speak() { ++explain_calls_; }

std::string TextToSpeechFeature::call_explain_endpoint(const std::string& text, const std::string& mode,
                                                       bool& translation_fallback) {
  return tts_detail::call_explain_endpoint(http_, entitlements_, settings_, text, mode, translation_fallback);
}

namespace {

bool admit(const std::string& text, bool busy) { return !text.empty() && !busy; }

}  // namespace

bool TextToSpeechFeature::speak_text(const std::string& text) {
  if (!admit(text, busy_for_testing_)) return false;
  std::lock_guard<std::mutex> guard(mutex_);
  spoken_.push_back({"speak", text});
  return true;
}

bool TextToSpeechFeature::speak_text_for_onboarding_preview(const std::string& text) {
  if (!admit(text, busy_for_testing_)) return false;
  std::lock_guard<std::mutex> guard(mutex_);
  spoken_.push_back({"preview", text});
  return true;
}

std::vector<TextToSpeechFeature::SpokenText> TextToSpeechFeature::spoken_texts_for_testing() const {
  std::lock_guard<std::mutex> guard(mutex_);
  return spoken_;
}

std::string TextToSpeechFeature::voice() const {
  std::lock_guard<std::mutex> guard(mutex_);
  return voice_;
}

std::string TextToSpeechFeature::speed_preset() const {
  std::lock_guard<std::mutex> guard(mutex_);
  return speed_preset_;
}

float TextToSpeechFeature::speed() const {
  std::lock_guard<std::mutex> guard(mutex_);
  return speed_;
}

}  // namespace zunt::mac
