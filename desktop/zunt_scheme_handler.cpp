/*
 * Turns one scheme request into a whole-file response. The URL path defaults to index.html, loses
 * its leading slash and is percent-decoded. safe_segments then screens its segments, and resolve
 * checks the file's real location against the canonical interface folder. An unparsable URL fails
 * with bad_url. Any refusal on the way, or an unreadable file, fails with file_does_not_exist.
 * content_type_for asks the system type registry first and this file's table second.
 */
#include "desktop/zunt_scheme_handler.h"

#include <algorithm>
#include <cctype>
#include <optional>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "os/files.h"
#include "os/system_log.h"
#include "os/uniform_types.h"
#include "os/url.h"

namespace zunt::mac {
namespace {

namespace fs = std::filesystem;

// Used only when the registry gives no type; keys are lower-case and are matched against the
// lowered extension.
constexpr std::pair<std::string_view, std::string_view> kFallbackTypes[] = {
    {"css", "text/css"},          {"html", "text/html"},    {"jpeg", "image/jpeg"},
    {"jpg", "image/jpeg"},        {"js", "application/javascript"},
    {"json", "application/json"}, {"mjs", "application/javascript"},
    {"mp3", "audio/mpeg"},        {"png", "image/png"},     {"svg", "image/svg+xml"},
    {"ttf", "font/ttf"},          {"wav", "audio/wav"},     {"woff", "font/woff"},
    {"woff2", "font/woff2"},
};

// A failed task carries an error code and status 0 rather than an HTTP status.
os::SchemeResponse failure(int code) {
  os::SchemeResponse response;
  response.error_code = code;
  response.status_code = 0;
  return response;
}

// The file's segments below the interface folder, or nullopt when the path
// must not be served.
std::optional<std::vector<std::string>> safe_segments(std::string_view decoded) {
  std::vector<std::string> segments;
  std::size_t start = 0;
  // The `<=` gives one last pass at the end, so the final segment is still checked; e.g. "a//./b/"
  // splits into "a", "", ".", "b", "" and keeps {"a","b"}.
  while (start <= decoded.size()) {
    const auto slash = decoded.find('/', start);
    const auto end = slash == std::string_view::npos ? decoded.size() : slash;
    const std::string_view segment = decoded.substr(start, end - start);
    // Segments are checked after percent-decoding, so an encoded dot-dot is caught here as well.
    if (segment == "..") return std::nullopt;
    if (segment.find('\\') != std::string_view::npos || segment.find('\0') != std::string_view::npos) {
      return std::nullopt;
    }
    if (!segment.empty() && segment != ".") segments.emplace_back(segment);
    start = end + 1;
  }
  // A path of only slashes and dots, such as "./", names no file and is refused.
  if (segments.empty()) return std::nullopt;
  return segments;
}

bool is_inside(const fs::path& folder, const fs::path& file) {
  // Paths are compared element by element, so a folder "/ui" does not contain "/ui2/x" as a string
  // prefix test would. The file also needs at least one element past the folder, so the folder
  // itself is not inside.
  auto [folder_end, file_it] = std::mismatch(folder.begin(), folder.end(), file.begin(), file.end());
  return folder_end == folder.end() && file_it != file.end();
}

// The real location of the requested file when it is a regular file inside
// the interface folder.
std::optional<fs::path> resolve(const std::string& base_path, const std::vector<std::string>& segments) {
  std::error_code error;
  // Both the folder and the file are canonicalized, with symbolic links resolved, before they are
  // compared. canonical also fails for a file that does not exist, which is how missing files end
  // here.
  const fs::path folder = fs::canonical(base_path, error);
  if (error) return std::nullopt;
  fs::path candidate = folder;
  for (const auto& segment : segments) candidate /= segment;
  const fs::path file = fs::canonical(candidate, error);
  // The regular-file test keeps directories and other special files out even when they lie inside
  // the folder.
  if (error || !is_inside(folder, file) || !fs::is_regular_file(file, error)) return std::nullopt;
  return file;
}

}  // namespace

os::SchemeResponse ZuntSchemeHandler::start_task(const os::SchemeRequest& request) const {
  if (!request.url) return failure(os::url_error::bad_url);
  const auto parts = os::url::parse(*request.url);
  if (!parts) return failure(os::url_error::bad_url);

  std::string path = parts->path;
  // The site root, with or without its slash, serves the index page.
  if (path.empty() || path == "/") path = "/index.html";
  // Only one leading slash is removed; any further ones become empty segments and are dropped by
  // safe_segments.
  if (path.starts_with("/")) path.erase(0, 1);

  const auto decoded = os::url::percent_decode(path);
  std::optional<fs::path> file;
  // A path that fails to decode leaves `file` empty and is answered as not found.
  if (decoded) {
    if (auto segments = safe_segments(*decoded)) file = resolve(base_path_, *segments);
  }
  std::optional<std::string> contents;
  if (file) contents = os::read_file(*file);
  if (!contents) {
    // Refused and missing files read the same, so that a page cannot probe
    // what lies outside the interface folder.
    std::string shown = decoded.value_or(path);
    // The logged name loses NUL bytes and all leading slashes, so it joins the base path with
    // exactly one slash; e.g. "//a.css" is logged as base_path + "/a.css".
    std::erase(shown, '\0');
    const auto first = shown.find_first_not_of('/');
    // A name made only of slashes gives npos and is erased completely.
    shown.erase(0, first == std::string::npos ? shown.size() : first);
    os::system_log("[ZuntSchemeHandler] File not found: ", os::escape_for_log(base_path_ + "/" + shown));
    return failure(os::url_error::file_does_not_exist);
  }

  os::SchemeResponse response;
  response.status_code = 200;
  response.http_version = "HTTP/1.1";
  // `contents` is only set when `file` is, so dereferencing `file` here is covered by the check
  // above.
  response.headers["Content-Type"] = content_type_for(file->filename());
  // Content-Length is the byte size of the file as read.
  response.headers["Content-Length"] = std::to_string(contents->size());
  // Any origin may read these responses.
  response.headers["Access-Control-Allow-Origin"] = "*";
  response.body = std::move(*contents);
  return response;
}

std::string ZuntSchemeHandler::content_type_for(const fs::path& file_name) {
  // extension() keeps the dot, so ".CSS" becomes "CSS"; a name without an extension leaves it
  // empty and skips the registry.
  std::string extension = file_name.extension().string();
  if (!extension.empty()) extension.erase(0, 1);
  if (!extension.empty()) {
    // The registry gets the extension in its original case. Only the fallback lookup lowers it;
    // e.g. "Font.WOFF2" without a registry type matches "woff2" and gives "font/woff2".
    if (auto registered = os::uniform_types::preferred_mime_type(extension)) return *registered;
  }
  std::transform(extension.begin(), extension.end(), extension.begin(),
                 [](unsigned char c) { return std::tolower(c); });
  for (const auto& [known, type] : kFallbackTypes) {
    if (known == extension) return std::string(type);
  }
  return "application/octet-stream";
}

}  // namespace zunt::mac
