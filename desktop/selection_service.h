#pragma once
// The text the user has selected in the application in front, and the way
// text goes back out into it.
//
// Capture reads the focused element through the accessibility interface
// first; when that gives nothing usable it falls back to a short-lived cache
// of the last good capture, then to a synthetic copy (Command+C) through the
// general pasteboard, whose previous contents it puts back. Output pastes
// through the pasteboard and a synthetic Command+V, then puts the user's
// pasteboard back, unless somebody else has written to it meanwhile.
//
// Every call may come from any thread. Accessibility reads run on the
// calling thread; pasteboard and keyboard work runs on the main thread, which
// a worker waits for. While the application stops, the main thread serves no
// such work: a worker's capture or paste then fails at once instead of
// waiting.
//
// Each capture leaves behind how it got its text ("ax", "cache",
// "clipboard" or "none") and why it failed (a reason code or "none").

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

namespace zunt::mac {

struct SelectionResult {
  bool ok = false;
  bool editable = false;  // the selection sits in an element that accepts text; false unless ok
  std::string text;       // empty unless ok
};

class PendingPasteboardRestore;

class SelectionService {
 public:
  SelectionService();
  ~SelectionService();
  SelectionService(const SelectionService&) = delete;
  SelectionService& operator=(const SelectionService&) = delete;

  // ---- Capture ----
  // The capture behind every feature action: accessibility, then the cache
  // (only while the element still shows a selection, and 2000 ms at most),
  // then the synthetic copy. A text counts when its length without leading
  // and trailing white space reaches `min_chars` (0 counts as 1).
  SelectionResult capture_selected_text_for_action_with_min_chars(std::size_t min_chars);
  SelectionResult capture_selected_text_for_action();
  SelectionResult get_selected_text();
  // Accessibility, else the cache when younger than `ttl_ms` (below 1: 7000).
  SelectionResult probe_selected_text_with_cache_ttl_ms(int ttl_ms);
  SelectionResult probe_selected_text();
  // The synthetic copy alone.
  SelectionResult read_selected_text_via_clipboard_fallback();
  // The two steps of a capture; `context` only goes into log lines.
  SelectionResult read_selected_text_via_accessibility(const char* context);
  // `failure_reason` is recorded when there is no cache or it is too old
  // (null: "selection_missing"); `max_age` below 1 means 7000 ms.
  SelectionResult try_cached_result_with_max_age(const char* context, const char* failure_reason, int max_age);
  SelectionResult try_cached_result(const char* context, const char* failure_reason);

  void clear_cache();
  // Valid, filled while the same application was in front (as far as
  // either process id is known), and younger than 7000 ms.
  bool has_valid_cache();
  // -1 when the cache is not valid.
  int cache_age_ms();

  std::string last_capture_method();
  std::string last_failure_reason();

  // Posts Command+C to the application in front.
  bool simulate_copy();

  // ---- Output ----
  // Pastes `text` into the application in front; true when Command+V was
  // posted. The pasteboard's previous contents come back 40 ms later.
  // `before_keystroke`, when given, runs on the main thread once the text is
  // on the pasteboard and before Command+V, within the pause the pasteboard
  // is given before the keystroke (a step that must precede the paste need
  // not delay it); it does not run when nothing is put on the pasteboard.
  bool output_text_via_clipboard_paste(const std::string& text,
                                       const std::function<void()>& before_keystroke = {});
  bool replace_selected_text(const std::string& text);
  // Leaves `text` on the pasteboard; false for empty text.
  bool output_text_to_clipboard(const std::string& text);
  // Whether the user's pasteboard contents are still to come back after a
  // paste (main thread).
  bool clipboard_restore_pending() const;
  bool write_clipboard_text(const std::string& text);
  std::string read_clipboard_text();
  bool simulate_paste();

 private:
  void update_capture_diagnostics(const std::string& method, const std::string& reason);
  void store_in_cache(const SelectionResult& result);
  // Main thread. Fills `result` and `reason` as far as the capture gets.
  void clipboard_capture_on_main(SelectionResult& result, std::string& reason);
  // Main thread.
  bool paste_on_main(const std::string& text, const std::function<void()>& before_keystroke);

  static int frontmost_process_id();
  static bool is_frontmost_application_stable(int pid);
  static bool has_live_selection();

  std::mutex cache_mutex_;
  SelectionResult cached_result_;
  std::int64_t cached_at_ms_ = 0;  // the process's monotonic clock
  std::int32_t cached_pid_ = -1;
  bool cache_valid_ = false;

  std::mutex diagnostics_mutex_;
  std::string last_capture_method_;
  std::string last_failure_reason_;

  // The user's pasteboard contents waiting to be put back after a paste.
  std::shared_ptr<PendingPasteboardRestore> pending_restore_;
};

}  // namespace zunt::mac
