/*
 * Maps a file-name extension to a MIME type by lowercasing it and scanning a fixed table of
 * extension and type pairs in order.
 */
#include "os/uniform_types.h"

#include <algorithm>
#include <cctype>
#include <utility>

namespace os::uniform_types {
namespace {

// The types this system registers. Web fonts of the WOFF family are not
// among them.
constexpr std::pair<std::string_view, std::string_view> kRegistry[] = {
    {"css", "text/css"},         {"gif", "image/gif"},         {"htm", "text/html"},
    {"html", "text/html"},       {"ico", "image/vnd.microsoft.icon"},
    {"jpeg", "image/jpeg"},      {"jpg", "image/jpeg"},        {"js", "text/javascript"},
    {"json", "application/json"}, {"mjs", "text/javascript"},  {"mp3", "audio/mpeg"},
    {"pdf", "application/pdf"},  {"png", "image/png"},         {"svg", "image/svg+xml"},
    {"ttf", "font/ttf"},         {"txt", "text/plain"},        {"wav", "audio/vnd.wave"},
    {"webp", "image/webp"},      {"xml", "application/xml"},   {"zip", "application/zip"},
};

}  // namespace

std::optional<std::string> preferred_mime_type(std::string_view extension) {
  std::string key(extension);
  // ASCII letters are lowercased, so "PNG" becomes "png" and finds "image/png"; a leading dot is
  // not stripped, so ".png" gives nullopt.
  std::transform(key.begin(), key.end(), key.begin(), [](unsigned char c) { return std::tolower(c); });
  // The first entry with that extension wins; several extensions may share one type, as "htm" and
  // "html" do.
  for (const auto& [known, mime] : kRegistry) {
    if (known == key) return std::string(mime);
  }
  return std::nullopt;
}

}  // namespace os::uniform_types
