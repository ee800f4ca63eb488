#pragma once
// Keeps the installed application current through the update framework,
// which is looked up at run time and, when absent, loaded from the bundle's
// private frameworks folder. Main thread only.

#include <string>

namespace zunt::mac {

class SettingsStore;

class Updater {
 public:
  Updater() = default;
  ~Updater() { stop(); }
  Updater(const Updater&) = delete;
  Updater& operator=(const Updater&) = delete;

  // True when the framework is available; runs once until `stop`.
  bool start(const SettingsStore& settings);
  void stop();
  bool check_for_updates();

  bool is_available() const { return available_; }
  const std::string& feed_url() const { return feed_url_; }
  const std::string& last_error() const { return last_error_; }

  // Setting updater.macos.appcastUrl, else ZUNT_MACOS_APPCAST_URL, else the
  // built-in feed; trimmed.
  std::string resolve_appcast_url(const SettingsStore& settings) const;
  static std::string get_env(const char* name);

 private:
  bool fail(const std::string& error);

  bool controller_ = false;
  bool started_ = false;
  bool available_ = false;
  std::string feed_url_;
  std::string last_error_;
};

}  // namespace zunt::mac
