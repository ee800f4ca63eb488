#pragma once
// What the hub's calls to the maker's backend share: the JSON headers, the
// success range of a call and the shape of a failure reply.

#include <string>

#include <nlohmann/json.hpp>

#include "support/http_client.h"

namespace zunt::mac {

inline const HttpClient::Headers kJsonHeaders{{"Content-Type", "application/json"}, {"Accept", "application/json"}};

// A status from 200 to 299; a transport failure (status 0) is none.
inline bool is_success(const HttpResponse& response) {
  return response.status_code >= 200 && response.status_code <= 299;
}

// {"type": type, "payload": {"message": text}}
inline nlohmann::json hub_error(const char* type, const std::string& text) {
  return {{"type", type}, {"payload", {{"message", text}}}};
}

// `base` without its trailing slashes.
inline std::string trimmed_base(std::string base) {
  while (!base.empty() && base.back() == '/') base.pop_back();
  return base;
}

}  // namespace zunt::mac
