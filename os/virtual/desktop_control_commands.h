#pragma once
// The commands of the desktop control socket (os/desktop_control.h): one
// request, a JSON object {"command": "...", arguments...}, becomes one
// answer, {"ok": true, ...} or {"ok": false, "error": "..."}.
//
// Requests come from another process and are untrusted: whatever a line
// holds, the answer says what was wrong and nothing else happens. Lines are
// read with os::parse_untrusted_json.
//
// Any thread but the main one: key commands wait until the main loop has
// delivered their events, and waits block their caller. The devices are
// reached through their own locking; a page's message goes the way a page
// sends it, through the web-view device to the program's main loop.
//
// Commands and their arguments (pid: an application of the virtual
// desktop, by default the one in front; page: "settings", the page of the
// program's window, or "overlay", the page of its panel; a range is
// [location, length] in bytes of UTF-8 text):
//   launch        name, bundle_id?, title?, url? (a browser showing it), front?  -> pid
//   front         pid
//   field         pid?                                        -> pid, text, selection
//   set-field     text, selection? (default: the end), pid?   -> pid, text, selection
//   select        selection, pid?                             -> pid, text, selection
//   permission    kind ("accessibility" | "microphone"), grant
//   key           action ("press" | "release" | "tap"), keys ("LCmd+V": a chord)
//   mic-play      source ("wav" with path | "tone" with frequency_hz, level?,
//                 duration_ms | "silence" with duration_ms)   -> duration_ms
//                 (a WAV path must name a regular file of at most
//                 kLargestWavFile bytes: a FIFO or a device is never read)
//   pasteboard                                                -> text (null: none), change_count
//   notifications                                             -> notifications
//   page-messages page, type?, after?                         -> messages, received_ms, mark
//   page-post     page, message                               -> mark
//   wait          condition ("field-text" with equals or contains, pid? |
//                 "page-message" with page, type, after? | "mic-finished"),
//                 timeout_ms? (default 5000)                -> what it saw, at_ms
//                 (a page message with its received_ms)
// A mark counts every page's messages so far; `after` keeps those that
// arrived after it.
// Times (received_ms: when the page got a message; at_ms: when a wait saw
// its condition hold) are milliseconds of the steady clock, CLOCK_MONOTONIC
// on Linux, so a script can compare them with its own clock and with each
// other: a wait issued before the change it waits for tells when that
// change happened.

#include <atomic>
#include <chrono>
#include <functional>
#include <string_view>

#include <nlohmann/json.hpp>

namespace os::virtual_desktop {

class ControlArguments;

class DesktopControlCommands {
 public:
  static constexpr std::chrono::milliseconds kDefaultWait{5000};
  static constexpr std::chrono::milliseconds kLongestWait{600000};
  // How late a wait notices `stopping` at the latest.
  static constexpr std::chrono::milliseconds kStopCheck{100};

  // `stopping` must outlive the commands; once set, waits give up.
  explicit DesktopControlCommands(const std::atomic<bool>& stopping) : stopping_(stopping) {}

  // One request line, without its newline. Never throws.
  nlohmann::json answer(std::string_view request) const;

 private:
  using json = nlohmann::json;

  json run(const std::string& command, ControlArguments& arguments) const;
  json launch(ControlArguments& arguments) const;
  json front(ControlArguments& arguments) const;
  json field(ControlArguments& arguments, const std::string& change) const;
  json permission(ControlArguments& arguments) const;
  json key(ControlArguments& arguments) const;
  json mic_play(ControlArguments& arguments) const;
  json pasteboard() const;
  json notifications() const;
  json page_messages(ControlArguments& arguments) const;
  json page_post(ControlArguments& arguments) const;
  json wait(ControlArguments& arguments) const;

  // Until `holds`, the deadline or `stopping_`. `wait_for_news(slice)`
  // blocks until what `holds` reads may have changed, or `slice` passed.
  bool wait_until(std::chrono::steady_clock::time_point deadline, const std::function<bool()>& holds,
                  const std::function<void(std::chrono::milliseconds)>& wait_for_news) const;

  const std::atomic<bool>& stopping_;
};

}  // namespace os::virtual_desktop
