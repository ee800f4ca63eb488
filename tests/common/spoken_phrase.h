#pragma once
// Speech for the recogniser of the realtime stand-in, or for the virtual
// microphone: a phrase spoken by espeak-ng and converted by sox to the
// audio the client streams, 16-bit signed little-endian PCM, mono, 16 kHz.

#include <filesystem>
#include <string>

namespace ondrix::test {

// The PCM of `phrase`; empty, with `error` set when given, on failure.
// Each phrase is synthesised once per process and then served from memory.
std::string spoken_pcm(const std::string& phrase, std::string* error = nullptr);

// The same audio as a WAV file at `path`. False, with `error`, on failure.
bool write_spoken_wav(const std::string& phrase, const std::filesystem::path& path, std::string* error = nullptr);

}  // namespace ondrix::test
