// Any bytes as a frame of the realtime speech-to-text socket, read as the
// receive loop reads it: a frame is either skipped or yields a transcript
// that is valid UTF-8 and a failure reason that is never empty.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "features/voice_to_text/realtime_frames.h"
#include "support/text_utils.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using Kind = zunt::mac::vtt_detail::RealtimeFrame::Kind;
  const std::string_view content(reinterpret_cast<const char*>(data), size);
  const auto frame = zunt::mac::vtt_detail::read_realtime_frame(content);
  if (!frame) return 0;
  if (!support::is_valid_utf8(frame->text)) __builtin_trap();
  if (frame->kind == Kind::terminal_error && frame->text.empty()) __builtin_trap();
  if ((frame->kind == Kind::session_ended || frame->kind == Kind::other) && !frame->text.empty()) __builtin_trap();
  return 0;
}
