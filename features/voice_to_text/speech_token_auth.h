#pragma once
// When the speech token may be asked for ahead of need, and how old a
// prefetched one may grow.

namespace zunt::mac {
class SettingsStore;
class EntitlementsClient;
}  // namespace zunt::mac

namespace zunt::mac::vtt_detail {

// A device is known and the account is signed in: a cached account token,
// or a sign-in session that has not expired.
bool has_valid_auth_for_token_prefetch(const SettingsStore& settings, EntitlementsClient& entitlements);

// The oldest prefetched token handed out, in seconds (30 to 600).
int clamped_prefetch_max_age_seconds(const SettingsStore& settings);

}  // namespace zunt::mac::vtt_detail
