// Capture of the selected text: the accessibility read, the cache, the
// synthetic copy and the action capture that chains them.

#include <array>
#include <string_view>
#include <thread>

#include "desktop/monotonic_clock.h"
#include "desktop/pending_pasteboard_restore.h"
#include "desktop/selection_service.h"
#include "desktop/synthetic_shortcut.h"
#include "os/accessibility.h"
#include "os/main_loop.h"
#include "os/pasteboard.h"
#include "os/system_log.h"
#include "os/workspace.h"
#include "support/text_utils.h"

namespace zunt::mac {

namespace {

namespace ax = os::accessibility;
using namespace std::chrono_literals;

// Age limit for general probes, and the value used for any non-positive limit a caller passes.
constexpr int kDefaultCacheMaxAgeMs = 7000;
// Shorter limit for the action capture, which consults the cache only while the element still
// shows a selection.
constexpr int kActionCacheMaxAgeMs = 2000;

// Roles that mark the element editable whatever its editable attribute says.
constexpr std::array<std::string_view, 6> kTextRoles = {"AXTextField",   "AXTextArea", "AXComboBox",
                                                        "AXSearchField", "AXTextView", "AXDocument"};


// Milliseconds elapsed since a stamp from the same monotonic clock, narrowed to int.
int age_ms(std::int64_t since_ms) { return static_cast<int>(vtt_detail::monotonic_now_ms_internal() - since_ms); }

// An empty element when the read fails or yields no element.
ax::Element focused_element_of(ax::Element system_wide) {
  const auto read = ax::copy_attribute_value(system_wide, ax::attribute::focused_ui_element);
  if (!read.ok() || !read.element()) return {};
  return *read.element();
}

}  // namespace

// Held through a shared pointer so a scheduled restore task can keep it alive after this service
// is gone.
SelectionService::SelectionService() : pending_restore_(std::make_shared<PendingPasteboardRestore>()) {}

SelectionService::~SelectionService() = default;

// ---- Small parts -----------------------------------------------------------

void SelectionService::update_capture_diagnostics(const std::string& method, const std::string& reason) {
  std::lock_guard<std::mutex> guard(diagnostics_mutex_);
  last_capture_method_ = method.empty() ? "none" : method;
  last_failure_reason_ = reason.empty() ? "none" : reason;
}

std::string SelectionService::last_capture_method() {
  std::lock_guard<std::mutex> guard(diagnostics_mutex_);
  return last_capture_method_;
}

std::string SelectionService::last_failure_reason() {
  std::lock_guard<std::mutex> guard(diagnostics_mutex_);
  return last_failure_reason_;
}

// Callers treat any value below 1, including this -1, as an unknown process.
int SelectionService::frontmost_process_id() {
  const auto front = os::workspace::frontmost_application();
  return front ? front->pid : -1;
}

// An unknown expected pid cannot be checked, so it passes; a mismatch is logged and fails.
bool SelectionService::is_frontmost_application_stable(int pid) {
  if (pid < 1) return true;
  const int current = frontmost_process_id();
  if (current == pid) return true;
  os::system_log("[SelectionService] Frontmost app changed: expected pid=", pid, ", current pid=", current);
  return false;
}

void SelectionService::store_in_cache(const SelectionResult& result) {
  // The pid is read before taking the cache lock, keeping the workspace query outside it.
  const int pid = frontmost_process_id();
  std::lock_guard<std::mutex> guard(cache_mutex_);
  cached_result_ = result;
  cached_at_ms_ = vtt_detail::monotonic_now_ms_internal();
  cached_pid_ = pid;
  cache_valid_ = true;
}

void SelectionService::clear_cache() {
  std::lock_guard<std::mutex> guard(cache_mutex_);
  cached_result_ = {};
  cached_pid_ = -1;
  cache_valid_ = false;
}

bool SelectionService::has_valid_cache() {
  std::lock_guard<std::mutex> guard(cache_mutex_);
  if (!cache_valid_) return false;
  const int current = frontmost_process_id();
  // Only two known, differing pids reject the cache; if either is unknown, age alone decides.
  if (cached_pid_ >= 1 && current >= 1 && cached_pid_ != current) return false;
  // Example: stored at 10000 ms and checked at 16999 ms gives age 6999, still valid; at 17000 it
  // is not.
  return age_ms(cached_at_ms_) < kDefaultCacheMaxAgeMs;
}

int SelectionService::cache_age_ms() {
  std::lock_guard<std::mutex> guard(cache_mutex_);
  return cache_valid_ ? age_ms(cached_at_ms_) : -1;
}

// Unlike the capture's copy, this posts Command+C on the calling thread without first releasing
// modifiers.
bool SelectionService::simulate_copy() { return synthetic_shortcut::shortcut(synthetic_shortcut::kKeyCodeC); }

// ---- Accessibility ---------------------------------------------------------

SelectionResult SelectionService::read_selected_text_via_accessibility(const char* context) {
  const std::string where = context ? context : "";
  // Every failure path records its reason under method "none" and returns an empty, not-ok result.
  const auto fail = [this](const char* reason) {
    update_capture_diagnostics("none", reason);
    return SelectionResult{};
  };

  if (!ax::is_process_trusted(false)) {
    os::system_log("[SelectionService] AXIsProcessTrusted() returned false during ", where,
                   ". Grant Accessibility in System Settings > Privacy & Security > Accessibility.");
    return fail("accessibility_not_granted");
  }
  const ax::Element system_wide = ax::system_wide_element();
  if (!system_wide) return fail("ax_system_wide_unavailable");
  const ax::Element focused = focused_element_of(system_wide);
  if (!focused) return fail("ax_focused_element_unavailable");

  const auto selected = ax::copy_attribute_value(focused, ax::attribute::selected_text);
  // A failed read and an empty read are told apart only for the failure reason below.
  const bool selected_text_failed = !selected.ok();
  const std::string text = selected.ok() && selected.string() ? *selected.string() : std::string();

  // Three sources are consulted in turn: the editable flag, a text role, and settable value or
  // selection range. Only the flag can set it to false, and a later source can still turn it on.
  bool editable = false;
  if (const auto read = ax::copy_attribute_value(focused, ax::attribute::editable); read.ok() && read.flag()) {
    editable = *read.flag();
  }
  if (const auto read = ax::copy_attribute_value(focused, ax::attribute::role); read.ok() && read.string()) {
    for (auto role : kTextRoles) {
      if (*read.string() == role) editable = true;
    }
  }
  for (const char* attribute : {ax::attribute::value, ax::attribute::selected_text_range}) {
    const auto settable = ax::is_attribute_settable(focused, attribute);
    if (settable.status == ax::Status::success && settable.settable) editable = true;
  }

  // Editability is worked out first but only matters once text exists; empty text is a failure,
  // not an empty success.
  if (text.empty()) return fail(selected_text_failed ? "ax_selected_text_read_failed" : "selection_empty");

  // A successful read refreshes the cache, stamped with the current frontmost pid.
  SelectionResult result{true, editable, text};
  store_in_cache(result);
  update_capture_diagnostics("ax", "");
  return result;
}

// A lighter check than a capture. It is true for non-empty selected text, or else for a selection
// range of positive length, which covers elements that report a range but no text.
bool SelectionService::has_live_selection() {
  if (!ax::is_process_trusted(false)) return false;
  const ax::Element system_wide = ax::system_wide_element();
  if (!system_wide) return false;
  const ax::Element focused = focused_element_of(system_wide);
  if (!focused) return false;
  if (const auto read = ax::copy_attribute_value(focused, ax::attribute::selected_text);
      read.ok() && read.string() && !read.string()->empty()) {
    return true;
  }
  const auto range = ax::copy_attribute_value(focused, ax::attribute::selected_text_range);
  return range.ok() && range.range() && range.range()->length > 0;
}

// ---- Cache -----------------------------------------------------------------

SelectionResult SelectionService::try_cached_result_with_max_age(const char* context, const char* failure_reason,
                                                                 int max_age) {
  const std::string where = context ? context : "";
  if (max_age < 1) max_age = kDefaultCacheMaxAgeMs;
  // Diagnostics are recorded under the cache mutex: cache first, then
  // diagnostics, never the other way round.
  std::lock_guard<std::mutex> guard(cache_mutex_);
  if (cache_valid_) {
    const int current = frontmost_process_id();
    // Two known, differing pids invalidate the cache outright, so later lookups reject it without
    // comparing again.
    if (cached_pid_ >= 1 && current >= 1 && cached_pid_ != current) {
      os::system_log("[SelectionService] ", where, " - cache rejected (frontmost app changed from pid=", cached_pid_,
                     " to pid=", current, ")");
      cache_valid_ = false;
      cached_pid_ = -1;
      update_capture_diagnostics("none", "cache_frontmost_mismatch");
      return {};
    }
    // A stale entry stays marked valid here; only its age keeps it from being returned. With
    // max_age 2000, an entry stamped 2500 ms ago falls through to the failure reason.
    if (age_ms(cached_at_ms_) < max_age) {
      os::system_log_to_stdout("[SelectionService] ", where, " - returning cached selection");
      update_capture_diagnostics("cache", "");
      return cached_result_;
    }
  }
  update_capture_diagnostics("none", failure_reason ? failure_reason : "selection_missing");
  return {};
}

SelectionResult SelectionService::try_cached_result(const char* context, const char* failure_reason) {
  return try_cached_result_with_max_age(context, failure_reason, kDefaultCacheMaxAgeMs);
}

SelectionResult SelectionService::probe_selected_text_with_cache_ttl_ms(int ttl_ms) {
  if (ttl_ms < 1) ttl_ms = kDefaultCacheMaxAgeMs;
  // The accessibility read records its own diagnostics first; when it fails, the cache lookup
  // overwrites them with its own outcome.
  SelectionResult result = read_selected_text_via_accessibility("probe_selected_text");
  if (result.ok) return result;
  return try_cached_result_with_max_age("probe_selected_text fallback", "selection_missing", ttl_ms);
}

SelectionResult SelectionService::probe_selected_text() {
  return probe_selected_text_with_cache_ttl_ms(kDefaultCacheMaxAgeMs);
}

// ---- Synthetic copy --------------------------------------------------------

SelectionResult SelectionService::read_selected_text_via_clipboard_fallback() {
  SelectionResult result;
  std::string reason = "clipboard_copy_failed";
  // When the main thread no longer serves work (the application is
  // stopping), nothing ran and the capture fails with the reason above.
  os::MainLoop::instance().run_on_main_sync([&] { clipboard_capture_on_main(result, reason); });
  if (!result.ok) {
    update_capture_diagnostics("none", reason);
    return {};
  }
  // A successful copy refreshes the cache just as an accessibility read does.
  store_in_cache(result);
  update_capture_diagnostics("clipboard", "");
  return result;
}

void SelectionService::clipboard_capture_on_main(SelectionResult& result, std::string& reason) {
  if (!os::pasteboard::available()) {
    reason = "clipboard_unavailable";
    return;
  }
  // The frontmost pid is captured once, so each later check can detect a focus change during the
  // copy.
  const int pid = frontmost_process_id();
  if (pid < 1) {
    reason = "frontmost_app_missing";
    return;
  }
  // Taken before any write. If a paste's restore is still pending, its saved user contents are
  // taken over and that restore is cancelled, instead of snapshotting the paste's own text.
  const auto user_contents = pending_restore_->take_user_contents();
  // Baseline change count; any later difference means something wrote to the pasteboard after this
  // point.
  const std::int64_t count_before = os::pasteboard::change_count();

  // Only text the copy itself put there counts: an application that ignores
  // Command+C leaves the user's older clipboard, which is no selection.
  const auto take_copied_text = [&] {
    if (os::pasteboard::change_count() == count_before) return false;
    const auto copied = os::pasteboard::string();
    if (!copied || copied->empty()) return false;
    result = {true, true, *copied};
    reason.clear();
    return true;
  };
  // Returns true when the capture is finished, by success or by a failure not worth retrying. The
  // first attempt returns false after a failed shortcut or an empty copy to ask for one retry.
  const auto attempt = [&](bool first) {
    // Only the first attempt checks focus up front; the retry gets its own check before it starts.
    if (first && !is_frontmost_application_stable(pid)) {
      reason = "focus_changed";
      return true;
    }
    synthetic_shortcut::release_interfering_modifiers();
    if (!synthetic_shortcut::shortcut(synthetic_shortcut::kKeyCodeC)) {
      reason = "copy_shortcut_failed";
      return !first;
    }
    // Gives the target application time to write the pasteboard before the change count is
    // compared.
    std::this_thread::sleep_for(35ms);
    // A focus change after the keystroke means the copy may have reached another application, so
    // the capture stops without retrying.
    if (!is_frontmost_application_stable(pid)) {
      reason = "focus_changed";
      return true;
    }
    if (take_copied_text()) return true;
    reason = "clipboard_selection_empty";
    return !first;
  };

  // Example: the first copy leaves the change count unchanged, so reason becomes
  // "clipboard_selection_empty" and attempt returns false. After 18 ms and a focus check, a second
  // copy is tried.
  bool done = attempt(true);
  if (!done) {
    std::this_thread::sleep_for(18ms);
    if (!is_frontmost_application_stable(pid)) {
      reason = "focus_changed";
    } else {
      // Its return value is not needed: result and reason already hold its outcome.
      attempt(false);
    }
  }

  // Restores when the pasteboard holds our text: either it was handed on from a pending paste, or
  // this capture's copy changed it. An unchanged pasteboard with freshly snapshotted contents
  // needs no restore.
  if (user_contents.handed_on || os::pasteboard::change_count() != count_before) {
    restore_pasteboard_snapshot(user_contents.snapshot);
  }
}

// ---- Action capture --------------------------------------------------------

SelectionResult SelectionService::capture_selected_text_for_action_with_min_chars(std::size_t min_chars) {
  if (min_chars == 0) min_chars = 1;
  // Only ASCII white space is trimmed, so with the minimum of one, a selection of ASCII spaces
  // alone never counts.
  const auto long_enough = [min_chars](const SelectionResult& result) {
    return support::trim_ascii_space(result.text).size() >= min_chars;
  };

  // An accessibility text that is too short is not returned, so the fallbacks get a chance to find
  // a longer one.
  const SelectionResult from_ax = read_selected_text_via_accessibility("capture_selected_text_for_action");
  if (from_ax.ok) {
    if (long_enough(from_ax)) return from_ax;
    os::system_log_to_stdout("[SelectionService] AX selection too short, trying fallback capture");
  }

  // The cache only stands in for a selection that is still there.
  if (has_live_selection()) {
    // A hit is still length-checked. A failed lookup records its own reason, which the clipboard
    // step then replaces.
    const SelectionResult cached =
        try_cached_result_with_max_age("action capture fallback to cache", "selection_missing", kActionCacheMaxAgeMs);
    if (cached.ok && long_enough(cached)) return cached;
    if (cached.ok) os::system_log_to_stdout("[SelectionService] Cached selection too short, trying clipboard fallback");
  } else {
    os::system_log_to_stdout("[SelectionService] Skipping cached selection fallback (no live selection)");
  }

  // Reached when neither accessibility nor the cache gave text long enough, including when no live
  // selection was found.
  const SelectionResult copied = read_selected_text_via_clipboard_fallback();
  if (copied.ok) {
    if (long_enough(copied)) return copied;
    // The clipboard step already recorded "clipboard" and cached the short text; this only
    // overwrites the diagnostics, and the short text stays cached.
    update_capture_diagnostics("none", "selection_too_short");
  }
  return {};
}

SelectionResult SelectionService::capture_selected_text_for_action() {
  return capture_selected_text_for_action_with_min_chars(1);
}

// Same capture as the action capture, requiring at least one non-space character.
SelectionResult SelectionService::get_selected_text() { return capture_selected_text_for_action_with_min_chars(1); }

}  // namespace zunt::mac
