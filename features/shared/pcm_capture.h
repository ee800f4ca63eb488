#pragma once
// Microphone audio as the speech services take it: the default input's
// buffers converted, one by one on the engine's audio thread, to 16-bit
// signed little-endian PCM, mono, 16 kHz. Dictation and the voice-chosen
// command both capture through here.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "os/audio_engine.h"
#include "os/pcm_converter.h"

namespace zunt::mac::vtt_detail {

// The engine hands over audio in buffers of this many frames: about 11 ms
// at 48 kHz, short enough that a listener hears speech without delay.
inline constexpr uint32_t kCaptureTapBufferFrames = 512;

// Called on the audio thread with each converted, non-empty chunk; it may
// take the bytes.
using PcmChunkSink = std::function<void(std::vector<uint8_t>& chunk)>;

// A converter from the engine's input format; nullopt without an input
// device or for a format that cannot be converted.
std::optional<os::PcmConverter> converter_for_input(const os::AudioEngine& engine);

// Installs the converting tap on bus 0 and starts the engine. On failure
// the tap is gone again, `error` says why, and `sink` is never called. The
// tap uses `converter` until the engine stops or its tap is removed, so
// both must outlive that.
bool start_pcm_capture(os::AudioEngine& engine, os::PcmConverter& converter, PcmChunkSink sink, std::string& error);

}  // namespace zunt::mac::vtt_detail
