/*
 * Turns a phrase into speech audio by running espeak-ng and then sox, each time in a throwaway
 * folder. synthesise has espeak-ng write a WAV into its own Scratch folder, then has sox convert
 * it to 16 kHz mono 16-bit signed little-endian audio in the container the caller asks for.
 * spoken_pcm asks for raw output, reads it back and caches it per phrase under a process-wide
 * mutex. write_spoken_wav leaves a WAV at the caller's path. Failures travel as strings, where an
 * empty string means success.
 */
#include "common/spoken_phrase.h"

#include <stdlib.h>

#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <vector>

#include "common/process_wait.h"

namespace ondrix::test {

namespace {

constexpr const char* kEspeak = "/usr/bin/espeak-ng";
constexpr const char* kSox = "/usr/bin/sox";
// Passed to run_tool as the bound for each of the two tool runs.
constexpr auto kToolLimit = std::chrono::seconds(30);

// A scratch folder for one synthesis, removed with the object.
class Scratch {
 public:
  Scratch() {
    std::string pattern = (std::filesystem::temp_directory_path() / "ondrix-speech-XXXXXX").string();
    // mkdtemp fills in the XXXXXX in place; on failure path_ stays empty, which callers test
    // before using the folder.
    if (::mkdtemp(pattern.data()) != nullptr) path_ = pattern;
  }
  ~Scratch() {
    std::error_code ignored;
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
  }
  Scratch(const Scratch&) = delete;
  Scratch& operator=(const Scratch&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// espeak-ng speaks at 22.05 kHz; sox resamples and converts. `format` is
// sox's output type ("wav" or "raw"). "" on success, else what failed.
std::string synthesise(const std::string& phrase, const std::filesystem::path& out, const std::string& format) {
  Scratch scratch;
  if (scratch.path().empty()) return "cannot make a scratch folder";
  const auto spoken = scratch.path() / "spoken.wav";
  const auto log = scratch.path() / "tools.log";
  // Both tools write to the same log in the scratch folder; sox runs only if espeak-ng succeeded,
  // so `error` holds the first failure.
  std::string error = run_tool(kEspeak, {"-w", spoken.string(), phrase}, log, kToolLimit);
  if (error.empty()) {
    // -r 16000 -c 1 -b 16 -e signed-integer -L gives 16 kHz, mono, 16-bit signed, little-endian
    // samples.
    error = run_tool(kSox, {spoken.string(), "-t", format, "-r", "16000", "-c", "1", "-b", "16", "-e", "signed-integer",
                            "-L", out.string()},
                     log, kToolLimit);
  }
  return error;
}

}  // namespace

std::string spoken_pcm(const std::string& phrase, std::string* error) {
  static std::mutex mutex;
  static std::map<std::string, std::string> cache;
  // The lock is held through synthesis, so two threads asking for the same new phrase synthesise
  // it only once; failures are not cached, so a later call tries again.
  std::lock_guard<std::mutex> guard(mutex);
  if (auto known = cache.find(phrase); known != cache.end()) return known->second;

  Scratch scratch;
  const auto raw = scratch.path() / "phrase.raw";
  // The raw output lives in a second Scratch folder, separate from the one synthesise makes for
  // its intermediate WAV.
  std::string failure = scratch.path().empty() ? "cannot make a scratch folder" : synthesise(phrase, raw, "raw");
  std::ifstream in(raw, std::ios::binary);
  std::ostringstream pcm;
  if (failure.empty()) pcm << in.rdbuf();
  // A run that reports success but leaves zero bytes is still treated as a failure.
  if (failure.empty() && pcm.str().empty()) failure = "no audio came out for '" + phrase + "'";
  if (!failure.empty()) {
    if (error) *error = failure;
    return {};
  }
  // emplace returns an iterator to the new entry, whose PCM is returned.
  return cache.emplace(phrase, pcm.str()).first->second;
}

bool write_spoken_wav(const std::string& phrase, const std::filesystem::path& path, std::string* error) {
  std::string failure = synthesise(phrase, path, "wav");
  // `error` is written on success too, with an empty string.
  if (error) *error = failure;
  return failure.empty();
}

}  // namespace ondrix::test
