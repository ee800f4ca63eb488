#pragma once
// The speech-synthesis stand-in as the program reaches it: over TLS from an
// authority the test process trusts, its target in ONDRIX_TTS_GRPC_TARGET
// while it lives, accepting the synthesis tokens of a backend stand-in that
// shares its token key (both use the stand-ins' default key when none is
// given).

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "common/peer_process.h"
#include "common/test_authority.h"
#include "common/tts_grpc_peer.h"

namespace ondrix::test {

// The gRPC library reads its trusted roots once per process, so every
// synthesis test of a process trusts the one authority made here.
class SynthesisAuthority {
 public:
  static SynthesisAuthority& instance() {
    static SynthesisAuthority authority;
    return authority;
  }
  const TestAuthority& authority() const { return authority_; }

  // `options` serving TLS with a certificate of this authority.
  PeerOptions secure(PeerOptions options) const {
    options.certificate = authority_.server_certificate();
    options.private_key = authority_.server_key();
    return options;
  }

 private:
  SynthesisAuthority() : trust_(authority_.certificate()) {}
  TestAuthority authority_;
  TrustOnly trust_;
};

class SynthesisStandIn {
 public:
  explicit SynthesisStandIn(const PeerOptions& options = {})
      : peer_(SynthesisAuthority::instance().secure(options)) {
    if (peer_.ok()) ::setenv("ONDRIX_TTS_GRPC_TARGET", peer_.target().c_str(), 1);
  }
  ~SynthesisStandIn() { ::unsetenv("ONDRIX_TTS_GRPC_TARGET"); }
  SynthesisStandIn(const SynthesisStandIn&) = delete;
  SynthesisStandIn& operator=(const SynthesisStandIn&) = delete;

  bool ok() const { return SynthesisAuthority::instance().authority().error().empty() && peer_.ok(); }
  TtsGrpcPeer& peer() { return peer_; }

 private:
  TtsGrpcPeer peer_;
};

}  // namespace ondrix::test
