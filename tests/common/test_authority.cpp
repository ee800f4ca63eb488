/*
 * Makes a throwaway certificate authority and a server certificate with three openssl runs: a
 * self-signed authority, a server key and signing request, and the signature. Each step runs only
 * if the one before it succeeded, and every file lands in the object's TempDir. TrustOnly swaps
 * the trust environment variables for its lifetime and puts back each earlier value, or unsets it.
 */
#include "common/test_authority.h"

#include <cstdlib>

#include "common/process_wait.h"

namespace ondrix::test {

namespace {

constexpr const char* kOpenssl = "/usr/bin/openssl";
constexpr const char* kGrpcRoots = "GRPC_DEFAULT_SSL_ROOTS_FILE_PATH";

// A variable that was absent before is unset, not set to an empty string.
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
  // The extension file marks the server certificate as not a CA and as valid for server
  // authentication, with the given alternative names.
  write_text(dir / "server.ext",
             "subjectAltName=" + names + "\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n");
  // P-256 EC keys, written unencrypted by -nodes so no pass phrase is needed.
  const std::vector<std::string> ec_key = {"-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"};
  // With -x509, req makes a self-signed authority certificate valid for 2 days.
  std::vector<std::string> authority = {"req", "-x509"};
  authority.insert(authority.end(), ec_key.begin(), ec_key.end());
  authority.insert(authority.end(), {"-keyout", (dir / "authority.key").string(), "-out", certificate().string(),
                                     "-days", "2", "-subj", "/CN=Ondrix Test Authority"});
  std::vector<std::string> request = {"req"};
  request.insert(request.end(), ec_key.begin(), ec_key.end());
  request.insert(request.end(), {"-keyout", server_key().string(), "-out", (dir / "server.csr").string(), "-subj",
                                 "/CN=Ondrix Test Server"});
  // Signs the server request with the authority key; -CAcreateserial writes a serial file next to
  // the other files.
  const std::vector<std::string> sign = {"x509",   "-req",   "-in",        (dir / "server.csr").string(),
                                         "-CA",    certificate().string(), "-CAkey",
                                         (dir / "authority.key").string(), "-CAcreateserial",
                                         "-out",   server_certificate().string(),
                                         "-days",  "2",      "-extfile",   (dir / "server.ext").string()};
  // openssl returns false on failure, so a failed step stops the chain and error_ keeps that
  // step's message.
  if (openssl(authority) && openssl(request)) openssl(sign);
}

bool TestAuthority::openssl(const std::vector<std::string>& args) {
  // Each run overwrites error_, and all runs append to one log in the temporary folder.
  error_ = run_tool(kOpenssl, args, dir_.path() / "openssl.log", std::chrono::seconds(60));
  return error_.empty();
}

TrustOnly::TrustOnly(const std::filesystem::path& certificate)
    : previous_file_(current("SSL_CERT_FILE")),
      previous_dir_(current("SSL_CERT_DIR")),
      previous_grpc_roots_(current(kGrpcRoots)) {
  ::setenv("SSL_CERT_FILE", certificate.c_str(), 1);
  ::setenv("SSL_CERT_DIR", empty_dir_.path().c_str(), 1);
  ::setenv(kGrpcRoots, certificate.c_str(), 1);
}

TrustOnly::~TrustOnly() {
  restore("SSL_CERT_FILE", previous_file_);
  restore("SSL_CERT_DIR", previous_dir_);
  restore(kGrpcRoots, previous_grpc_roots_);
}

}  // namespace ondrix::test
