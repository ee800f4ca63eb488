#include "support/json_file.h"

#include <chrono>
#include <system_error>

#include "os/system_log.h"

namespace support {

namespace {

// Copies kept aside within one millisecond, far beyond any real need.
constexpr int kMaxAsideNamesTried = 100;

}  // namespace

std::string dump_json_file_text(const nlohmann::json& tree, std::string_view log_tag, std::string_view contents) {
  try {
    return tree.dump(2, ' ', false, nlohmann::json::error_handler_t::strict);
  } catch (const nlohmann::json::exception& e) {
    os::system_log("[", log_tag, "] ", contents, " hold text that is not valid UTF-8 (", e.what(),
                   "); saving it with U+FFFD in place of the invalid bytes");
    return tree.dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
  }
}

std::string dump_settings_json(const nlohmann::json& tree, std::string_view log_tag) {
  return dump_json_file_text(tree, log_tag, "Settings");
}

bool is_safe_account_id(std::string_view account_id) {
  if (account_id.empty() || account_id == "." || account_id == "..") return false;
  return account_id.find_first_of(std::string_view("/\\\0", 3)) == std::string_view::npos;
}

std::optional<std::filesystem::path> keep_corrupt_file_aside(const std::filesystem::path& path) {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                      std::chrono::system_clock::now().time_since_epoch())
                      .count();
  const std::string suffix = ".corrupt-" + std::to_string(ms);
  // The name is taken with a hard link, which fails on a name already
  // taken: a copy kept aside earlier in the same millisecond stays whole.
  for (int taken = 0; taken < kMaxAsideNamesTried; ++taken) {
    auto aside = path;
    aside += taken == 0 ? suffix : suffix + "-" + std::to_string(taken);
    std::error_code ec;
    std::filesystem::create_hard_link(path, aside, ec);
    if (ec == std::errc::file_exists) continue;
    if (ec) {
      // A volume without hard links: a rename, still never over a copy.
      if (std::filesystem::exists(aside, ec)) continue;
      std::filesystem::rename(path, aside, ec);
      if (ec) return std::nullopt;
      return aside;
    }
    // Should the unlink fail, the file stays under both names: a later save
    // replaces only the original.
    std::filesystem::remove(path, ec);
    return aside;
  }
  return std::nullopt;
}

void keep_unreadable_file_aside(const std::filesystem::path& path, std::string_view log_tag, std::string_view what) {
  std::error_code ec;
  if (!std::filesystem::is_regular_file(path, ec)) return;
  if (auto aside = keep_corrupt_file_aside(path)) {
    os::system_log("[", log_tag, "] Kept unreadable ", what, " aside as ", os::escape_for_log(aside->string()));
  } else {
    os::system_log("[", log_tag, "] Could not move unreadable ", what, " aside: ", os::escape_for_log(path.string()));
  }
}

}  // namespace support
