/*
 * Checks how the client resolves each service URL: the setting first, then the first environment
 * variable, then the second, and otherwise a built-in https address, with an empty value counted
 * as unset at every step. ScopedEnvironment changes variables for one scope and restores them when
 * it ends. kServices pairs each service's setting key and variables with a member-function pointer
 * to its getter, so one loop runs the same cases for all four.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <optional>
#include <set>

#include "common/temp_home.h"
#include "support/entitlements_client.h"

namespace {

using zunt::mac::EntitlementsClient;

// Sets and unsets variables for one test, restoring them afterwards.
class ScopedEnvironment {
 public:
  void set(const std::string& name, const std::optional<std::string>& value) {
    // Only the first set of a name saves the old value, so later sets in the same scope cannot
    // overwrite the original with a test value.
    if (!saved_.count(name)) {
      const char* old = std::getenv(name.c_str());
      // nullopt records that the variable was absent, so the destructor unsets it rather than
      // setting it empty.
      saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
    }
    if (value) {
      ::setenv(name.c_str(), value->c_str(), 1);
    } else {
      ::unsetenv(name.c_str());
    }
  }
  ~ScopedEnvironment() {
    for (const auto& [name, value] : saved_) {
      if (value) {
        ::setenv(name.c_str(), value->c_str(), 1);
      } else {
        ::unsetenv(name.c_str());
      }
    }
  }

 private:
  std::map<std::string, std::optional<std::string>> saved_;
};

struct Service {
  const char* name;
  const char* key;
  const char* first;
  const char* second;
  // A pointer to a const member getter, called as (client.*getter)().
  std::optional<std::string> (EntitlementsClient::*getter)() const;
};

const Service kServices[] = {
    {"backend", "backend.url", "STT_SERVICE_URL", "ZUNT_BACKEND_URL", &EntitlementsClient::get_backend_url},
    {"accounts", "backend.accountsUrl", "ACCOUNTS_SERVICE_URL", "ZUNT_ACCOUNTS_URL",
     &EntitlementsClient::get_accounts_url},
    {"commands", "backend.commandsUrl", "COMMANDS_SERVICE_URL", "ZUNT_COMMANDS_URL",
     &EntitlementsClient::get_commands_url},
    {"tts", "backend.ttsUrl", "TTS_SERVICE_URL", "ZUNT_TTS_URL", &EntitlementsClient::get_tts_url},
};

class ServiceEndpoints : public ::testing::Test {
 protected:
  ServiceEndpoints() : settings((home.path() / "defaults.json").string(), (home.path() / "user.json").string()) {
    settings.load();
  }
  ondrix::test::TempHome home;
  zunt::mac::SettingsStore settings;
  zunt::mac::KeychainStore keychain{"Ondrix Test"};
  zunt::mac::HttpClient http;
  EntitlementsClient client{settings, keychain, http};
};

TEST_F(ServiceEndpoints, SettingThenFirstVariableThenSecondWithEmptyCountingAsUnset) {
  struct Case {
    const char* setting;
    std::optional<std::string> first;
    std::optional<std::string> second;
    const char* expected;  // null: the built-in URL
  };
  const Case cases[] = {
      {"http://setting", "http://first", "http://second", "http://setting"},
      {"", "http://first", "http://second", "http://first"},
      {"", "", "http://second", "http://second"},
      {"", std::nullopt, "http://second", "http://second"},
      {"", "", "", nullptr},
      {"", std::nullopt, std::nullopt, nullptr},
      {" http://kept as is/ ", std::nullopt, std::nullopt, " http://kept as is/ "},
  };
  for (const Service& service : kServices) {
    for (const Case& c : cases) {
      // A fresh scope per case restores the variables before the next case, while settings.set
      // overwrites the key each time.
      ScopedEnvironment environment;
      settings.set(service.key, c.setting);
      environment.set(service.first, c.first);
      environment.set(service.second, c.second);
      const auto url = (client.*service.getter)();
      ASSERT_TRUE(url.has_value()) << service.name;
      if (c.expected) {
        EXPECT_EQ(*url, c.expected) << service.name;
      } else {
        EXPECT_EQ(url->rfind("https://", 0), 0u) << service.name << ": " << *url;
        EXPECT_EQ(url->find('/', 8), std::string::npos) << service.name << ": scheme and host only, " << *url;
      }
    }
  }
}

TEST_F(ServiceEndpoints, BuiltInUrlsAreDistinctPerService) {
  ScopedEnvironment environment;
  std::set<std::string> urls;
  for (const Service& service : kServices) {
    environment.set(service.first, std::nullopt);
    environment.set(service.second, std::nullopt);
    urls.insert(*(client.*service.getter)());
  }
  // Four services with four distinct addresses give a set size of 4.
  EXPECT_EQ(urls.size(), 4u);
}

TEST_F(ServiceEndpoints, GetEnvReadsTheVariableOrGivesEmpty) {
  ScopedEnvironment environment;
  environment.set("ONDRIX_TEST_VARIABLE", "value");
  EXPECT_EQ(EntitlementsClient::get_env("ONDRIX_TEST_VARIABLE"), "value");
  environment.set("ONDRIX_TEST_VARIABLE", std::nullopt);
  EXPECT_EQ(EntitlementsClient::get_env("ONDRIX_TEST_VARIABLE"), "");
  // A null name gives an empty string rather than a failure.
  EXPECT_EQ(EntitlementsClient::get_env(nullptr), "");
}

}  // namespace
