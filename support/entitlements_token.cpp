/*
 * Manages the account session token: reading it from memory or the keychain, storing it,
 * exchanging the sign-in session for a new one, and forgetting the identity when the service
 * rejects that session. `token_mutex` guards the cached token, its decoded state, the settings
 * writes and the list of exchanged tokens; `refresh_mutex` guards the one exchange in flight. An
 * exchange reads the identity generation and session id under the token lock, posts with no lock
 * held, and writes back only when both are unchanged. `get_entitlement_jwt` and
 * `refresh_entitlement_async` run the exchange through `refresh_single_flight` and store its token
 * with `store_refreshed_jwt`, while `fetch_entitlement_jwt` leaves storing to its caller.
 */
#include <algorithm>
#include <cctype>
#include <chrono>
#include <future>

#include "os/json_intake.h"
#include "os/system_log.h"
#include "support/entitlements_client.h"
#include "support/support_bridge.h"

namespace zunt::mac {

namespace {

constexpr const char* kKeychainAccount = "entitlement_jwt";
constexpr std::size_t kFailedBodyLogLimit = 200;
// A session refresh is a small exchange; one that has not answered in this
// long is not going to, and callers (the socket, usage, features) wait on it.
constexpr double kRefreshTimeoutSeconds = 15;
// Exchanges run one at a time, so the few most recent are all a late
// caller of set_entitlement_jwt can be holding.
constexpr std::size_t kExchangedTokensKept = 8;

int64_t now_seconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// For example, a 500-byte body logs its first 200 bytes followed by "..."; a body of 200 bytes or
// fewer is logged whole.
std::string cut_for_log(const std::string& body) {
  if (body.size() <= kFailedBodyLogLimit) return body;
  return body.substr(0, kFailedBodyLogLimit) + "...";
}

// Each byte goes through unsigned char first, because std::tolower is undefined for negative char
// values.
std::string ascii_lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

// 401 and 403 always reject the session. A 404 rejects only when the body holds one of the phrases
// in any case, so a 404 saying "User Not Found" rejects but a plain 404 does not. Every other
// status keeps the identity.
bool rejects_session(int status, const std::string& body) {
  if (status == 401 || status == 403) return true;
  if (status != 404) return false;
  const std::string lower = ascii_lower(body);
  for (const char* phrase : {"account not found", "user not found", "auth session is no longer active"}) {
    if (lower.find(phrase) != std::string::npos) return true;
  }
  return false;
}

}  // namespace

// An unparsable payload gives nothing, so the token's state stays empty and the token never
// expires locally.
std::optional<EntitlementState> EntitlementsClient::parse_jwt_payload(const std::string& jwt) {
  auto parsed = support::parse_jwt_payload(jwt);
  if (!parsed) return std::nullopt;
  return EntitlementState{std::move(parsed->jwt), parsed->exp};
}

// ---- Reading and storing the token -------------------------------------------

std::string EntitlementsClient::cached_jwt_locked() {
  // An exp below 1 means no expiry. Otherwise the token reads as empty once the clock reaches exp,
  // but it stays in memory, so the keychain is not read again.
  if (!cached_jwt.empty()) {
    if (state && state->exp >= 1 && now_seconds() >= state->exp) return {};
    return cached_jwt;
  }
  // Reached only while nothing is cached. An empty keychain item leaves the cache empty, so the
  // keychain is asked again on the next call.
  std::string stored = keychain.retrieve(kKeychainAccount);
  if (stored.empty()) return {};
  // The first load is handed out even when expired: the caller decides
  // whether it still works, and the expiry applies from the next read on.
  cached_jwt = stored;
  state = parse_jwt_payload(stored);
  return stored;
}

std::string EntitlementsClient::get_entitlement_jwt_cached() {
  std::lock_guard<std::mutex> guard(token_mutex);
  return cached_jwt_locked();
}

// Memory and keychain are always changed together. The payload is decoded once here, so later
// reads only compare exp.
void EntitlementsClient::set_jwt_locked(const std::string& jwt) {
  if (jwt.empty()) {
    cached_jwt.clear();
    state.reset();
    keychain.remove(kKeychainAccount);
    return;
  }
  cached_jwt = jwt;
  state = parse_jwt_payload(jwt);
  keychain.store(kKeychainAccount, jwt);
}

void EntitlementsClient::set_entitlement_jwt(const std::string& jwt) {
  std::lock_guard<std::mutex> guard(token_mutex);
  // Only a token that a recent exchange produced is tested. A token from elsewhere, or one older
  // than the last eight exchanges, is stored without the identity test.
  if (!jwt.empty()) {
    auto exchanged = std::find_if(exchanged_tokens.begin(), exchanged_tokens.end(),
                                  [&](const ExchangedToken& t) { return t.jwt == jwt; });
    if (exchanged != exchanged_tokens.end() &&
        !identity_unchanged_locked(exchanged->generation, exchanged->session_id)) {
      os::system_log("[Entitlements] Dropped a session token obtained for a replaced sign-in identity");
      return;
    }
  }
  set_jwt_locked(jwt);
}

// The generation catches identity changes made through this client. The session id catches a
// rotation by a later exchange and a write to `auth.sessionId` made elsewhere.
bool EntitlementsClient::identity_unchanged_locked(uint64_t generation, const std::string& session_id) const {
  return identity_generation.load() == generation && settings.get_string("auth.sessionId", "") == session_id;
}

bool EntitlementsClient::store_refreshed_jwt(const RefreshOutcome& outcome) {
  if (!outcome.jwt) return false;
  std::lock_guard<std::mutex> guard(token_mutex);
  // A caller whose exchange worked for an earlier identity gets false, and `get_entitlement_jwt`
  // then returns empty.
  if (!identity_unchanged_locked(outcome.generation, outcome.session_id)) return false;
  // Callers that shared one exchange all store its token; one write suffices.
  if (cached_jwt != *outcome.jwt) set_jwt_locked(*outcome.jwt);
  return true;
}

// ---- Identity ----------------------------------------------------------------

void EntitlementsClient::advance_identity_generation() {
  std::lock_guard<std::mutex> guard(token_mutex);
  // Taken under the token lock so that the advance cannot fall between an exchange's identity test
  // and its writes.
  identity_generation.fetch_add(1);
}

void EntitlementsClient::clear_local_auth_identity_if_needed(const char* reason) {
  std::lock_guard<std::mutex> guard(token_mutex);
  clear_identity_locked(reason);
}

// Requires `token_mutex` to be held by the caller.
void EntitlementsClient::clear_identity_locked(const char* reason) {
  // First, so that an exchange still in flight writes nothing back.
  identity_generation.fetch_add(1);

  const std::string account_id = settings.get_string("license.accountId", "");
  const std::string user_id = settings.get_string("license.userId", "");
  const std::string session_id = settings.get_string("auth.sessionId", "");
  const int64_t session_expires_at = settings.get_int64("auth.sessionExpiresAt", 0);

  bool changed = false;
  if (!account_id.empty()) {
    // The account's settings are saved under its id while they are still in place, before any
    // identity key is blanked.
    settings.save_per_account(account_id);
    settings.set("license.accountId", "");
    changed = true;
  }
  if (!settings.get_string("license.accountName", "").empty()) {
    settings.set("license.accountName", "");
    changed = true;
  }
  if (!user_id.empty()) {
    settings.set("license.userId", "");
    changed = true;
  }
  if (!session_id.empty()) {
    settings.set("auth.sessionId", "");
    changed = true;
  }
  if (session_expires_at != 0) {
    settings.set("auth.sessionExpiresAt", 0);
    changed = true;
  }
  // A missing `auth.version` reads as 1 and is left alone.
  if (settings.get_int64("auth.version", 1) != 1) {
    settings.set("auth.version", 1);
    changed = true;
  }
  // Onboarding is reset only when some identity key actually changed, and the settings are written
  // once for all of these changes.
  if (changed) {
    settings.set("onboarding.completed", false);
    settings.set("onboarding.completedAt", 0);
    settings.set("onboarding.version", 1);
    settings.save();
  }

  // The token and its keychain item go in every case, even when no setting changed.
  set_jwt_locked("");
  os::system_log("[Entitlements] Cleared local auth identity state (", reason ? reason : "", ")");
}

// ---- Exchanging the session --------------------------------------------------

EntitlementsClient::RefreshOutcome EntitlementsClient::exchange_session() {
  RefreshOutcome outcome;
  std::string device_id;
  {
    // Read together with the generation, so that a clear cannot fall between.
    std::lock_guard<std::mutex> guard(token_mutex);
    outcome.generation = identity_generation.load();
    outcome.session_id = settings.get_string("auth.sessionId", "");
    device_id = settings.get_string("license.deviceId", "");
  }
  // Kept apart from `outcome.session_id`, which a rotation overwrites, because the rejection test
  // and the final identity test must compare against the id actually sent.
  const std::string sent_session_id = outcome.session_id;
  if (sent_session_id.empty() || device_id.empty()) {
    os::system_log("[Entitlements] Missing auth session or device ID (interactive login required)");
    return outcome;
  }

  const std::string base = get_accounts_url().value_or("");
  nlohmann::ordered_json request = nlohmann::ordered_json::object();
  request["auth_session_id"] = sent_session_id;
  request["device_id"] = device_id;
  request["platform"] = "macos";
  // The POST runs with no lock held. Its timeout also bounds how long callers waiting in
  // `refresh_single_flight` block.
  const auto response =
      http.post(base + "/v1/auth/session/refresh",
                request.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace),
                {{"Accept", "application/json"}, {"Content-Type", "application/json"}}, kRefreshTimeoutSeconds);

