/*
 * Checks that captured audio has a format the converter takes, then runs the conversion.
 * pcm_input_format_of turns the engine's floating-point rate into the converter's whole-number
 * form. convert_buffer_to_pcm16 compares each buffer's format with the converter's, so a device
 * change during capture gives false instead of misread samples.
 */
#include "features/shared/pcm_conversion.h"

#include <cmath>
#include <limits>

namespace zunt::mac::vtt_detail {

std::optional<os::PcmInputFormat> pcm_input_format_of(const os::AudioFormat& format) {
  if (!format.valid() || !std::isfinite(format.sample_rate)) return std::nullopt;
  // The resampler works in whole frames per second; capture devices run at
  // whole rates.
  const double rate = std::round(format.sample_rate);
  // A rate such as 44100.5 is refused, while 48000.0 passes. The upper bound keeps the cast to
  // uint32_t defined.
  if (rate != format.sample_rate || rate > std::numeric_limits<uint32_t>::max()) return std::nullopt;
  return os::PcmInputFormat{static_cast<uint32_t>(rate), format.channels, format.sample_type};
}

bool convert_buffer_to_pcm16(const os::AudioBuffer& buffer, os::PcmConverter& converter, std::vector<uint8_t>& out) {
  // out is cleared first, so it is empty whenever false is returned.
  out.clear();
  const auto input = pcm_input_format_of(buffer.format);
  const os::PcmInputFormat& expected = converter.input_format();
  if (!input || input->sample_rate != expected.sample_rate || input->channels != expected.channels ||
      input->sample_type != expected.sample_type) {
    return false;
  }
  // A zero-frame buffer gives true with an empty chunk, and the converter is not called.
  if (buffer.frames == 0) return true;
  return converter.convert(buffer.samples, buffer.frames, out);
}

}  // namespace zunt::mac::vtt_detail
