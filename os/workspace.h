#pragma once
// The workspace: opening links and folders with the user's default handler.

#include <string>

namespace os::workspace {

// True when a handler accepted the URL.
bool open_url(const std::string& url);

}  // namespace os::workspace
