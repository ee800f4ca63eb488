#pragma once
// Which prompt section the formatter uses for a dictation: the category of
// the application in front, except that anything that shows the large
// web-mail service (its page host, its mail domain, its name in a window
// title, or a browser showing its inbox) is written as an e-mail, whatever
// the category says. Categories without a section of their own ("default",
// or anything unknown) take the conservative "extra" section.
//
// Pure; names, titles and hosts are compared with ASCII letters folded.

#include <string>

namespace zunt {

// One of "email", "chat", "code", "notes", "social", "document", "extra".
std::string resolve_prompt_section(const std::string& category, const std::string& exe_name,
                                   const std::string& window_title, const std::string& url_host);

}  // namespace zunt
