#pragma once
// The user's profile values that snippet outputs may quote.

#include <string>

namespace zunt::snippet_expansion {

struct SnippetUserProfile {
  std::string first_name;
  std::string last_name;
  std::string email;
  std::string phone;
  std::string website_url;
};

// `output` with each placeholder "{{name}}" (blanks allowed inside the
// braces; names case-sensitive) replaced by its trimmed profile value:
// firstName, lastName, fullName (the two names with one blank between, or
// whichever is set), email, phone, websiteUrl. Other placeholders stay as
// written, and inserted values are not searched again. Linear in the output.
std::string fill_profile_placeholders(const std::string& output, const SnippetUserProfile& profile);

}  // namespace zunt::snippet_expansion
