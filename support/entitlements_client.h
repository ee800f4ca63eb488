#pragma once
// The account client: where the backend services live, the account session
// token every backend request carries, the account's usage counters and the
// account event socket.
//
// The token is a JWT obtained by exchanging the sign-in session held in the
// settings (`auth.sessionId`, `license.deviceId`) at the accounts service.
// It is kept in memory and in the keychain item "entitlement_jwt"; its
// expiry is the payload's `exp` claim. When the accounts service rejects the
// session, the local sign-in identity is forgotten.
//
// How a backend caller uses the token: send "Authorization: Bearer <token>"
// with the token from `get_entitlement_jwt()` (or `get_entitlement_jwt_cached()`
// where no network traffic is allowed). On status 401 call
// `fetch_entitlement_jwt()`; when it yields a token, store it with
// `set_entitlement_jwt`, rebuild the header and send the request once more.
// The second answer is final.
//
// Threads. Every member may be called from any thread. The token state is
// guarded by a lock of its own and every getter returns a copy. Only one
// exchange with the accounts service runs at a time: a caller that arrives
// while one is in flight waits for it and takes its outcome, so a session id
// the service has just rotated is never sent a second time. The sign-in
// identity can change under a running exchange (sign-in, sign-out, local
// data reset); such code calls `advance_identity_generation()`, and an
// exchange that started before then writes nothing back: no settings, no
// token, no sign-out.
//
// Messages go straight to standard error, one line each, prefixed
// "[Entitlements]". No line ever carries a token, a session id or an
// Authorization header.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>

#include <nlohmann/json.hpp>

#include "support/http_client.h"
#include "support/keychain_store.h"
#include "support/settings_store.h"
#include "support/usage_summary.h"

namespace os {
class WebSocketTask;
struct WebSocketMessage;
}

namespace zunt::mac {

// The decoded account session token.
struct EntitlementState {
  std::string jwt;  // the raw token the state was parsed from
  int64_t exp = 0;  // the payload's `exp`, seconds since the Unix epoch; 0 when absent
};

class EntitlementsClient {
 public:
  // Receives each account event on the socket's worker thread, one at a
  // time in arrival order.
  using RealtimeCallback = std::function<void(const std::string& type, const nlohmann::json& payload)>;

  // The waits and limits of the socket worker. The defaults are the
  // program's; tests shorten them with `set_socket_timings` before starting.
  struct SocketTimings {
    std::chrono::milliseconds initial_reconnect_delay{1000};
    std::chrono::milliseconds max_reconnect_delay{60000};
    std::chrono::milliseconds ping_interval{30000};
    // Whole seconds of the system clock since the last message.
    std::chrono::seconds stale_after{91};
    // A connection that lived this long ends in a transient drop: a short
    // pause and the reconnect delay set back to its start.
    std::chrono::seconds transient_after{61};
    // Waits are taken in whole slices.
    std::chrono::milliseconds wait_slice{100};
    std::chrono::milliseconds receive_wait{5000};
  };

  // Binds the references (not owned; they outlive the client). No I/O.
  EntitlementsClient(SettingsStore& settings, KeychainStore& keychain, HttpClient& http);
  // Stops the event socket and waits for its worker.
  ~EntitlementsClient();
  EntitlementsClient(const EntitlementsClient&) = delete;
  EntitlementsClient& operator=(const EntitlementsClient&) = delete;

  // ---- Service base URLs ---------------------------------------------------
  // Resolved afresh on every call: the settings key, then the first
  // variable, then the second, then the built-in https URL; an empty value
  // counts as unset. Values are used as they stand. Always hold a value.
  std::optional<std::string> get_backend_url() const;   // backend.url, STT_SERVICE_URL, ZUNT_BACKEND_URL
  std::optional<std::string> get_accounts_url() const;  // backend.accountsUrl, ACCOUNTS_SERVICE_URL, ZUNT_ACCOUNTS_URL
  std::optional<std::string> get_commands_url() const;  // backend.commandsUrl, COMMANDS_SERVICE_URL, ZUNT_COMMANDS_URL
  std::optional<std::string> get_tts_url() const;       // backend.ttsUrl, TTS_SERVICE_URL, ZUNT_TTS_URL

  // The variable's value; empty when `name` is null or the variable unset.
  static std::string get_env(const char* name);

  // ---- Account session token -----------------------------------------------
  // The token without network traffic; empty when there is none or its
  // `exp` has been reached. The first load from the keychain is returned
  // without the expiry test, which applies from the next call on.
  std::string get_entitlement_jwt_cached();
  // The cached token, else a freshly exchanged and stored one; empty on failure.
  std::string get_entitlement_jwt();
  // Exchanges the sign-in session for a new token; does not store it. May
  // rotate `auth.sessionId` and `auth.sessionExpiresAt`, and forgets the
  // identity when the service rejects the session (401, 403, or 404 with
  // "account not found", "user not found" or "auth session is no longer
  // active" in any case).
  std::optional<std::string> fetch_entitlement_jwt();
  // Stores the token in memory and keychain; the empty string clears both.
  // A token with an unparsable payload is kept and never expires locally.
  // A token that an exchange obtained for an identity that has since been
  // replaced is not stored.
  void set_entitlement_jwt(const std::string& jwt);
  // Forgets the signed-in identity: saves the account's settings to its
  // per-account file, clears the identity keys (saving once when any
  // changed), the token and its keychain item, and advances the identity
  // generation.
  void clear_local_auth_identity_if_needed(const char* reason);
  // The token's payload: `support::parse_jwt_payload`, converted.
  static std::optional<EntitlementState> parse_jwt_payload(const std::string& jwt);
  // Exchanges and stores a new token, then calls `callback` (when not
  // empty) with success, on a thread of its own. Returns only after that
  // thread has finished, so the callback has run and the token is stored.
  void refresh_entitlement_async(std::function<void(bool)> callback);
  // For code that changes the sign-in identity (sign-in, sign-out, local
  // data reset): call it before writing the new identity keys and token.
  // Exchanges begun earlier then write nothing back, and a token one of
  // them yielded is refused by `set_entitlement_jwt`. An exchange's writes
  // are also dropped when `auth.sessionId` no longer holds the id it used.
  void advance_identity_generation();

