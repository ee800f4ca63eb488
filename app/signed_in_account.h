#pragma once
// The accounts service's answer to a verified sign-in code, checked whole
// before anything of it is applied: a reply that is wrong anywhere changes
// nothing, rather than leaving a half-switched account behind.

#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace zunt::mac {

struct SignedInAccount {
  std::string account_id;
  std::string user_id;
  std::string account_name;
  std::string email;
  std::string first_name;
  std::string last_name;
  std::string entitlement_jwt;  // empty: the reply brought no token
  // The sign-in session the account client refreshes the token with; absent
  // when the reply carried none.
  std::optional<std::string> session_id;
  std::optional<int64_t> session_expires_at;
};

// Null unless `reply` is an object whose text members are texts where
// present (a missing one reads as empty), with a non-empty `account_id` and
// `user_id`, and whose `auth_session_expires_at`, when present, is an
// integer.
std::optional<SignedInAccount> read_signed_in_account(const nlohmann::json& reply);

}  // namespace zunt::mac
