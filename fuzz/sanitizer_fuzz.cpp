// A transcript as the speech service might send it, sanitised for every
// category, and its category read as a browser page without a host would
// read it. The first byte picks the category; the rest is the transcript.
// What comes out is trimmed and never much longer than what went in.

#include <cstddef>
#include <cstdint>
#include <string>

#include "postprocess/app_category.h"
#include "postprocess/output_sanitizer.h"

namespace {

constexpr const char* kCategories[] = {"default", "email", "chat", "code", "notes", "social", "document", " Notes "};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string category = kCategories[data[0] % (sizeof kCategories / sizeof kCategories[0])];
  const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);

  const std::string sanitized = zunt::sanitize_for_output(text, category);
  if (sanitized != zunt::trim_copy(sanitized)) __builtin_trap();
  // Punctuation spacing adds at most one blank per byte.
  if (sanitized.size() > 2 * text.size()) __builtin_trap();
  (void)zunt::sanitize_transcript_for_output(text, "en", category);

  std::string reason;
  const std::string detected = zunt::detect_app_category("chrome.exe", text, "", &text, &reason);
  if (detected.empty() || reason.empty()) __builtin_trap();
  return 0;
}
