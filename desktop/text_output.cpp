// Output of text into the application in front: paste through the
// pasteboard, or leave the text on the pasteboard.

#include <chrono>
#include <functional>
#include <thread>

#include "desktop/pending_pasteboard_restore.h"
#include "desktop/selection_service.h"
#include "desktop/synthetic_shortcut.h"
#include "os/main_loop.h"
#include "os/pasteboard.h"
#include "support/text_utils.h"

namespace zunt::mac {

namespace {

using namespace std::chrono_literals;

// How long the pasted text stays on the pasteboard for the receiving
// application to read, after the paste has returned.
constexpr auto kRestoreDelay = 40ms;
// How long the new contents are given to reach the receiving application
// before the keystroke asks it to paste them.
constexpr auto kPasteboardSettle = 5ms;

}  // namespace

bool SelectionService::output_text_via_clipboard_paste(const std::string& text,
                                                       const std::function<void()>& before_keystroke) {
  if (text.empty()) return false;
  bool pasted = false;
  // Refused while the application stops: nothing was pasted.
  os::MainLoop::instance().run_on_main_sync([&] { pasted = paste_on_main(text, before_keystroke); });
  return pasted;
}

bool SelectionService::replace_selected_text(const std::string& text) { return output_text_via_clipboard_paste(text); }

bool SelectionService::paste_on_main(const std::string& text, const std::function<void()>& before_keystroke) {
  if (!os::pasteboard::available()) return false;
  const int pid = frontmost_process_id();
  if (pid < 1) return false;

  auto user_contents = pending_restore_->take_user_contents();
  os::pasteboard::clear_contents();
  // Bytes that are not UTF-8 make no platform string.
  if (!support::is_valid_utf8(text) || !write_string_to_pasteboard_with_retry(&text)) {
    restore_pasteboard_snapshot(user_contents.snapshot);
    return false;
  }
  const std::int64_t our_count = os::pasteboard::change_count();
  const auto settled_at = std::chrono::steady_clock::now() + kPasteboardSettle;
  if (before_keystroke) before_keystroke();
  std::this_thread::sleep_until(settled_at);

  if (is_frontmost_application_stable(pid)) {
    synthetic_shortcut::release_interfering_modifiers();
    if (synthetic_shortcut::shortcut(synthetic_shortcut::kKeyCodeV)) {
      std::this_thread::sleep_for(20ms);
      pending_restore_->schedule(std::move(user_contents.snapshot), our_count, kRestoreDelay);
      return true;
    }
  }
  // No paste was posted: put the user's contents back at once, unless
  // somebody wrote after us.
  if (os::pasteboard::change_count() == our_count) restore_pasteboard_snapshot(user_contents.snapshot);
  return false;
}

bool SelectionService::clipboard_restore_pending() const { return pending_restore_->pending(); }

bool SelectionService::output_text_to_clipboard(const std::string& text) {
  if (text.empty()) return false;
  return write_clipboard_text(text);
}

bool SelectionService::write_clipboard_text(const std::string& text) {
  bool written = false;
  os::MainLoop::instance().run_on_main_sync([&] {
    written = write_string_to_pasteboard_with_retry(support::is_valid_utf8(text) ? &text : nullptr);
  });
  return written;
}

std::string SelectionService::read_clipboard_text() {
  std::string text;
  os::MainLoop::instance().run_on_main_sync([&] { text = os::pasteboard::string().value_or(std::string()); });
  return text;
}

bool SelectionService::simulate_paste() { return synthetic_shortcut::shortcut(synthetic_shortcut::kKeyCodeV); }

}  // namespace zunt::mac
