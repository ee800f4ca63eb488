/*
 * Replaces "{{name}}" placeholders in a snippet's output with the user's profile values. resolve
 * trims each value once and builds the full name. value_for maps a placeholder name to one of
 * those strings. fill_profile_placeholders scans the output from left to right and copies the
 * unchanged text in runs between the placeholders it replaces.
 */
#include "postprocess/snippet_profile.h"

#include <string_view>

#include "support/text_utils.h"

namespace zunt::snippet_expansion {
namespace {

struct ProfileValues {
  std::string first_name, last_name, full_name, email, phone, website_url;
};

ProfileValues resolve(const SnippetUserProfile& profile) {
  ProfileValues values;
  values.first_name = support::trim_ascii_space(profile.first_name);
  values.last_name = support::trim_ascii_space(profile.last_name);
  // The join is trimmed as a whole, so a first name "Ann" with an empty last name gives "Ann", and
  // two empty names give "".
  values.full_name = support::trim_ascii_space(values.first_name + " " + values.last_name);
  values.email = support::trim_ascii_space(profile.email);
  values.phone = support::trim_ascii_space(profile.phone);
  values.website_url = support::trim_ascii_space(profile.website_url);
  return values;
}

const std::string* value_for(std::string_view name, const ProfileValues& values) {
  if (name == "firstName") return &values.first_name;
  if (name == "lastName") return &values.last_name;
  if (name == "fullName") return &values.full_name;
  if (name == "email") return &values.email;
  if (name == "phone") return &values.phone;
  if (name == "websiteUrl") return &values.website_url;
  // A null result tells the caller to leave the placeholder as written.
  return nullptr;
}

}  // namespace

std::string fill_profile_placeholders(const std::string& output, const SnippetUserProfile& profile) {
  const ProfileValues values = resolve(profile);
  std::string filled;
  filled.reserve(output.size());
  std::size_t copied = 0;
  std::size_t search = 0;
  while (true) {
    const std::size_t open = output.find("{{", search);
    if (open == std::string::npos) break;
    // If a "{{" has no "}}" after it, the scan ends and the rest of the output is copied as it
    // stands.
    const std::size_t close = output.find("}}", open + 2);
    if (close == std::string::npos) break;
    const std::string_view name =
        support::trim_ascii_space(std::string_view(output).substr(open + 2, close - open - 2));
    // The search resumes after "}}" whether or not the name matched. Unknown placeholders are
    // skipped whole, and inserted values are never scanned, because they go into `filled`, not
    // `output`.
    search = close + 2;
    if (const std::string* value = value_for(name, values)) {
      filled.append(output, copied, open - copied);
      filled += *value;
      copied = search;
    }
  }
  filled.append(output, copied, std::string::npos);
  return filled;
}

}  // namespace zunt::snippet_expansion
