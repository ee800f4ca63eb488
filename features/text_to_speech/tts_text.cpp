/*
 * Text helpers of the service requests: the mode name sent in a token body and the idempotency key
 * that ties a token request's header and body together.
 */
#include "features/text_to_speech/tts_text.h"

#include <algorithm>
#include <cctype>

#include "os/secure_random.h"
#include "os/uuid.h"
#include "support/text_utils.h"

namespace zunt::mac::tts_detail {

std::string normalize_tts_mode(std::string_view mode) {
  std::string lowered(mode);
  std::transform(lowered.begin(), lowered.end(), lowered.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return lowered == "batch" ? "batch" : "streaming";
}

std::string generate_idempotency_key() {
  std::string key;
  for (char c : os::make_uuid_string()) {
    if (c != '-') key.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
  }
  // A system UUID stripped of its four dashes has exactly 32 characters; any other length means no
  // usable UUID was produced.
  if (key.size() == 32) return key;
  // No UUID from the system: the same shape from the secure random source.
  unsigned char bytes[16] = {};
  os::secure_random_bytes(bytes, sizeof bytes);
  static constexpr char kHex[] = "0123456789abcdef";
  key.clear();
  for (unsigned char b : bytes) {
    // Each byte gives two digits, high nibble first: 0xA7 becomes "a7", so 16 bytes make 32
    // digits.
    key.push_back(kHex[b >> 4]);
    key.push_back(kHex[b & 0x0F]);
  }
  return key;
}

}  // namespace zunt::mac::tts_detail
