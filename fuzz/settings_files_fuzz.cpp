// Any text as the user's settings file (and as a per-account file), loaded
// by the settings store and by the configuration manager as at start-up.
// The trees they end with can be copied and dumped (which recurse).
//
// Everything lives in one temporary HOME made once; each input starts from
// an empty settings folder, since a refused file is renamed aside.

#include <stdlib.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>

#include <nlohmann/json.hpp>

#include "support/settings_manager.h"
#include "support/settings_store.h"

namespace {

namespace fs = std::filesystem;

fs::path home;

fs::path settings_folder() { return home / "Library" / "Application Support" / "Zunt"; }
fs::path defaults_file() { return home / "defaults.json"; }

void write(const fs::path& path, const char* data, std::size_t size) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(data, static_cast<std::streamsize>(size));
}

void remove_home() {
  std::error_code ignored;
  fs::remove_all(home, ignored);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  char pattern[] = "/tmp/ondrix-settings-fuzz-XXXXXX";
  if (mkdtemp(pattern) == nullptr) abort();
  home = pattern;
  setenv("HOME", pattern, 1);
  const std::string defaults = R"({"settingsVersion": 7, "hotkeys": {"voice_to_text": "F1"}, "a": {"b": 1}})";
  write(defaults_file(), defaults.data(), defaults.size());
  atexit(remove_home);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const char* text = reinterpret_cast<const char*>(data);
  std::error_code ignored;
  fs::remove_all(settings_folder(), ignored);
  fs::create_directories(settings_folder());
  const auto user_file = settings_folder() / "user_config.json";

  write(user_file, text, size);
  write(settings_folder() / "user_config_fuzz.json", text, size);
  zunt::mac::SettingsStore store(defaults_file().string(), user_file.string());
  store.load_per_account("fuzz");  // loads the user file first
  const nlohmann::json tree = store.all();
  (void)tree.dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
  (void)store.get_string("a.b", "");

  write(user_file, text, size);
  auto& manager = support::get_settings();
  manager.load(defaults_file().string());
  (void)manager.get_all_json();
  (void)manager.get_string("hotkeys.voice_to_text", "");
  return 0;
}
