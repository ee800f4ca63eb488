/*
 * Drops an optional WAV header from the first nonempty chunk and returns whole 16-bit samples. The
 * result points straight into the chunk when it is aligned and no byte is pending; otherwise it
 * points into a reused buffer that joins a pending odd byte with the new bytes.
 */
#include "features/text_to_speech/synthesis_audio.h"

#include <cstring>

namespace zunt::mac::tts_detail {

namespace {

constexpr std::size_t kWavHeaderBytes = 44;

}  // namespace

bool starts_with_wav_header(std::string_view chunk) {
  return chunk.size() >= kWavHeaderBytes && chunk.substr(0, 4) == "RIFF" && chunk.substr(8, 4) == "WAVE";
}

std::span<const int16_t> SynthesisAudioAssembler::take(std::string_view chunk) {
  if (chunk.empty()) return {};
  if (!seen_audio_) {
    seen_audio_ = true;
    if (starts_with_wav_header(chunk)) chunk.remove_prefix(kWavHeaderBytes);
  }
  if (chunk.empty()) return {};

  // Reading int16_t through a misaligned pointer is not allowed, so such a chunk takes the copying
  // path even when no byte is pending.
  const bool aligned = reinterpret_cast<std::uintptr_t>(chunk.data()) % alignof(int16_t) == 0;
  if (!has_carried_ && aligned) {
    const std::size_t samples = chunk.size() / 2;
    if (chunk.size() % 2 != 0) {
      carried_ = chunk.back();
      has_carried_ = true;
    }
    return {reinterpret_cast<const int16_t*>(chunk.data()), samples};
  }

  // Join the carried byte (if any) with this chunk in a buffer of our own.
  const std::size_t total = chunk.size() + (has_carried_ ? 1 : 0);
  joined_.resize(total / 2);
  auto* out = reinterpret_cast<char*>(joined_.data());
  std::size_t used = 0;
  if (has_carried_ && total >= 2) {
    out[0] = carried_;
    // With one pending byte and a 4-byte chunk: total is 5, giving two samples, and 3 bytes are
    // copied after the carried one. Since 3 < 4, the chunk's last byte becomes the new carried
    // byte.
    std::memcpy(out + 1, chunk.data(), joined_.size() * 2 - 1);
    used = joined_.size() * 2 - 1;
  } else if (!has_carried_) {
    std::memcpy(out, chunk.data(), joined_.size() * 2);
    used = joined_.size() * 2;
  }
  has_carried_ = used < chunk.size();
  if (has_carried_) carried_ = chunk.back();
  return {joined_.data(), joined_.size()};
}

}  // namespace zunt::mac::tts_detail
