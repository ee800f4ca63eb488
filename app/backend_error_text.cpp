/*
 * Chooses the text shown for a failed backend call from the response body.
 */
#include "app/backend_error_text.h"

#include "os/json_intake.h"

namespace zunt::mac {

std::string error_text_from_response(const HttpResponse& response, const std::string& fallback) {
  if (response.body.empty()) return fallback;
  const auto intake = os::parse_untrusted_json(response.body);
  if (intake.ok() && intake.value.is_object()) {
    // detail wins over message. A detail that is not a string falls through to message, and a body
    // with neither comes back whole.
    for (const char* key : {"detail", "message"}) {
      const auto it = intake.value.find(key);
      if (it != intake.value.end() && it->is_string()) return it->get<std::string>();
    }
  }
  return response.body;
}

}  // namespace zunt::mac
