#pragma once
// Turns the byte chunks of a synthesis stream into 16-bit samples.
//
// The service sends headerless little-endian PCM, except that the first
// chunk may begin with a 44-byte WAV header, which is dropped. Chunks need
// not end on a sample: an odd byte left at the end of one chunk is kept and
// joined with the first byte of the next, so that a sample split between two
// chunks arrives whole and every later sample stays aligned. A byte still
// left when the stream ends is half a sample and is dropped.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace zunt::mac::tts_detail {

class SynthesisAudioAssembler {
 public:
  // The whole samples `chunk` completes, valid until the next call; empty
  // for an empty chunk, a bare header, or a single byte kept for later.
  // Points into `chunk` itself whenever no byte is carried over and the
  // bytes are aligned; otherwise into a buffer of the assembler.
  std::span<const int16_t> take(std::string_view chunk);

  // A byte is waiting for its other half.
  bool has_carried_byte() const { return has_carried_; }

 private:
  bool seen_audio_ = false;
  bool has_carried_ = false;
  char carried_ = 0;
  std::vector<int16_t> joined_;
};

// True for a chunk that begins with a RIFF/WAVE header of 44 bytes.
bool starts_with_wav_header(std::string_view chunk);

}  // namespace zunt::mac::tts_detail
