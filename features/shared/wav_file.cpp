/*
 * Writes and reads the temporary WAV recordings and builds in-memory WAV bytes. wav_header lays
 * out the 44-byte little-endian PCM header. header_can_describe first checks that the sizes fit
 * its 16- and 32-bit fields, and both writers rely on that check before they narrow.
 * make_recording_path names files in the temporary folder by a pattern that is_recording_path
 * recognizes again, so only names of that shape directly in that folder count as recordings.
 * extract_pcm_payload undoes the header by skipping its fixed 44 bytes.
 */
#include "features/shared/wav_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <limits>
#include <random>
#include <string_view>
#include <system_error>

#include "os/files.h"
#include "os/system_log.h"

namespace zunt::mac::vtt_detail {
namespace {

namespace fs = std::filesystem;

// The header has no extra chunks, so the audio always starts at byte 44, which extract_pcm_payload
// relies on.
constexpr std::size_t kHeaderSize = 44;
// The RIFF size field holds the data size plus the 36 header bytes after it.
constexpr std::uint64_t kMaxDataSize = std::numeric_limits<std::uint32_t>::max() - 36;

// The path is escaped before logging; the errno is shown as its text.
void log_write_failure(const std::string& path, std::string_view what, int error) {
  os::system_log("[VoiceToText] ", what, " ", os::escape_for_log(path), ": ", std::strerror(error));
}

void put_u16(std::uint8_t* at, std::uint16_t value) {
  at[0] = static_cast<std::uint8_t>(value);
  at[1] = static_cast<std::uint8_t>(value >> 8);
}

// Least significant byte first: 16000 (0x3E80) is written as 0x80 0x3E 0x00 0x00.
void put_u32(std::uint8_t* at, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) at[i] = static_cast<std::uint8_t>(value >> (8 * i));
}

// Copies exactly four bytes; every tag passed has four characters, "fmt " with its trailing space.
void put_tag(std::uint8_t* at, std::string_view tag) { std::memcpy(at, tag.data(), 4); }

std::array<std::uint8_t, kHeaderSize> wav_header(std::uint32_t data_size, std::uint32_t sample_rate,
                                                 std::uint16_t channels) {
  // Two bytes per sample per channel, so mono gives 2 and the byte rate at 16 kHz is 32000.
  const auto block_align = static_cast<std::uint16_t>(channels * 2);
  std::array<std::uint8_t, kHeaderSize> header{};
  std::uint8_t* h = header.data();
  put_tag(h, "RIFF");
  put_u32(h + 4, data_size + 36);
  put_tag(h + 8, "WAVE");
  put_tag(h + 12, "fmt ");
  // A fmt chunk of 16 bytes is the plain-PCM layout, with no extension fields.
  put_u32(h + 16, 16);
  put_u16(h + 20, 1);  // PCM
  put_u16(h + 22, channels);
  put_u32(h + 24, sample_rate);
  put_u32(h + 28, block_align * sample_rate);
  put_u16(h + 32, block_align);
  put_u16(h + 34, 16);
  put_tag(h + 36, "data");
  put_u32(h + 40, data_size);
  return header;
}

// Whether the header's fixed-width fields can hold what describes the audio.
bool header_can_describe(std::size_t data_size, int sample_rate, int channels) {
  // Rate and channels must be positive. Channels are capped at 32767 so that channels * 2 still
  // fits block_align's 16 bits.
  if (sample_rate < 1 || channels < 1 || channels > std::numeric_limits<std::uint16_t>::max() / 2) return false;
  const std::uint64_t byte_rate = static_cast<std::uint64_t>(channels) * 2 * static_cast<std::uint64_t>(sample_rate);
  // The byte rate is computed in 64 bits so its overflow check cannot itself overflow; 192000
  // bytes at 16000 Hz mono pass easily.
  return data_size <= kMaxDataSize && byte_rate <= std::numeric_limits<std::uint32_t>::max();
}

std::string_view as_chars(const std::uint8_t* data, std::size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

bool all_of_class(std::string_view text, bool (*in_class)(char)) {
  for (const char c : text) {
    if (!in_class(c)) return false;
  }
  // Empty text does not count as all of a class, so an empty digit run or an empty hex part fails
  // the name test.
  return !text.empty();
}

bool is_decimal_digit(char c) { return c >= '0' && c <= '9'; }
bool is_lower_hex_digit(char c) { return is_decimal_digit(c) || (c >= 'a' && c <= 'f'); }

// "zunt_recording_<digits>_<1 to 8 lowercase hex digits>.wav".
bool is_recording_file_name(std::string_view name) {
  constexpr std::string_view kPrefix = "zunt_recording_";
  constexpr std::string_view kSuffix = ".wav";
  // The name must be longer than prefix plus suffix, so the middle has at least one byte.
  if (name.size() <= kPrefix.size() + kSuffix.size() || name.substr(0, kPrefix.size()) != kPrefix ||
      name.substr(name.size() - kSuffix.size()) != kSuffix) {
    return false;
  }
  const std::string_view middle = name.substr(kPrefix.size(), name.size() - kPrefix.size() - kSuffix.size());
  // Digits hold no underscore, so the first one ends the time. A second underscore lands in the
  // hex part and fails there. The 1-8 lowercase hex digits match what to_chars writes for a
  // uint32_t.
  const auto separator = middle.find('_');
  if (separator == std::string_view::npos) return false;
  const std::string_view hex = middle.substr(separator + 1);
  return all_of_class(middle.substr(0, separator), is_decimal_digit) && hex.size() <= 8 &&
         all_of_class(hex, is_lower_hex_digit);
}

}  // namespace

std::string recordings_directory() {
  std::error_code ec;
  // Uses the error_code form so no exception escapes. An empty result means "no recordings folder"
  // to every caller here, and each then fails or refuses.
  const fs::path folder = fs::temp_directory_path(ec);
  if (ec) {
    os::system_log("[VoiceToText] No temporary folder for recordings: ", ec.message());
    return {};
  }
  return folder.string();
}

std::string make_recording_path() {
  const std::string folder = recordings_directory();
  if (folder.empty()) return {};
  // Wall-clock milliseconds since the epoch, written as decimal digits in the name.
  const auto unix_ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                           std::chrono::system_clock::now().time_since_epoch())
                           .count();
  // Seeded afresh for every name, so that names drawn by different
  // processes (or after a fork) in the same millisecond still differ.
  std::mt19937_64 engine(std::random_device{}());
  std::uniform_int_distribution<std::uint32_t> draw(0, std::numeric_limits<std::uint32_t>::max());
  std::array<char, 8> hex{};
  // Base 16 gives lowercase digits with no leading zeros; a uint32_t needs at most 8, so the
  // buffer always suffices. For example, 255 gives "ff".
  const auto end = std::to_chars(hex.data(), hex.data() + hex.size(), draw(engine), 16).ptr;
  const std::string name =
      "zunt_recording_" + std::to_string(unix_ms) + "_" + std::string(hex.data(), end) + ".wav";
  return (fs::path(folder) / name).string();
}