  if (response.status_code != 200) {
    os::system_log("[Entitlements] Session refresh failed status=", response.status_code,
                   " body=", os::escape_for_log(cut_for_log(response.body)));
    // Only a rejection clears the identity. Any other failure returns no token and keeps the
    // session for a later try.
    if (rejects_session(response.status_code, response.body)) {
      std::lock_guard<std::mutex> guard(token_mutex);
      // A rejection of a session we no longer hold says nothing about the
      // identity signed in now.
      if (identity_unchanged_locked(outcome.generation, sent_session_id)) {
        clear_identity_locked("session_refresh_rejected");
      }
    }
    return outcome;
  }

  auto intake = os::parse_untrusted_json(response.body);
  if (!intake.ok()) {
    os::system_log("[Entitlements] fetch_entitlement_jwt parse error: ", intake.error);
    return outcome;
  }
  const nlohmann::json& reply = intake.value;
  const auto jwt = reply.is_object() ? reply.find("entitlement_jwt") : reply.end();
  if (!reply.is_object() || jwt == reply.end() || !jwt->is_string()) {
    os::system_log("[Entitlements] fetch_entitlement_jwt: missing entitlement_jwt in response");
    return outcome;
  }

  std::lock_guard<std::mutex> guard(token_mutex);
  // A sign-out or a new sign-in during the POST discards the whole reply, including a rotated
  // session id, and the outcome keeps no token.
  if (!identity_unchanged_locked(outcome.generation, sent_session_id)) return outcome;
  bool changed = false;
  const auto rotated = reply.find("auth_session_id");
  if (rotated != reply.end() && rotated->is_string()) {
    const auto& rotated_id = rotated->get_ref<const std::string&>();
    // An empty or unchanged id is ignored. A new one is written, and `outcome.session_id` follows
    // it, so that `store_refreshed_jwt` compares against the id now in the settings.
    if (!rotated_id.empty() && rotated_id != sent_session_id) {
      settings.set("auth.sessionId", rotated_id);
      outcome.session_id = rotated_id;
      changed = true;
    }
  }
  const auto expires = reply.find("auth_session_expires_at");
  if (expires != reply.end() && expires->is_number_integer()) {
    // Both signed and unsigned JSON integers are taken; an expiry given as a fraction or a text is
    // ignored.
    const int64_t expires_at = expires->is_number_unsigned() ? static_cast<int64_t>(expires->get<uint64_t>())
                                                             : expires->get<int64_t>();
    if (expires_at != settings.get_int64("auth.sessionExpiresAt", 0)) {
      settings.set_json("auth.sessionExpiresAt", expires_at);
      changed = true;
    }
  }
  if (changed) settings.save();

