// The recording files: the header, the names, and what the writer does
// when the shared temporary folder already holds something at its path.

#include "features/shared/wav_file.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "common/child_process.h"
#include "common/file_mode.h"
#include "common/temp_home.h"

namespace {

namespace fs = std::filesystem;
namespace vtt = zunt::mac::vtt_detail;
using Bytes = std::vector<std::uint8_t>;
using ondrix::test::mode_of;
using ondrix::test::read_text;
using ondrix::test::TempDir;
using ondrix::test::write_text;

// Reads little-endian. The top byte is widened to unsigned before the shift by 24, so that shift
// is done on an unsigned value rather than on a promoted int.
std::uint32_t u32_at(const Bytes& b, std::size_t at) {
  return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (static_cast<std::uint32_t>(b[at + 3]) << 24);
}
std::uint16_t u16_at(const Bytes& b, std::size_t at) { return static_cast<std::uint16_t>(b[at] | (b[at + 1] << 8)); }
std::string tag_at(const Bytes& b, std::size_t at) { return std::string(b.begin() + at, b.begin() + at + 4); }

// The pattern i*7+3 (wrapping mod 256) never repeats a byte in a short run of neighbours, so
// dropped, reordered or shifted samples change the payload.
Bytes some_pcm(std::size_t size) {
  Bytes pcm(size);
  for (std::size_t i = 0; i < size; ++i) pcm[i] = static_cast<std::uint8_t>(i * 7 + 3);
  return pcm;
}

std::int64_t unix_ms_now() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

// TMPDIR points at a fresh folder for the test, so the recordings folder is
// that folder and nothing from elsewhere lies in it.
class WavFileTest : public ::testing::Test {
 protected:
  // dir_ is a member, so it is constructed before this body runs and folder() already names the
  // fresh folder. The old TMPDIR is saved first so the destructor can restore it, or unset TMPDIR
  // if there was none.
  WavFileTest() {
    if (const char* old = std::getenv("TMPDIR")) previous_tmpdir_ = old;
    ::setenv("TMPDIR", folder().c_str(), 1);
  }
  ~WavFileTest() override {
    if (previous_tmpdir_) {
      ::setenv("TMPDIR", previous_tmpdir_->c_str(), 1);
    } else {
      ::unsetenv("TMPDIR");
    }
  }

  const fs::path& folder() const { return dir_.path(); }
  fs::path file(const std::string& name) const { return folder() / name; }
  bool folder_is_empty() const { return fs::is_empty(folder()); }

