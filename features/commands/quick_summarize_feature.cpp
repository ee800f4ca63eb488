#include "features/commands/quick_summarize_feature.h"

namespace zunt::mac {

QuickSummarizeFeature::QuickSummarizeFeature(SettingsStore& settings, EntitlementsClient& entitlements,
                                             HttpClient& http, SelectionService& selection,
                                             SmartCommandsFeature& smart_commands,
                                             TextToSpeechFeature& text_to_speech)
    : settings_(settings),
      entitlements_(entitlements),
      http_(http),
      selection_(selection),
      smart_commands_(smart_commands),
      text_to_speech_(text_to_speech) {}

void QuickSummarizeFeature::set_message_callback(FeatureMessageCallback callback) {
  std::lock_guard<std::mutex> guard(mutex_);
  callback_ = std::move(callback);
}

void QuickSummarizeFeature::start() {
  {
    std::lock_guard<std::mutex> guard(mutex_);
    last_start_thread_ = std::this_thread::get_id();
  }
  ++start_calls_;
}

std::thread::id QuickSummarizeFeature::last_start_thread_for_testing() const {
  std::lock_guard<std::mutex> guard(mutex_);
  return last_start_thread_;
}

}  // namespace zunt::mac
