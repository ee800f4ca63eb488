/*
 * Copies three profile settings into a UserIdentity as stored, with "" as the default. Trimming
 * happens later, for example when snippet values are resolved.
 */
#include "postprocess/user_identity.h"

#include "support/settings_store.h"

namespace zunt::mac::vtt_detail {

UserIdentity load_user_identity(const SettingsStore& settings) {
  UserIdentity identity;
  identity.first_name = settings.get_string("profile.firstName", "");
  identity.last_name = settings.get_string("profile.lastName", "");
  identity.email = settings.get_string("profile.email", "");
  return identity;
}

}  // namespace zunt::mac::vtt_detail
