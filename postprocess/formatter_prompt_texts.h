#pragma once
// The ten constant texts of the formatter prompts, one file each; see
// formatter_prompts.h for how they are put together.

#include <string_view>

namespace zunt::prompt_texts {

extern const std::string_view kEmail;
extern const std::string_view kChat;
extern const std::string_view kCode;
extern const std::string_view kNotes;
extern const std::string_view kSocial;
extern const std::string_view kDocument;
extern const std::string_view kExtra;

// The overrides are a head of their own, the style's rules, then one block
// shared by all three (kSelfCorrectionBlock).
extern const std::string_view kPolishedRules;
extern const std::string_view kCasualRules;
extern const std::string_view kVeryCasualRules;
extern const std::string_view kSelfCorrectionBlock;

}  // namespace zunt::prompt_texts