bool is_recording_path(const std::string& path) {
  if (path.empty()) return false;
  // lexically_normal removes "." and ".." as text only, so "/tmp/x/../name.wav" compares as a file
  // in /tmp; symbolic links are not resolved.
  const fs::path given = fs::path(path).lexically_normal();
  const std::string folder = recordings_directory();
  if (folder.empty() || !given.is_absolute()) return false;
  fs::path normal_folder = fs::path(folder).lexically_normal();
  // "/tmp/" and "/tmp" are one folder.
  if (!normal_folder.has_filename()) normal_folder = normal_folder.parent_path();
  // Only direct children of the folder count; a matching name in a subfolder is refused.
  if (given.parent_path() != normal_folder) return false;
  return is_recording_file_name(given.filename().string());
}

bool write_pcm16_wav_file(const std::string& path, const std::vector<std::uint8_t>& pcm, int sample_rate,
                          int channels) {
  // An empty path or empty audio writes nothing and gives false.
  if (path.empty() || pcm.empty()) return false;
  if (!header_can_describe(pcm.size(), sample_rate, channels)) {
    os::system_log("[VoiceToText] Recording not written, a WAV header cannot describe it: ", pcm.size(),
                   " bytes, ", sample_rate, " Hz, ", channels, " channels");
    return false;
  }
  // The temporary folder is shared: a name someone else has already put
  // there (a file, or a link to one of ours) must not be written through.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) {
    log_write_failure(path, "Cannot create recording", errno);
    return false;
  }
  const auto header = wav_header(static_cast<std::uint32_t>(pcm.size()), static_cast<std::uint32_t>(sample_rate),
                                 static_cast<std::uint16_t>(channels));
  // The umask can only narrow 0600; fchmod makes the mode exact.
  bool ok = ::fchmod(fd, 0600) == 0 && os::write_all(fd, as_chars(header.data(), header.size())) &&
            os::write_all(fd, as_chars(pcm.data(), pcm.size()));
  // errno is kept before close, which may change it, so a failed write is reported with its own
  // error.
  int error = errno;
  // A close that fails after good writes still counts as a failure. Its errno replaces the saved
  // one only when nothing failed earlier.
  if (::close(fd) != 0 && ok) {
    ok = false;
    error = errno;
  }
  // A partly written file is removed. Because open used O_EXCL, the name removed is the one this
  // call created.
  if (!ok) {
    log_write_failure(path, "Cannot write recording", error);
    ::unlink(path.c_str());
  }
  return ok;
}

