#pragma once
// Converts the synthesis stream's 16-bit samples from its rate to the
// playback rate (24 kHz to 48 kHz in the program), with the speexdsp
// resampler at quality 4. The filter state carries over from one `process`
// to the next, so consecutive chunks join without clicks; `flush` lets out
// what the filter still holds at the end of a stream.
//
// One resampler per utterance, used by one thread. A resampler made with
// unusable parameters logs once and returns empty vectors from every call;
// callers check `is_valid` first.

#include <cstddef>
#include <cstdint>
#include <vector>

struct SpeexResamplerState_;

namespace zunt::mac::tts_detail {

class AudioResampler {
 public:
  AudioResampler(int input_rate, int output_rate, int channels);
  ~AudioResampler();
  AudioResampler(const AudioResampler&) = delete;
  AudioResampler& operator=(const AudioResampler&) = delete;

  bool is_valid() const { return state_ != nullptr; }

  // `count` interleaved samples in, about count x output / input out; a
  // trailing partial frame is ignored. Equal rates return the samples as
  // they are. Empty on failure (logged).
  std::vector<int16_t> process(const int16_t* samples, std::size_t count);
  // The filter's delayed tail, followed by a little resampled silence.
  std::vector<int16_t> flush();
  // Forgets the filter's history.
  void reset();

 private:
  SpeexResamplerState_* state_ = nullptr;
  int input_rate_;
  int output_rate_;
  int channels_;
};

}  // namespace zunt::mac::tts_detail
