#pragma once
// Account tokens as the accounts service shapes them, for tests that need
// one without asking the service.

#include <string>

#include <nlohmann/json.hpp>

#include "os/base64.h"

namespace ondrix::test {

// A token whose payload is exactly `payload_text` (base64url, no padding).
inline std::string jwt_with_payload_text(const std::string& payload_text) {
  std::string encoded = os::base64_encode(payload_text);
  for (auto& c : encoded) {
    if (c == '+') c = '-';
    if (c == '/') c = '_';
  }
  while (!encoded.empty() && encoded.back() == '=') encoded.pop_back();
  return "eyJhbGciOiJIUzI1NiJ9." + encoded + ".c2ln";
}

inline std::string jwt_with_payload(const nlohmann::json& payload) { return jwt_with_payload_text(payload.dump()); }

}  // namespace ondrix::test