  // ---- Usage ---------------------------------------------------------------
  // GET /v1/usage at the accounts service with the token (refreshing once on
  // a 401). No value on any failure; nothing is logged. Blocking.
  std::optional<UsageSummary> fetch_usage_summary();

  // ---- Account event socket ------------------------------------------------
  // Takes effect at the next start; ignored while a worker exists.
  void set_socket_timings(const SocketTimings& timings);
  // (Re)starts the socket worker with this callback: stops a running one
  // first, so there is never more than one worker. The worker connects to
  // ws(s)://<accounts host>/v1/ws/entitlements with the cached token,
  // reconnects with a growing delay and hands every event but "pong" to
  // `callback` as (type, payload), an empty object for a missing payload.
  // Called from the callback itself it does nothing (it would have to wait
  // for its own thread).
  void start_realtime_websocket(RealtimeCallback callback);
  // Stops the worker and waits for it; returns within about one wait slice.
  // Does nothing when the socket is not running. Called from the event
  // callback it only asks the worker to end; the join is left to the next
  // start, stop or the destructor.
  void stop_realtime_websocket();
  // A socket task has been started and its connection has not ended.
  bool is_realtime_connected() const;

 private:
  struct RefreshOutcome {
    std::optional<std::string> jwt;
    uint64_t generation = 0;  // the identity generation the exchange started under
    std::string session_id;   // `auth.sessionId` as the exchange left it
  };
  struct ExchangedToken {
    std::string jwt;
    uint64_t generation = 0;
    std::string session_id;
  };
  // One exchange in flight; waiters take its outcome.
  struct RefreshFlight {
    bool done = false;
    RefreshOutcome outcome;
  };

  // The exchange itself: one POST, then, under the token lock and only while
  // the identity is unchanged, the session writes or the rejection rule.
  RefreshOutcome exchange_session();
  // Joins the exchange in flight or runs one. With `reuse_cached`, a caller
  // that finds a valid token once it may go ahead takes that token instead.
  RefreshOutcome refresh_single_flight(bool reuse_cached);
  // Stores a token from an exchange unless the identity changed since the
  // exchange began; true when the token is now the cached one.
  bool store_refreshed_jwt(const RefreshOutcome& outcome);
  // With `token_mutex` held: the identity an exchange worked for is still
  // the signed-in one (same generation, same session id in the settings).
  bool identity_unchanged_locked(uint64_t generation, const std::string& session_id) const;
  // With `token_mutex` held.
  void set_jwt_locked(const std::string& jwt);
  void clear_identity_locked(const char* reason);
  std::string cached_jwt_locked();

  // Socket worker and its helpers.
  void realtime_worker(SocketTimings timings);
  // Waits `duration` in whole slices; false when the socket was stopped,
  // which ends the wait at once.
  bool wait_while_running(std::chrono::milliseconds duration, std::chrono::milliseconds slice);
  // Hands one message to the callback (not "pong"); bad JSON is logged.
  void deliver_realtime_message(const os::WebSocketMessage& message);
  // Clears `realtime_running`, wakes the worker and cancels the task.
  void request_realtime_stop();
  // With `realtime_control_mutex` held: stops and joins the worker.
  void stop_realtime_locked();

  SettingsStore& settings;
  KeychainStore& keychain;
  HttpClient& http;

  // Token state, guarded by `token_mutex`.
  std::optional<EntitlementState> state;
  std::string cached_jwt;
  mutable std::mutex token_mutex;
  // Advanced (under `token_mutex`) whenever the sign-in identity changes;
  // atomic so that waiters may read it without the lock.
  std::atomic<uint64_t> identity_generation{0};
  // Tokens recent exchanges yielded, with their generation, so that a
  // caller storing one after the identity changed can be refused. Guarded
  // by `token_mutex`; a handful suffices because exchanges run one at a time.
  std::deque<ExchangedToken> exchanged_tokens;

  // Single flight of the exchange.
  std::mutex refresh_mutex;
  std::condition_variable refresh_done;
  std::shared_ptr<RefreshFlight> refresh_flight;  // guarded by `refresh_mutex`

  // Socket. The task is the whole connection (our platform layer has no
  // separate session object for it); handlers of the task never touch the
  // client, so a stop that returns while one still runs frees nothing it uses.
  std::shared_ptr<os::WebSocketTask> realtime_task;  // guarded by `realtime_mutex`
  std::atomic<bool> realtime_connected{false};
  std::atomic<bool> realtime_running{false};
  std::thread realtime_thread;         // guarded by `realtime_control_mutex`
  // Set before the worker starts and dropped after it was joined, so the
  // worker reads it without a lock.
  RealtimeCallback realtime_callback;
  std::mutex realtime_mutex;
  // Serialises start and stop.
  std::mutex realtime_control_mutex;
  // Wakes the worker's waits the moment the socket is stopped.
  std::mutex realtime_wake_mutex;
  std::condition_variable realtime_wake;
  SocketTimings socket_timings;  // guarded by `realtime_control_mutex`; the worker gets a copy
};

}  // namespace zunt::mac
