#pragma once
// A stand-in service (tests/peers/*.py) running as a child process for the
// lifetime of the object.
//
// The child is `/usr/bin/python3 -B <peers dir>/<script> <args...>`. It
// announces itself with one JSON line {"event": "ready", "port": N, ...} on
// its stdout, then answers JSON-line commands written to its stdin, one reply
// line per command, in order. Every wait here is bounded: a child that does
// not answer in time gives an {"ok": false} reply, never a hang. The
// destructor closes the child's input (its signal to stop), gives it a moment
// to exit, kills it otherwise, and reaps it.
//
// Safe to use from several threads: commands are serialised.

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace ondrix::test {

// How a stand-in serves: plain http and ws, or https and wss with this
// certificate chain and its key; and the key of the tokens the stand-ins of
// one test hand to each other (the backend signs the realtime speech tokens
// it issues with it, the realtime stand-in verifies them). An empty key is
// the stand-ins' common default.
struct PeerOptions {
  std::filesystem::path certificate;
  std::filesystem::path private_key;
  std::string token_key;

  bool secure() const { return !certificate.empty(); }
  // The stand-in's command-line arguments that say so.
  std::vector<std::string> arguments() const;
};

// A fresh random token key, so that the stand-ins of one test trust only
// each other.
std::string random_token_key();

class PeerProcess {
 public:
  explicit PeerProcess(const std::string& script, const std::vector<std::string>& args = {},
                       std::chrono::milliseconds startup_timeout = std::chrono::seconds(20));
  ~PeerProcess();
  PeerProcess(const PeerProcess&) = delete;
  PeerProcess& operator=(const PeerProcess&) = delete;

  // True once the ready line arrived.
  bool ok() const { return port_ > 0; }
  // The port the service listens on (127.0.0.1), 0 when it did not start.
  int port() const { return port_; }
  // The ready line; holds {"error": ...} when the service did not start.
  const nlohmann::json& ready() const { return ready_; }

  // Sends {"cmd": name, ...fields} and returns the reply, which always has a
  // boolean "ok" and, when false, an "error" text.
  nlohmann::json command(const std::string& name, nlohmann::json fields = nlohmann::json::object(),
                         std::chrono::milliseconds timeout = std::chrono::seconds(10));

 private:
  // One line from the child, or "" with `error` set.
  std::string read_line(std::chrono::steady_clock::time_point deadline, std::string& error);
  void stop();

  std::mutex mutex_;
  pid_t pid_ = -1;
  int to_child_ = -1;    // the child's stdin (a socket, so writes never raise SIGPIPE)
  int from_child_ = -1;  // the child's stdout
  std::string buffered_;
  long long next_id_ = 1;
  int port_ = 0;
  nlohmann::json ready_;
};

}  // namespace ondrix::test
