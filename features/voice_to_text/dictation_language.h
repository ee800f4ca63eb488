#pragma once
// The language a dictation is transcribed in.

#include <string>

namespace zunt::mac {
class SettingsStore;
}

namespace zunt::mac::vtt_detail {

// The one entry of behavior.voice_to_text.languages when the setting holds
// exactly one string; empty (detect the language) in every other case.
std::string extract_single_language(const SettingsStore& settings);

}  // namespace zunt::mac::vtt_detail
