/*
 * Builds an export file name from a note title by dropping the listed bytes and capping how many
 * are kept.
 */
#include "app/note_export.h"

#include <cstddef>
#include <string_view>

namespace zunt::mac {

std::string note_export_file_name(const std::string& title) {
  constexpr std::size_t kMaxBaseBytes = 50;
  constexpr std::string_view kDropped = "\"*/:<>?\\|";
  std::string base;
  for (const char byte : title) {
    // The cap counts kept bytes only, so "a/b?" gives "ab.txt" and dropped bytes never shorten a
    // long name.
    if (base.size() >= kMaxBaseBytes) break;
    if (kDropped.find(byte) == std::string_view::npos) base.push_back(byte);
  }
  if (base.empty()) base = "note";
  return base + ".txt";
}

}  // namespace zunt::mac
