#include "os/json_intake.h"

#include <exception>

namespace os {
namespace {

// The parser's messages end in "; last read: '<text>'": the text may be a
// token, so it is cut off.
std::string without_excerpt(std::string message) {
  const auto excerpt = message.find("; last read:");
  if (excerpt != std::string::npos) message.erase(excerpt);
  return message;
}

}  // namespace

std::size_t json_nesting_depth(std::string_view text, bool allow_comments, std::size_t limit) {
  std::size_t depth = 0;
  std::size_t deepest = 0;
  const std::size_t n = text.size();
  for (std::size_t i = 0; i < n; ++i) {
    const char c = text[i];
    if (c == '"') {
      // Skip the string; a backslash escapes the next byte whatever it is.
      for (++i; i < n && text[i] != '"'; ++i) {
        if (text[i] == '\\') ++i;
      }
    } else if (c == '[' || c == '{') {
      if (++depth > deepest) {
        deepest = depth;
        if (deepest > limit) return deepest;
      }
    } else if (c == ']' || c == '}') {
      if (depth > 0) --depth;
    } else if (allow_comments && c == '/' && i + 1 < n) {
      if (text[i + 1] == '/') {
        while (i < n && text[i] != '\n') ++i;
      } else if (text[i + 1] == '*') {
        const auto end = text.find("*/", i + 2);
        i = end == std::string_view::npos ? n : end + 1;
      }
    }
  }
  return deepest;
}

JsonIntake parse_untrusted_json(std::string_view text, JsonIntakeOptions options) {
  JsonIntake intake;
  if (json_nesting_depth(text, options.allow_comments, kMaxJsonDepth) > kMaxJsonDepth) {
    intake.error = "nested deeper than " + std::to_string(kMaxJsonDepth) + " levels";
    return intake;
  }
  try {
    intake.value = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/true, options.allow_comments);
  } catch (const std::exception& e) {
    intake.value = nullptr;
    intake.error = without_excerpt(e.what());
    if (intake.error.empty()) intake.error = "not JSON";
  }
  return intake;
}

}  // namespace os
