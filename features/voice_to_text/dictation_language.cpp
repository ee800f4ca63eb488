/*
 * Yields the one entry of behavior.voice_to_text.languages from a snapshot of all settings, or an
 * empty string when any level is missing or has the wrong type.
 */
#include "features/voice_to_text/dictation_language.h"

#include "support/settings_store.h"

namespace zunt::mac::vtt_detail {

std::string extract_single_language(const SettingsStore& settings) {
  const nlohmann::json all = settings.all();
  const auto behavior = all.find("behavior");
  if (behavior == all.end() || !behavior->is_object()) return {};
  const auto dictation = behavior->find("voice_to_text");
  if (dictation == behavior->end() || !dictation->is_object()) return {};
  const auto languages = dictation->find("languages");
  // A list with zero entries or with two or more entries gives empty, just as a missing key does.
  if (languages == dictation->end() || !languages->is_array() || languages->size() != 1) return {};
  const nlohmann::json& only = languages->front();
  return only.is_string() ? only.get<std::string>() : std::string();
}

}  // namespace zunt::mac::vtt_detail
