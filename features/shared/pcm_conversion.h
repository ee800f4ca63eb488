#pragma once
// One captured buffer into one chunk of what the realtime service takes:
// 16-bit signed little-endian PCM, mono, 16 kHz.

#include <cstdint>
#include <optional>
#include <vector>

#include "os/audio_engine.h"
#include "os/pcm_converter.h"

namespace zunt::mac::vtt_detail {

// Replaces `out` with the conversion of `buffer`. True when the buffer was
// converted (an empty buffer gives an empty chunk); false when it is not in
// the converter's input format or the conversion failed. Input already in
// the service's format is copied unchanged.
bool convert_buffer_to_pcm16(const os::AudioBuffer& buffer, os::PcmConverter& converter, std::vector<uint8_t>& out);

// The converter's input format for what the engine captures; nullopt when
// the engine's format cannot be converted.
std::optional<os::PcmInputFormat> pcm_input_format_of(const os::AudioFormat& format);

}  // namespace zunt::mac::vtt_detail
