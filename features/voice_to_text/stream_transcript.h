#pragma once
// How the pieces the realtime service sends make one transcript.

#include <string>
#include <vector>

namespace zunt::mac::vtt_detail {

// The non-empty segments in order, one space between neighbours; nothing
// is trimmed.
std::string join_committed_segments(const std::vector<std::string>& segments);

// The committed text with the partial tail that follows it. A partial that
// already repeats the committed text (or is repeated by it) is not added
// twice.
std::string merge_committed_and_partial(const std::string& committed, const std::string& partial);

}  // namespace zunt::mac::vtt_detail
