/*
 * Checks an accounts reply member by member and fills a SignedInAccount, returning nullopt at the
 * first member of the wrong kind so no partial account is ever returned.
 */
#include "app/signed_in_account.h"

namespace zunt::mac {
namespace {

// False when the member is present with another kind than text.
bool read_text(const nlohmann::json& reply, const char* key, std::string& out) {
  const auto it = reply.find(key);
  // A missing member leaves the field as it was, which is empty for a freshly built account.
  if (it == reply.end()) return true;
  if (!it->is_string()) return false;
  out = it->get<std::string>();
  return true;
}

}  // namespace

std::optional<SignedInAccount> read_signed_in_account(const nlohmann::json& reply) {
  if (!reply.is_object()) return std::nullopt;
  SignedInAccount account;
  // Each key is paired with the field it fills, so one loop applies the same text check to all
  // seven.
  const std::pair<const char*, std::string*> texts[] = {
      {"account_id", &account.account_id},     {"user_id", &account.user_id},
      {"account_name", &account.account_name}, {"user_email", &account.email},
      {"user_first_name", &account.first_name}, {"user_last_name", &account.last_name},
      {"entitlement_jwt", &account.entitlement_jwt},
  };
  for (const auto& [key, out] : texts) {
    if (!read_text(reply, key, *out)) return std::nullopt;
  }
  // Checked after reading, so a missing id and an empty one are both refused.
  if (account.account_id.empty() || account.user_id.empty()) return std::nullopt;

  if (const auto session = reply.find("auth_session_id"); session != reply.end()) {
    if (!session->is_string()) return std::nullopt;
    // An empty id names no session; the refresh treats it the same way.
    if (!session->get_ref<const std::string&>().empty()) account.session_id = session->get<std::string>();
  }
  if (const auto expires = reply.find("auth_session_expires_at"); expires != reply.end()) {
    // A fractional value such as 1.5 fails this check and refuses the whole reply.
    if (!expires->is_number_integer()) return std::nullopt;
    // A non-negative integer may be stored as unsigned; it is kept only up to INT64_MAX, so
    // 9223372036854775808 refuses the reply.
    if (expires->is_number_unsigned()) {
      const uint64_t value = expires->get<uint64_t>();
      if (value > static_cast<uint64_t>(INT64_MAX)) return std::nullopt;
      account.session_expires_at = static_cast<int64_t>(value);
    } else {
      account.session_expires_at = expires->get<int64_t>();
    }
  }
  return account;
}

}  // namespace zunt::mac
