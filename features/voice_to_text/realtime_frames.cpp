/*
 * Builds the JSON the dictation sends and reads the service's frames. Reading checks the size
 * bound before any parsing, parses with the untrusted-JSON intake and type-checks message_type and
 * text through string_field. It then sorts the frame by message_type into a RealtimeFrame kind
 * with its text.
 */
#include "features/voice_to_text/realtime_frames.h"

#include "os/base64.h"
#include "os/json_intake.h"
#include "support/text_utils.h"

namespace zunt::mac::vtt_detail {

namespace {

using json = nlohmann::json;

// The string at `key`: "" when absent, nullopt when of another type.
std::optional<std::string> string_field(const json& object, const char* key) {
  const auto found = object.find(key);
  if (found == object.end()) return std::string();
  if (!found->is_string()) return std::nullopt;
  return found->get<std::string>();
}

}  // namespace

json audio_chunk_message(const std::vector<uint8_t>& pcm) {
  // Views the PCM bytes as chars for base64 without copying them.
  const std::string_view bytes(reinterpret_cast<const char*>(pcm.data()), pcm.size());
  return json{{"message_type", "input_audio_chunk"},
              {"audio_base_64", os::base64_encode(bytes)},
              {"commit", false},
              {"sample_rate", 16000}};
}

// A commit carries empty audio and no sample_rate.
json commit_message() { return json{{"message_type", "input_audio_chunk"}, {"audio_base_64", ""}, {"commit", true}}; }

std::optional<RealtimeFrame> read_realtime_frame(std::string_view content) {
  // Checked before parsing, so an oversized frame is never parsed and its type stays empty.
  if (content.size() > kMaxRealtimeFrameBytes) {
    RealtimeFrame oversized;
    oversized.kind = RealtimeFrame::Kind::terminal_error;
    oversized.text = "message_too_large";
    return oversized;
  }
  const os::JsonIntake parsed = os::parse_untrusted_json(content);
  if (!parsed.ok() || !parsed.value.is_object()) return std::nullopt;
  const json& object = parsed.value;
  auto type = string_field(object, "message_type");
  auto text = string_field(object, "text");
  // A wrong-typed message_type or text skips the whole frame, even for kinds that never use text;
  // absent fields read as "".
  if (!type || !text) return std::nullopt;

  RealtimeFrame frame;
  frame.type = std::move(*type);
  // An absent or unknown type falls through to Kind::other, with the type kept as sent.
  if (frame.type == "partial_transcript" || frame.type == "committed_transcript") {
    frame.kind = frame.type == "partial_transcript" ? RealtimeFrame::Kind::partial : RealtimeFrame::Kind::committed;
    // The intake refuses ill-formed UTF-8 inside strings today; the repair
    // keeps that a property of this function rather than of the parser.
    if (!text->empty() && !support::is_valid_utf8(*text)) {
      // The original byte length is recorded: a 10-byte text with a stray 0xFF byte gives
      // repaired_bytes 10.
      frame.repaired_bytes = text->size();
      frame.text = support::sanitize_utf8(*text);
    } else {
      frame.text = std::move(*text);
    }
  } else if (frame.type == "error" || frame.type == "commit_throttled") {
    auto error = string_field(object, "error");
    // The error field is read only for these two types; a non-string one skips the frame.
    if (!error) return std::nullopt;
    frame.kind = RealtimeFrame::Kind::terminal_error;
    // An empty reason would read as "no failure" further on.
    frame.text = !text->empty() ? std::move(*text) : !error->empty() ? std::move(*error) : "unknown_error";
  } else if (frame.type == "session_ended") {
    frame.kind = RealtimeFrame::Kind::session_ended;
  }
  return frame;
}

}  // namespace zunt::mac::vtt_detail