 private:
  TempDir dir_;
  std::optional<std::string> previous_tmpdir_;
};

// 32000 bytes of 16-bit samples is 16000 frames, one second at 16 kHz mono.
TEST_F(WavFileTest, WritesTheHeaderThenTheSamplesAsGiven) {
  const Bytes pcm = some_pcm(32000);  // one second of 16 kHz mono
  const auto path = file("one_second.wav");
  ASSERT_TRUE(vtt::write_pcm16_wav_file(path, pcm, 16000, 1));

  const Bytes bytes = vtt::read_file_bytes(path);
  // The file is 44 header bytes plus 32000 payload bytes, and the RIFF size at offset 4 is that
  // total minus the 8 bytes of the RIFF tag and size: 32044 − 8 = 32036.
  ASSERT_EQ(bytes.size(), 32044u);
  EXPECT_EQ(tag_at(bytes, 0), "RIFF");
  EXPECT_EQ(u32_at(bytes, 4), 32036u);
  EXPECT_EQ(tag_at(bytes, 8), "WAVE");
  EXPECT_EQ(tag_at(bytes, 12), "fmt ");
  EXPECT_EQ(u32_at(bytes, 16), 16u);
  EXPECT_EQ(u16_at(bytes, 20), 1u);  // PCM
  EXPECT_EQ(u16_at(bytes, 22), 1u);
  EXPECT_EQ(u32_at(bytes, 24), 16000u);
  // The byte rate is rate × channels × 2 = 16000 × 1 × 2, and the block align is 1 × 2.
  EXPECT_EQ(u32_at(bytes, 28), 32000u);
  EXPECT_EQ(u16_at(bytes, 32), 2u);
  EXPECT_EQ(u16_at(bytes, 34), 16u);
  EXPECT_EQ(tag_at(bytes, 36), "data");
  EXPECT_EQ(u32_at(bytes, 40), 32000u);
  EXPECT_EQ(vtt::extract_pcm_payload(bytes), pcm);
}

TEST_F(WavFileTest, TheWavBuiltInMemoryIsTheFileWrittenAndRefusesWhatNoHeaderFits) {
  const Bytes pcm = some_pcm(6400);
  const auto path = file("in_memory.wav");
  ASSERT_TRUE(vtt::write_pcm16_wav_file(path, pcm, 16000, 1));
  // The bytes built in memory must match the file byte for byte. An empty payload still yields a
  // full 44-byte header, while a zero rate or zero channels yields no bytes at all.
  EXPECT_EQ(vtt::pcm16_wav_bytes(pcm, 16000, 1), vtt::read_file_bytes(path));
  EXPECT_EQ(vtt::pcm16_wav_bytes({}, 16000, 1).size(), 44u);
  EXPECT_TRUE(vtt::pcm16_wav_bytes(pcm, 0, 1).empty());
  EXPECT_TRUE(vtt::pcm16_wav_bytes(pcm, 16000, 0).empty());
}

// Block align is channels × 2 and byte rate is rate × block align; for stereo at 48 kHz that is 4
// and 48000 × 4 = 192000.
TEST_F(WavFileTest, ChannelsAndRateGiveBlockAlignAndByteRate) {
  struct Case {
    const char* name;
    int sample_rate;
    int channels;
    std::uint16_t block_align;
    std::uint32_t byte_rate;
  };
  const Case cases[] = {
      {"mono_16k", 16000, 1, 2, 32000},
      {"stereo_16k", 16000, 2, 4, 64000},
      {"stereo_48k", 48000, 2, 4, 192000},
  };
  for (const auto& c : cases) {
    const auto path = file(std::string(c.name) + ".wav");
    ASSERT_TRUE(vtt::write_pcm16_wav_file(path, some_pcm(64), c.sample_rate, c.channels)) << c.name;
    const Bytes bytes = vtt::read_file_bytes(path);
    ASSERT_EQ(bytes.size(), 44u + 64u) << c.name;
    EXPECT_EQ(u16_at(bytes, 22), c.channels) << c.name;
    EXPECT_EQ(u32_at(bytes, 24), static_cast<std::uint32_t>(c.sample_rate)) << c.name;
    EXPECT_EQ(u32_at(bytes, 28), c.byte_rate) << c.name;
    EXPECT_EQ(u16_at(bytes, 32), c.block_align) << c.name;
  }
}

// In the two overflow rows, 40000 channels × 2 gives 80000, which does not fit the 16-bit block
// align, and 2e9 × 4 gives 8e9, above the 32-bit byte-rate limit. After each refusal the folder
// must still be empty, so nothing is created even briefly.
TEST_F(WavFileTest, WritesNoFileWhenThereIsNothingToWriteOrNoHeaderFitsIt) {
  struct Case {
    const char* name;
    std::string path;
    Bytes pcm;
    int sample_rate;
    int channels;
  };
  const std::string path = file("refused.wav");
  const Case cases[] = {
      {"no samples", path, {}, 16000, 1},
      {"no path", "", some_pcm(320), 16000, 1},
      {"no channels", path, some_pcm(320), 16000, 0},
      {"negative channels", path, some_pcm(320), 16000, -1},
      {"block align beyond 16 bits", path, some_pcm(320), 16000, 40000},
      {"no sample rate", path, some_pcm(320), 0, 1},
      {"byte rate beyond 32 bits", path, some_pcm(320), 2'000'000'000, 2},
  };
  for (const auto& c : cases) {
    EXPECT_FALSE(vtt::write_pcm16_wav_file(c.path, c.pcm, c.sample_rate, c.channels)) << c.name;
    EXPECT_TRUE(folder_is_empty()) << c.name;
  }
}

// The masks run up to 0277, which would strip even the owner's write bit. Every recording must
// still end up 0600.
TEST_F(WavFileTest, RecordingsAreOwnerOnlyWhateverTheUmask) {
  const mode_t umasks[] = {0000, 0022, 0077, 0277};
  for (mode_t mask : umasks) {
    const mode_t previous = ::umask(mask);
    const auto path = file("umask_" + std::to_string(mask) + ".wav");
    const bool written = vtt::write_pcm16_wav_file(path, some_pcm(320), 16000, 1);
    ::umask(previous);
    ASSERT_TRUE(written) << std::oct << mask;
    EXPECT_EQ(mode_of(path), 0600u) << std::oct << mask;
  }
}

TEST_F(WavFileTest, AFileAlreadyAtThePathIsLeftAsItIs) {
  const auto path = file("taken.wav");
  write_text(path, "someone else's file");
  // The unusual mode 0604 shows whether the writer changed the permissions, and not just the
  // contents.
  fs::permissions(path, fs::perms::owner_read | fs::perms::owner_write | fs::perms::others_read);

  EXPECT_FALSE(vtt::write_pcm16_wav_file(path, some_pcm(320), 16000, 1));
  EXPECT_EQ(read_text(path), "someone else's file");
  EXPECT_EQ(mode_of(path), 0604u);
}

// Both a link to an existing file and a dangling link must be refused. The link itself stays, the
// target keeps its text, and the dangling target is never created.
TEST_F(WavFileTest, ALinkAtThePathIsNotWrittenThrough) {
  const auto target = file("precious.txt");
  write_text(target, "precious");
  struct Case {
    const char* name;
    fs::path link_to;
  };
  const Case cases[] = {
      {"link to an existing file", target},
      {"dangling link", file("would_be_created.txt")},
  };
  for (const auto& c : cases) {
    const auto path = file(std::string(c.name) + ".wav");
    fs::create_symlink(c.link_to, path);

    EXPECT_FALSE(vtt::write_pcm16_wav_file(path, some_pcm(320), 16000, 1)) << c.name;
    EXPECT_TRUE(fs::is_symlink(path)) << c.name;
  }
  EXPECT_EQ(read_text(target), "precious");
  EXPECT_FALSE(fs::exists(file("would_be_created.txt")));
}

TEST_F(WavFileTest, AWriteThatFailsPartWayLeavesNoFileBehind) {
  const auto path = file("cut_short.wav");
  // The child is forked; only a process of one thread forks safely (as
  // each test runs under ctest).
  if (ondrix::test::running_thread_count() != 1) GTEST_SKIP() << "other threads run in this process";
  ondrix::test::ChildProcess child([&] {
    // 1000 bytes holds the 44-byte header and about 956 sample bytes, so the write of 32000 bytes
    // fails part-way.
    ondrix::test::limit_file_size(1000);  // the header and some samples fit, the rest not
    if (vtt::write_pcm16_wav_file(path, some_pcm(32000), 16000, 1)) return 1;
    // symlink_status makes any leftover, a link included, count as a file left behind.
    return fs::exists(fs::symlink_status(path)) ? 2 : 0;
  });
  EXPECT_EQ(child.wait(), 0) << "1: reported as written; 2: the partial file was left";
}

TEST_F(WavFileTest, RemovingTakesTheFileOrLinkAndIgnoresWhatIsNotThere) {
  const auto recording = file("recording.wav");
  ASSERT_TRUE(vtt::write_pcm16_wav_file(recording, some_pcm(320), 16000, 1));
  const auto target = file("precious.txt");
  write_text(target, "precious");
  const auto link = file("link.wav");
  fs::create_symlink(target, link);

  // Each call removes the file or link itself and never the link's target. A path that is not
  // there and an empty path are quietly skipped, since the test goes on to the checks.
  vtt::remove_file_if_exists(recording);
  vtt::remove_file_if_exists(link);
  vtt::remove_file_if_exists(file("never_written.wav"));
  vtt::remove_file_if_exists("");

  EXPECT_FALSE(fs::exists(fs::symlink_status(recording)));
  EXPECT_FALSE(fs::exists(fs::symlink_status(link)));
  EXPECT_EQ(read_text(target), "precious");
}

TEST_F(WavFileTest, ReadingAFileThatIsNotThereGivesNoBytes) {
  EXPECT_TRUE(vtt::read_file_bytes(file("never_written.wav")).empty());
  EXPECT_TRUE(vtt::read_file_bytes("").empty());
}

TEST(WavPayload, SkipsTheHeaderOnlyOfAWaveFileWithSamples) {
  // Only the RIFF and WAVE tags are set and the rest of the 44 bytes stays zero. copy_n copies
  // four characters, so no terminating NUL lands in the header.
  Bytes header_only(44, 0);
  std::copy_n("RIFF", 4, header_only.begin());
  std::copy_n("WAVE", 4, header_only.begin() + 8);
  Bytes with_one_byte = header_only;
  with_one_byte.push_back(0xAB);
  Bytes not_riff = with_one_byte;
  not_riff[0] = 'X';
  Bytes not_wave = with_one_byte;
  not_wave[8] = 'X';

  struct Case {
    const char* name;
    Bytes in;
    Bytes out;
  };
  const Case cases[] = {
      {"header only", header_only, header_only},
      {"header and one byte", with_one_byte, {0xAB}},
      {"no RIFF tag", not_riff, not_riff},
      {"no WAVE tag", not_wave, not_wave},
      {"shorter than a header", {'R', 'I', 'F', 'F'}, {'R', 'I', 'F', 'F'}},
      {"nothing", {}, {}},
  };
  // The header is skipped only when both tags are present and at least one byte follows it.
  // Otherwise the input comes back unchanged, including a header with no samples.
  for (const auto& c : cases) EXPECT_EQ(vtt::extract_pcm_payload(c.in), c.out) << c.name;
}

TEST_F(WavFileTest, RecordingPathsAreFreshNamesInTheTemporaryFolder) {
  EXPECT_EQ(fs::path(vtt::recordings_directory()), folder());

  const auto before = unix_ms_now();
  std::set<std::string> names;
  for (int i = 0; i < 32; ++i) {
    const fs::path path = vtt::make_recording_path();
    EXPECT_EQ(path.parent_path(), folder());
    const std::string name = path.filename().string();
    // Lowercase hex without leading zeros (a drawn 0 would be "0": 1 in 2^32).
    ASSERT_THAT(name, ::testing::MatchesRegex("zunt_recording_[0-9]+_[1-9a-f][0-9a-f]{0,7}\\.wav"));
    // "zunt_recording_" is 15 characters, so the timestamp starts at offset 15 and ends at the
    // next '_'.
    const auto ms = std::stoll(name.substr(15, name.find('_', 15) - 15));
    EXPECT_GE(ms, before);
    EXPECT_LE(ms, unix_ms_now());
    names.insert(name);
  }
  // Thirty-two names drawn in a quick loop usually share a millisecond, so only the hex part keeps
  // them apart.
  EXPECT_EQ(names.size(), 32u) << "names drawn in the same millisecond must still differ";
  EXPECT_TRUE(folder_is_empty()) << "naming a recording creates no file";
  EXPECT_TRUE(vtt::write_pcm16_wav_file(vtt::make_recording_path(), some_pcm(320), 16000, 1));
}

// A TMPDIR that is missing or is a plain file gives empty strings rather than a failure. The
// fixture's destructor puts TMPDIR back afterwards.
TEST_F(WavFileTest, WithoutATemporaryFolderThereIsNoPathRatherThanAnError) {
  const auto not_a_folder = file("plain_file");
  write_text(not_a_folder, "");
  const fs::path settings[] = {folder() / "missing", not_a_folder};
  for (const auto& tmpdir : settings) {
    ::setenv("TMPDIR", tmpdir.c_str(), 1);
    EXPECT_EQ(vtt::recordings_directory(), "") << tmpdir;
    EXPECT_EQ(vtt::make_recording_path(), "") << tmpdir;
  }
}

}  // namespace