  outcome.jwt = jwt->get<std::string>();
  // The token is remembered with its identity so that `set_entitlement_jwt` can refuse it later;
  // the deque keeps only the newest eight.
  exchanged_tokens.push_back({*outcome.jwt, outcome.generation, outcome.session_id});
  if (exchanged_tokens.size() > kExchangedTokensKept) exchanged_tokens.pop_front();
  return outcome;
}

EntitlementsClient::RefreshOutcome EntitlementsClient::refresh_single_flight(bool reuse_cached) {
  for (;;) {
    std::unique_lock<std::mutex> lock(refresh_mutex);
    // A caller never starts a second exchange while one runs, so a session id the service has just
    // rotated is not sent again.
    if (refresh_flight) {
      // The wait is bounded by the exchange's own request timeout.
      auto flight = refresh_flight;
      refresh_done.wait(lock, [&] { return flight->done; });
      // An outcome for an older generation is of no use to this caller. It loops and then joins a
      // newer flight or starts its own exchange.
      if (flight->outcome.generation == identity_generation.load()) return flight->outcome;
      continue;  // it worked for an identity that has since been replaced
    }
    if (reuse_cached) {
      // A token stored while this caller waited for the lock is as good as a
      // new one, and spares the accounts service another exchange.
      std::string cached = get_entitlement_jwt_cached();
      if (!cached.empty()) {
        std::lock_guard<std::mutex> guard(token_mutex);
        // The session id is read under the token lock, so this outcome passes
        // `store_refreshed_jwt` while the identity stays unchanged.
        return {cached, identity_generation.load(), settings.get_string("auth.sessionId", "")};
      }
    }
    auto flight = std::make_shared<RefreshFlight>();
    refresh_flight = flight;
    lock.unlock();

    // The outcome is published and the flight cleared under `refresh_mutex`, so a later caller
    // either is woken by this flight or starts a new one.
    auto finish = [&](RefreshOutcome outcome) {
      std::lock_guard<std::mutex> guard(refresh_mutex);
      flight->outcome = std::move(outcome);
      flight->done = true;
      refresh_flight.reset();
      refresh_done.notify_all();
    };
    RefreshOutcome outcome;
    try {
      outcome = exchange_session();
    } catch (...) {
      // Waiters are released even when the exchange throws, or they would block forever. They get
      // no token, and the exception goes on to this caller.
      finish({std::nullopt, identity_generation.load(), {}});
      throw;
    }
    finish(outcome);
    return outcome;
  }
}

