#pragma once
// The user's own name and e-mail address as the profile settings hold them,
// read afresh for every dictation.

#include <string>

namespace zunt {

struct UserIdentity {
  std::string first_name;  // each exactly as stored; any may be empty
  std::string last_name;
  std::string email;
};

}  // namespace zunt

namespace zunt::mac {
class SettingsStore;

namespace vtt_detail {

// "profile.firstName", "profile.lastName" and "profile.email", untrimmed and
// unchecked; a missing or non-text value reads as empty.
UserIdentity load_user_identity(const SettingsStore& settings);

}  // namespace vtt_detail
}  // namespace zunt::mac
