/*
 * Builds the transcript shown for a stream: the committed segments are joined first, then merged
 * with the current partial so that overlapping text appears once.
 */
#include "features/voice_to_text/stream_transcript.h"

namespace zunt::mac::vtt_detail {

std::string join_committed_segments(const std::vector<std::string>& segments) {
  std::string joined;
  for (const auto& segment : segments) {
    if (segment.empty()) continue;
    if (!joined.empty()) joined += ' ';
    joined += segment;
  }
  return joined;
}

std::string merge_committed_and_partial(const std::string& committed, const std::string& partial) {
  if (partial.empty()) return committed;
  if (committed.empty()) return partial;
  if (partial == committed) return committed;
  if (partial.starts_with(committed)) return partial;
  if (committed.starts_with(partial)) return committed;
  // With no prefix overlap, e.g. "hi" and "there", the result is "hi there".
  return committed + " " + partial;
}

}  // namespace zunt::mac::vtt_detail