std::optional<std::string> EntitlementsClient::fetch_entitlement_jwt() {
  // The cached token is never reused here: a caller typically arrives with a token the server has
  // just refused with 401.
  return refresh_single_flight(/*reuse_cached=*/false).jwt;
}

std::string EntitlementsClient::get_entitlement_jwt() {
  std::string cached = get_entitlement_jwt_cached();
  if (!cached.empty()) return cached;
  const auto outcome = refresh_single_flight(/*reuse_cached=*/true);
  // The token is stored through the identity test. The result is empty when the exchange failed or
  // its identity was replaced meanwhile.
  if (!store_refreshed_jwt(outcome)) return {};
  return *outcome.jwt;
}

void EntitlementsClient::refresh_entitlement_async(std::function<void(bool)> callback) {
  try {
    // get() waits for the thread, so the call blocks until the callback has run. Exceptions from
    // the thread, including the callback's own, come out of get().
    auto refresh = std::async(std::launch::async, [this, callback = std::move(callback)] {
      const auto outcome = refresh_single_flight(/*reuse_cached=*/false);
      const bool ok = store_refreshed_jwt(outcome);
      if (callback) callback(ok);
    });
    refresh.get();
  } catch (...) {
    // Dropped with the thread's result: the caller only learns through the callback.
  }
}

}  // namespace zunt::mac
