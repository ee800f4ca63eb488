#pragma once
// Certificates made for one test with /usr/bin/openssl: an authority of its
// own and a server certificate it signed, kept in a temporary folder that
// goes with the object. Nothing here touches the system's trust store;
// TrustOnly points OpenSSL at an authority through the standard environment
// variables instead.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "common/temp_home.h"

namespace ondrix::test {

class TestAuthority {
 public:
  // `server_names`: subject alternative names of the server certificate,
  // OpenSSL style ("DNS:localhost", "IP:127.0.0.1").
  explicit TestAuthority(std::vector<std::string> server_names = {"DNS:localhost", "IP:127.0.0.1"});

  // Empty when every file was made; else what went wrong.
  const std::string& error() const { return error_; }
  std::filesystem::path certificate() const { return dir_.path() / "authority.pem"; }
  std::filesystem::path server_certificate() const { return dir_.path() / "server.pem"; }
  std::filesystem::path server_key() const { return dir_.path() / "server.key"; }

 private:
  bool openssl(const std::vector<std::string>& args);

  TempDir dir_;
  std::string error_;
};

// For the lifetime of the object OpenSSL's default trust is `certificate`
// alone (SSL_CERT_FILE, and SSL_CERT_DIR an empty folder), and so is gRPC's
// (GRPC_DEFAULT_SSL_ROOTS_FILE_PATH); the previous values come back
// afterwards. Set it before the code under test starts threads that read
// the environment. gRPC reads its roots once per process, at its first
// secure channel: a process's gRPC tests share one authority.
class TrustOnly {
 public:
  explicit TrustOnly(const std::filesystem::path& certificate);
  ~TrustOnly();
  TrustOnly(const TrustOnly&) = delete;
  TrustOnly& operator=(const TrustOnly&) = delete;

 private:
  TempDir empty_dir_;
  std::optional<std::string> previous_file_;
  std::optional<std::string> previous_dir_;
  std::optional<std::string> previous_grpc_roots_;
};

}  // namespace ondrix::test
