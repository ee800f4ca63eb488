#pragma once
// The messages of the realtime speech-to-text socket, both ways: what the
// dictation sends (audio chunks and commits) and how a frame from the
// service is read. Reading is a pure function of the frame's bytes, so that
// nothing the service sends can reach the feature's state unchecked.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace zunt::mac::vtt_detail {

// One chunk of 16 kHz mono 16-bit PCM, base64 in a JSON text frame.
nlohmann::json audio_chunk_message(const std::vector<uint8_t>& pcm);
// Asks the service to finalise what it heard since the last commit.
nlohmann::json commit_message();

// The largest frame the service may send. Its messages are small JSON
// objects; the largest, a transcript, holds the text of one stretch of
// speech between two commits, which even at the fastest speech and with
// every character escaped stays far below this (128 KiB is over twenty
// minutes of it).
inline constexpr std::size_t kMaxRealtimeFrameBytes = 128 * 1024;

struct RealtimeFrame {
  enum class Kind {
    partial,        // the recognition of the speech not yet committed
    committed,      // the final text of the speech up to the last commit
    terminal_error, // "error" or "commit_throttled", or a frame over the
                    // size bound: the stream is over
    session_ended,
    other,          // a type the dictation does not act on
  };
  Kind kind = Kind::other;
  std::string type;  // message_type as sent; empty when absent
  // partial, committed: the transcript, always valid UTF-8 (possibly empty).
  // terminal_error: what failed, never empty: the service's text, else its
  // error, else "unknown_error"; "message_too_large" for a frame over the
  // bound (whose type is then not read: "").
  std::string text;
  // Byte length of a transcript text that was not valid UTF-8 and was
  // repaired; 0 when it needed nothing.
  std::size_t repaired_bytes = 0;
};

// The frame's content (a text frame's string or a binary frame's bytes,
// both read as UTF-8 JSON) as the dictation understands it; nullopt for a
// frame to skip: not JSON, not an object, or a field of the wrong type. A
// frame over kMaxRealtimeFrameBytes is not parsed: it is a terminal error,
// since no speech makes one and what the service says next cannot be
// trusted to follow on from what it said before. Never throws.
std::optional<RealtimeFrame> read_realtime_frame(std::string_view content);

}  // namespace zunt::mac::vtt_detail
