#pragma once
// The host name in a piece of text, such as a browser's address field or a
// window title: "docs.example.com" from "https://docs.example.com:8443/a".

#include <string>

namespace zunt::mac::vtt_detail {

// The first place in `text` where an optional "http://" or "https://" is
// followed by a dotted name (labels of letters, digits and hyphens, each
// starting with a letter or digit), an optional ":port" and then "/" or the
// end of the text; the name without trailing ",", ".", ":" or ";". Empty
// when there is none. One pass over the text, whatever its length: it reads
// whole documents from the accessibility interface.
std::string extract_url_host_from_text(const std::string& text);

}  // namespace zunt::mac::vtt_detail
