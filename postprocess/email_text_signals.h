#pragma once
// Signs in a transcript and a window title that a browser page without a
// known host is an e-mail being written: a header line, an address, a
// greeting with a sign-off under a compose title, or a long enough text
// under such a title.

#include <string>

namespace zunt::category_detail {

// `folded_title` is the window title with ASCII letters in lower case.
bool looks_like_email_text(const std::string& text, const std::string& folded_title);

}  // namespace zunt::category_detail