std::vector<std::uint8_t> pcm16_wav_bytes(const std::vector<std::uint8_t>& pcm, int sample_rate, int channels) {
  // An audio size or format the header cannot describe gives an empty vector; unlike the file
  // writer, it logs nothing.
  if (!header_can_describe(pcm.size(), sample_rate, channels)) return {};
  const auto header = wav_header(static_cast<std::uint32_t>(pcm.size()), static_cast<std::uint32_t>(sample_rate),
                                 static_cast<std::uint16_t>(channels));
  std::vector<std::uint8_t> wav;
  wav.reserve(header.size() + pcm.size());
  wav.insert(wav.end(), header.begin(), header.end());
  wav.insert(wav.end(), pcm.begin(), pcm.end());
  return wav;
}

// The unlink result is ignored, so a file that is already gone is not an error.
void remove_file_if_exists(const std::string& path) {
  if (path.empty()) return;
  ::unlink(path.c_str());
}

std::vector<std::uint8_t> read_file_bytes(const std::string& path) {
  if (path.empty()) return {};
  // A failed read and an empty path both give an empty vector, the same as an empty file.
  const auto contents = os::read_file(path);
  if (!contents) return {};
  return {contents->begin(), contents->end()};
}

std::vector<std::uint8_t> extract_pcm_payload(const std::vector<std::uint8_t>& bytes) {
  const auto tag_at = [&](std::size_t offset, std::string_view tag) {
    return std::memcmp(bytes.data() + offset, tag.data(), tag.size()) == 0;
  };
  // The size test runs first, so the tag reads stay inside the vector. Only the RIFF and WAVE tags
  // are checked; then exactly 44 bytes are skipped, the layout wav_header writes. Any other input
  // is returned unchanged.
  if (bytes.size() > kHeaderSize && tag_at(0, "RIFF") && tag_at(8, "WAVE")) {
    return {bytes.begin() + kHeaderSize, bytes.end()};
  }
  return bytes;
}

}  // namespace zunt::mac::vtt_detail
