#include "features/voice_to_text/voice_to_text_feature.h"

namespace zunt::mac {

VoiceToTextFeature::VoiceToTextFeature(SettingsStore& settings, EntitlementsClient& entitlements, HttpClient& http,
                                       SelectionService& selection)
    : settings_(settings), entitlements_(entitlements), http_(http), selection_(selection) {}

void VoiceToTextFeature::set_message_callback(FeatureMessageCallback callback) {
  std::lock_guard<std::mutex> guard(callback_mutex_);
  callback_ = std::move(callback);
}

bool VoiceToTextFeature::start() {
  {
    std::lock_guard<std::mutex> guard(placeholder_mutex_);
    ++calls_.start;
  }
  // A running unlimited recording is ended by a start.
  if (is_recording() && unlimited_) return stop_recording();
  return start_recording(false);
}

bool VoiceToTextFeature::toggle() {
  {
    std::lock_guard<std::mutex> guard(placeholder_mutex_);
    ++calls_.toggle;
  }
  return is_recording() ? stop_recording() : start_recording(false);
}

bool VoiceToTextFeature::toggle_unlimited() {
  {
    std::lock_guard<std::mutex> guard(placeholder_mutex_);
    ++calls_.toggle_unlimited;
  }
  return is_recording() ? stop_recording() : start_recording(true);
}

bool VoiceToTextFeature::stop() {
  {
    std::lock_guard<std::mutex> guard(placeholder_mutex_);
    ++calls_.stop;
  }
  return stop_recording();
}

bool VoiceToTextFeature::start_recording(bool unlimited) {
  if (is_recording()) return false;  // a recording is already running
  std::function<bool()> answer;
  {
    std::lock_guard<std::mutex> guard(placeholder_mutex_);
    answer = start_answer_;
  }
  if (!answer || !answer()) return false;
  unlimited_ = unlimited;
  recording_ = true;
  return true;
}

bool VoiceToTextFeature::stop_recording() {
  unlimited_ = false;
  return recording_.exchange(false);
}

VoiceToTextFeature::CallsForTesting VoiceToTextFeature::calls_for_testing() const {
  std::lock_guard<std::mutex> guard(placeholder_mutex_);
  return calls_;
}

void VoiceToTextFeature::set_start_answer_for_testing(std::function<bool()> answer) {
  std::lock_guard<std::mutex> guard(placeholder_mutex_);
  start_answer_ = std::move(answer);
}

void VoiceToTextFeature::reload_history() {}

}  // namespace zunt::mac
