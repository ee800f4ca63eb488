/*
 * Resolves the four service base URLs and holds the client's constructor and destructor. Each
 * getter runs the same lookup over its own row of sources, so the order of sources lives in one
 * function and every getter returns a value.
 */
#include <cstdlib>

#include "os/environment.h"
#include "support/entitlements_client.h"

namespace zunt::mac {

namespace {

// The sources of one service, in the order `resolve` tries them; the last is used when all the
// others are empty.
struct ServiceEndpoint {
  const char* settings_key;
  const char* first_variable;
  const char* second_variable;
  const char* built_in;
};

constexpr ServiceEndpoint kBackend{"backend.url", "STT_SERVICE_URL", "ZUNT_BACKEND_URL", "https://stt.ondrix.ai"};
constexpr ServiceEndpoint kAccounts{"backend.accountsUrl", "ACCOUNTS_SERVICE_URL", "ZUNT_ACCOUNTS_URL",
                                    "https://accounts.ondrix.ai"};
constexpr ServiceEndpoint kCommands{"backend.commandsUrl", "COMMANDS_SERVICE_URL", "ZUNT_COMMANDS_URL",
                                    "https://commands.ondrix.ai"};
constexpr ServiceEndpoint kTts{"backend.ttsUrl", "TTS_SERVICE_URL", "ZUNT_TTS_URL", "https://tts.ondrix.ai"};

// Deliberately no trimming or validation: a value is used exactly as the
// user or the environment gave it.
std::optional<std::string> resolve(const SettingsStore& settings, const ServiceEndpoint& endpoint) {
  std::string value = settings.get_string(endpoint.settings_key, "");
  // For example, with `backend.accountsUrl` empty, ACCOUNTS_SERVICE_URL unset and
  // ZUNT_ACCOUNTS_URL set, the accounts URL is the latter. A value made of one blank is not empty,
  // so it is returned as it stands.
  if (value.empty()) value = EntitlementsClient::get_env(endpoint.first_variable);
  if (value.empty()) value = EntitlementsClient::get_env(endpoint.second_variable);
  // The built-in value is never empty, so the optional always holds a value.
  if (value.empty()) value = endpoint.built_in;
  return value;
}

}  // namespace

EntitlementsClient::EntitlementsClient(SettingsStore& settings, KeychainStore& keychain, HttpClient& http)
    : settings(settings), keychain(keychain), http(http) {}

// The socket worker thread calls into this object, so it is stopped and joined before any member
// is destroyed.
EntitlementsClient::~EntitlementsClient() { stop_realtime_websocket(); }

std::optional<std::string> EntitlementsClient::get_backend_url() const { return resolve(settings, kBackend); }

std::optional<std::string> EntitlementsClient::get_accounts_url() const { return resolve(settings, kAccounts); }

std::optional<std::string> EntitlementsClient::get_commands_url() const { return resolve(settings, kCommands); }

std::optional<std::string> EntitlementsClient::get_tts_url() const { return resolve(settings, kTts); }

std::string EntitlementsClient::get_env(const char* name) { return os::environment_variable(name); }

}  // namespace zunt::mac
