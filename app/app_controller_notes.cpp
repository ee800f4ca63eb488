// The saved notes: kept in memory, newest first, and mirrored whole into
// notes.json in the application-support folder.
//
// The file is only ever replaced whole (written beside it and renamed over
// it), so a crash or a failed write leaves the previous list on disk, and
// the copy a killed process left half-written beside it is removed before
// the next read. Notes are the user's alone: the file is 0600 in a 0700
// folder. A file that does not hold a notes list at start is renamed aside
// before anything can save over it.

#include <filesystem>
#include <system_error>
#include <utility>

#include "app/app_controller.h"
#include "app/notes_document.h"
#include "desktop/app_controller_support.h"
#include "os/files.h"
#include "os/system_log.h"
#include "support/json_file.h"

namespace zunt::mac {
namespace {

void keep_unreadable_notes_aside(const std::string& path) {
  if (const auto aside = support::keep_corrupt_file_aside(path)) {
    os::system_log("[AppController] load_notes: kept the unreadable notes file as ",
                   os::escape_for_log(aside->string()));
  } else {
    os::system_log("[AppController] load_notes: could not move the unreadable notes file aside");
  }
}

}  // namespace

std::string AppController::resolve_notes_path() const {
  const std::string folder = app_controller_support::resolve_zunt_app_support_dir();
  if (folder.empty()) return {};
  return (std::filesystem::path(folder) / "notes.json").string();
}

void AppController::load_notes() {
  const std::string path = resolve_notes_path();
  if (path.empty()) return;
  os::remove_abandoned_temporaries(path);
  const auto text = os::read_file(path);
  if (!text) return;
  auto document = read_notes_document(*text);
  if (!document.notes) {
    os::system_log("[AppController] load_notes: ", document.error);
    keep_unreadable_notes_aside(path);
    return;
  }
  notes = std::move(*document.notes);
}

bool AppController::save_notes() {
  try {
    const std::string path = resolve_notes_path();
    if (path.empty()) return false;
    std::string folder_error;
    if (!os::ensure_private_folder(std::filesystem::path(path).parent_path(), &folder_error)) {
      os::system_log("[AppController] save_notes: ", os::escape_for_log(folder_error));
      return false;
    }
    const std::string text = support::dump_json_file_text(json(notes), "AppController", "Notes");
    const auto written = os::replace_file_atomically(path, text, os::kPrivateFileMode);
    if (written) return true;
    if (written.failed_step == os::FileWriteStep::open) {
      os::system_log("[AppController] save_notes: failed to open file");
    } else {
      os::system_log("[AppController] save_notes: ", os::escape_for_log(written.error));
    }
    return false;
  } catch (const std::exception& e) {
    os::system_log("[AppController] save_notes: ", e.what());
    return false;
  }
}

}  // namespace zunt::mac
