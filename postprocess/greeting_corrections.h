#pragma once
// Self-corrections after a greeting in dictated notes: "Hi John, no wait,
// Jane." becomes "Hi Jane," and "Hey Tom, who am I talking to? Sam." becomes
// "Hey Sam,"; a filler after the name ("Hi John, sorry, ...") goes.

#include <string>

namespace zunt::sanitize_detail {

// The replacement name must be written as a name is, capitalised and not the
// pronoun "I": "Hi John, no problem with the notes" stays as it is.
std::string apply_greeting_corrections(const std::string& text);

}  // namespace zunt::sanitize_detail
