#pragma once
// Keeps the installed application current through the update framework,
// which does the downloading, verification, installation and its own user
// interface. The program links no update framework: the controller class is
// looked up by name at run time and, when absent, the framework is loaded
// from the bundle's private frameworks folder. Every message to the
// framework is sent only when the object answers to it, so a framework
// version lacking one is tolerated. Failures are a stored `last_error` and a
// false result. Main thread only.

#include <string>

#include "os/runtime.h"

namespace zunt::mac {

class SettingsStore;

class Updater {
 public:
  Updater() = default;
  ~Updater() { stop(); }
  Updater(const Updater&) = delete;
  Updater& operator=(const Updater&) = delete;

  // True when the framework is available; does its work once until `stop`.
  bool start(const SettingsStore& settings);
  void stop();
  // Asks the framework to check now, unless the application runs from a
  // place where an update cannot be installed.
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

  os::runtime::ObjectRef controller_;
  bool started_ = false;
  bool available_ = false;
  std::string feed_url_;
  std::string last_error_;
};

}  // namespace zunt::mac
