#include "common/test_authority.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

extern char** environ;

namespace ondrix::test {

namespace {

constexpr const char* kOpenssl = "/usr/bin/openssl";

void restore(const char* name, const std::optional<std::string>& value) {
  if (value) {
    ::setenv(name, value->c_str(), 1);
  } else {
    ::unsetenv(name);
  }
}

std::optional<std::string> current(const char* name) {
  const char* value = std::getenv(name);
  return value ? std::optional<std::string>(value) : std::nullopt;
}

}  // namespace

TestAuthority::TestAuthority(std::vector<std::string> server_names) {
  const auto dir = dir_.path();
  std::string names;
  for (const auto& name : server_names) names += (names.empty() ? "" : ",") + name;
  write_text(dir / "server.ext",
             "subjectAltName=" + names + "\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n");
  const std::vector<std::string> ec_key = {"-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"};
  std::vector<std::string> authority = {"req", "-x509"};
  authority.insert(authority.end(), ec_key.begin(), ec_key.end());
  authority.insert(authority.end(), {"-keyout", (dir / "authority.key").string(), "-out", certificate().string(),
                                     "-days", "2", "-subj", "/CN=Ondrix Test Authority"});
  std::vector<std::string> request = {"req"};
  request.insert(request.end(), ec_key.begin(), ec_key.end());
  request.insert(request.end(), {"-keyout", server_key().string(), "-out", (dir / "server.csr").string(), "-subj",
                                 "/CN=Ondrix Test Server"});
  const std::vector<std::string> sign = {"x509",   "-req",   "-in",        (dir / "server.csr").string(),
                                         "-CA",    certificate().string(), "-CAkey",
                                         (dir / "authority.key").string(), "-CAcreateserial",
                                         "-out",   server_certificate().string(),
                                         "-days",  "2",      "-extfile",   (dir / "server.ext").string()};
  if (openssl(authority) && openssl(request)) openssl(sign);
}

bool TestAuthority::openssl(const std::vector<std::string>& args) {
  std::vector<std::string> argv_text = {kOpenssl};
  argv_text.insert(argv_text.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : argv_text) argv.push_back(a.data());
  argv.push_back(nullptr);
  const std::string log = (dir_.path() / "openssl.log").string();

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
  posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
  pid_t pid = -1;
  int rc = ::posix_spawn(&pid, kOpenssl, &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) {
    error_ = std::string("cannot start ") + kOpenssl + ": " + std::strerror(rc);
    return false;
  }
  int status = 0;
  pid_t r;
  do {
    r = ::waitpid(pid, &status, 0);
  } while (r < 0 && errno == EINTR);
  if (r != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    error_ = "openssl " + args.front() + " failed: " + read_text(log);
    return false;
  }
  return true;
}

TrustOnly::TrustOnly(const std::filesystem::path& certificate)
    : previous_file_(current("SSL_CERT_FILE")), previous_dir_(current("SSL_CERT_DIR")) {
  ::setenv("SSL_CERT_FILE", certificate.c_str(), 1);
  ::setenv("SSL_CERT_DIR", empty_dir_.path().c_str(), 1);
}

TrustOnly::~TrustOnly() {
  restore("SSL_CERT_FILE", previous_file_);
  restore("SSL_CERT_DIR", previous_dir_);
}

}  // namespace ondrix::test
