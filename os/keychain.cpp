#include "os/keychain.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include <nlohmann/json.hpp>

#include "os/base64.h"
#include "os/files.h"
#include "os/json_intake.h"
#include "os/paths.h"
#include "os/system_log.h"

namespace os {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

constexpr fs::perms kItemFileMode = fs::perms::owner_read | fs::perms::owner_write;

// Reports name files under the home folder, whose name the program does not
// choose.
void report(const std::string& what) { system_log("[Keychain] ", escape_for_log(what)); }

std::string reason(int error) { return std::error_code(error, std::generic_category()).message(); }

// Letters, digits, '.', '_' and '-' stand as they are; every other byte,
// '/' and '%' among them, becomes %XX. Distinct services get distinct names,
// and none holds a path separator.
std::string file_name_part(std::string_view service) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : service) {
    bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
                 c == '_' || c == '-';
    if (plain) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0x0F];
    }
  }
  return out;
}

struct ServicePaths {
  fs::path folder;
  fs::path items;
  fs::path lock;
};

std::optional<ServicePaths> paths_for(std::string_view service) {
  auto support = user_application_support_directory();
  if (!support) {
    report("no home folder, so no keychain");
    return std::nullopt;
  }
  auto folder = *support / "Keychains";
  auto name = file_name_part(service);
  return ServicePaths{folder, folder / (name + ".keychain"), folder / (name + ".lock")};
}

// The folder is made private when this creates it; one made by someone else
// is used as it is, the files in it being private anyway.
bool ensure_folder(const fs::path& folder) {
  std::error_code ec;
  fs::create_directories(folder.parent_path(), ec);
  if (ec) {
    report("cannot create " + folder.parent_path().string() + ": " + ec.message());
    return false;
  }
  if (::mkdir(folder.c_str(), 0700) == 0) {
    ::chmod(folder.c_str(), 0700);  // the umask may have taken owner bits
    return true;
  }
  int error = errno;
  struct stat st {};
  if (error == EEXIST && ::stat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return true;
  report("cannot create " + folder.string() + ": " + reason(error == EEXIST ? ENOTDIR : error));
  return false;
}

// Holds an exclusive flock on the service's lock file for its lifetime. Each
// holder opens the file itself, so threads of one process exclude each other
// just as processes do.
class ServiceLock {
 public:
  explicit ServiceLock(const fs::path& path) {
    fd_ = ::open(path.c_str(), O_RDONLY | O_CREAT | O_CLOEXEC, 0600);
    if (fd_ < 0) {
      report("cannot open " + path.string() + ": " + reason(errno));
      return;
    }
    while (::flock(fd_, LOCK_EX) != 0) {
      if (errno == EINTR) continue;
      report("cannot lock " + path.string() + ": " + reason(errno));
      ::close(fd_);
      fd_ = -1;
      return;
    }
  }
  ~ServiceLock() {
    if (fd_ >= 0) ::close(fd_);  // closing the only descriptor releases the lock
  }
  ServiceLock(const ServiceLock&) = delete;
  ServiceLock& operator=(const ServiceLock&) = delete;

  bool held() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

// success: the file exists; item_not_found: it does not (nor its folder);
// failed: it cannot be reached (a path component that is not a folder,
// no permission, ...), which must not pass for "no item".
KeychainStatus file_state(const fs::path& file) {
  struct stat st {};
  if (::stat(file.c_str(), &st) == 0) return KeychainStatus::success;
  int error = errno;
  if (error == ENOENT) return KeychainStatus::item_not_found;
  report("cannot reach " + file.string() + ": " + reason(error));
  return KeychainStatus::failed;
}

// The service's items as the file holds them: account -> base64 of the value.
// A missing file reads as item_not_found with no items.
struct ItemsRead {
  KeychainStatus status = KeychainStatus::failed;
  json items = json::object();
};

ItemsRead read_items(const fs::path& file) {
  auto state = file_state(file);
  if (state != KeychainStatus::success) return {state, json::object()};
  auto text = read_file(file);
  if (!text) {
    report("cannot read " + file.string());
    return {};
  }
  auto intake = parse_untrusted_json(*text);
  auto& items = intake.value;
  bool well_formed = intake.ok() && items.is_object();
  for (auto it = items.begin(); well_formed && it != items.end(); ++it) well_formed = it->is_string();
  if (!well_formed) {
    report(file.string() + " is not a keychain file; leaving it untouched");
    return {};
  }
  return {KeychainStatus::success, std::move(items)};
}

KeychainStatus write_items(const fs::path& file, const json& items) {
  std::string text;
  try {
    text = items.dump(2, ' ', false, json::error_handler_t::strict);
  } catch (const json::exception&) {
    report("cannot write " + file.string() + ": an account name is not valid UTF-8");
    return KeychainStatus::failed;
  }
  auto written = replace_file_atomically(file, text, kItemFileMode);
  if (!written) {
    report(written.error);
    return KeychainStatus::failed;
  }
  return KeychainStatus::success;
}

}  // namespace

KeychainStatus Keychain::add_or_replace(std::string_view service, std::string_view account,
                                        std::string_view data) {
  auto paths = paths_for(service);
  if (!paths || !ensure_folder(paths->folder)) return KeychainStatus::failed;
  ServiceLock lock(paths->lock);
  if (!lock.held()) return KeychainStatus::failed;
  auto read = read_items(paths->items);
  if (read.status == KeychainStatus::failed) return KeychainStatus::failed;
  read.items[std::string(account)] = base64_encode(data);
  return write_items(paths->items, read.items);
}

KeychainCopyResult Keychain::copy_matching(std::string_view service, std::string_view account) {
  auto paths = paths_for(service);
  if (!paths) return {};
  // No lock: the file is only ever replaced whole.
  auto read = read_items(paths->items);
  if (read.status != KeychainStatus::success) return {read.status, {}};
  auto it = read.items.find(std::string(account));
  if (it == read.items.end()) return {KeychainStatus::item_not_found, {}};
  auto data = base64_decode(it->get_ref<const std::string&>());
  if (!data) {
    report(paths->items.string() + " holds an item that is not base64");
    return {};
  }
  return {KeychainStatus::success, std::move(*data)};
}

KeychainStatus Keychain::delete_item(std::string_view service, std::string_view account) {
  auto paths = paths_for(service);
  if (!paths) return KeychainStatus::failed;
  // Nothing to lock when the service has never had an item.
  auto state = file_state(paths->items);
  if (state != KeychainStatus::success) return state;
  ServiceLock lock(paths->lock);
  if (!lock.held()) return KeychainStatus::failed;
  auto read = read_items(paths->items);
  if (read.status != KeychainStatus::success) return read.status;
  if (read.items.erase(std::string(account)) == 0) return KeychainStatus::item_not_found;
  return write_items(paths->items, read.items);
}

std::optional<std::filesystem::path> Keychain::file_for_service_for_testing(std::string_view service) {
  auto paths = paths_for(service);
  if (!paths) return std::nullopt;
  return paths->items;
}

}  // namespace os
