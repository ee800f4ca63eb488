/*
 * Opens a converting tap on the microphone. converter_for_input picks a converter for the engine's
 * bus-0 format. start_pcm_capture installs a tap that converts each buffer with it and passes the
 * chunks on, then starts the engine. The tap keeps only a raw pointer to the converter, so the
 * caller must keep the converter alive while the tap can run.
 */
#include "features/shared/pcm_capture.h"

#include <utility>

#include "features/shared/pcm_conversion.h"

namespace zunt::mac::vtt_detail {

std::optional<os::PcmConverter> converter_for_input(const os::AudioEngine& engine) {
  const auto input = pcm_input_format_of(engine.input_format(0));
  if (!input) return std::nullopt;
  return os::PcmConverter::create(*input);
}

bool start_pcm_capture(os::AudioEngine& engine, os::PcmConverter& converter, PcmChunkSink sink, std::string& error) {
  const os::AudioFormat format = engine.input_format(0);
  // A pointer, not a copy, goes into the closure: the tap works on the caller's converter object.
  os::PcmConverter* tap_converter = &converter;
  const bool installed = engine.install_input_tap(
      0, kCaptureTapBufferFrames, format, [tap_converter, sink = std::move(sink)](const os::AudioBuffer& buffer) {
        std::vector<uint8_t> chunk;
        // Buffers the converter rejects and buffers that convert to nothing are dropped silently,
        // so the sink only ever gets non-empty chunks.
        if (!convert_buffer_to_pcm16(buffer, *tap_converter, chunk) || chunk.empty()) return;
        sink(chunk);
      });
  if (!installed) {
    error = "the input format changed";
    return false;
  }
  engine.prepare();
  // A failed start removes the tap again, so the sink is never called and the converter is no
  // longer referenced.
  if (!engine.start(&error)) {
    engine.remove_input_tap(0);
    return false;
  }
  return true;
}

}  // namespace zunt::mac::vtt_detail
