#pragma once
// What kind of text field a dictation is about to land in, decided from the
// application in front: its executable-style name (as the foreground context
// gives it), its focused window title and, for a browser, the page's host.
// For a browser without a host the transcript itself may tell an e-mail.
//
// The category is one of "email", "chat", "code", "notes", "social",
// "document" and "default"; the reason tag names the rule that decided, one
// of "host_email_exact", "host_email_family", "exe_or_title_email",
// "browser_text_fallback_email", "host_chat", "exe_or_title_chat",
// "exe_or_title_code", "host_notes", "exe_or_title_notes", "host_social",
// "title_social", "host_document", "exe_or_title_document", "default".
//
// Pure and callable from any thread; no input is invalid. Names, titles and
// hosts are compared with ASCII letters folded to lower case.

#include <string>

namespace zunt {

// `text` may be null (the browser fallback then does not apply); `reason`,
// when not null, is overwritten with the reason tag.
std::string detect_app_category(const std::string& exe_name, const std::string& window_title,
                                const std::string& url_host, const std::string* text, std::string* reason);

}  // namespace zunt
