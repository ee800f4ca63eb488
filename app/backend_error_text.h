#pragma once
// The text a page shows for a failed call to the maker's backend: what the
// service said (`detail`, else `message`), else its raw answer, else the
// caller's fallback.

#include <string>

#include "support/http_client.h"

namespace zunt::mac {

std::string error_text_from_response(const HttpResponse& response, const std::string& fallback);

}  // namespace zunt::mac
