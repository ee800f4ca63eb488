#pragma once
// The WAV file of each dictation: its name and folder, the writer, and the
// small file operations the stop pipeline and the upload queue need; and
// the same WAV built in memory, as a spoken command is uploaded.
//
// Recordings lie directly in the process's temporary folder, which other
// users share: each file is created new and owner-only, never through a
// link and never over a file that is already there.
//
// Folder failures are values: an empty path or folder means there is none,
// and every operation here treats an empty path as nothing to do (the writer
// returns false, removal does nothing, reading gives no bytes), so a
// recording that has no path simply gets no file.

#include <cstdint>
#include <string>
#include <vector>

namespace zunt::mac::vtt_detail {

// The folder recordings lie in (std::filesystem::temp_directory_path());
// "" when the system has no usable temporary folder, which is logged.
std::string recordings_directory();

// A fresh path for one recording: the recordings folder joined with
// "zunt_recording_<unix ms>_<hex>.wav", <hex> a random 32-bit number in
// lowercase hexadecimal without leading zeros. "" when there is no
// recordings folder (logged once here; the caller records without a file).
std::string make_recording_path();

// Whether `path` names a recording of this program as make_recording_path
// makes them: directly inside the recordings folder (compared as written,
// after lexical normalisation) and named "zunt_recording_<digits>_<1 to 8
// lowercase hex digits>.wav". Paths read back from files on disk are checked
// with it before anything reads or deletes what they name.
bool is_recording_path(const std::string& path);

// Writes a 44-byte PCM WAV header (16 bits per sample) and `pcm` as given
// (signed 16-bit little-endian samples, interleaved when `channels` > 1) to
// a new file at `path` with mode 0600, whatever the umask. True when the
// whole file was written.
//
// False without touching the file system when `path` or `pcm` is empty.
// False, logged, when the header cannot describe the audio (channels or
// sample rate below 1, or sizes beyond its 32-bit fields), and when `path`
// already names anything, a symbolic link included: that file is left as it
// is. A write that fails part-way removes what it created.
bool write_pcm16_wav_file(const std::string& path, const std::vector<std::uint8_t>& pcm, int sample_rate,
                          int channels);

// The same WAV file in memory: the 44-byte header, then `pcm`. Empty when
// the header cannot describe the audio (as above).
std::vector<std::uint8_t> pcm16_wav_bytes(const std::vector<std::uint8_t>& pcm, int sample_rate, int channels);

// Deletes the file at `path` (a link itself, never its target; never a
// folder). An empty path, a missing file and any other failure are ignored.
void remove_file_if_exists(const std::string& path);

// The whole file; empty when it cannot be read.
std::vector<std::uint8_t> read_file_bytes(const std::string& path);

// The samples of a WAV file as `write_pcm16_wav_file` writes it: the bytes
// after the 44-byte header when `bytes` is longer than 44 and starts with
// "RIFF" and has "WAVE" at offset 8; otherwise `bytes` unchanged. Chunks are
// not walked: files from elsewhere with extra chunks keep them in the result.
std::vector<std::uint8_t> extract_pcm_payload(const std::vector<std::uint8_t>& bytes);

}  // namespace zunt::mac::vtt_detail
