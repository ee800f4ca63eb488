/*
 * Turns one request line into one JSON answer. answer parses the line, reads the command name and
 * dispatches through run to a handler. Each handler reads its arguments with ControlArguments,
 * answers a failure naming the first problem, and otherwise acts on the devices of
 * Desktop::instance() and reports what it found. Helpers pick the target application, find the
 * newest page of a window or panel, filter page messages by delivery number and split key chords.
 * Waits re-check a condition, sleeping on the device's change signal in slices so that stopping_
 * is noticed.
 */
#include "os/virtual/desktop_control_commands.h"

#include <algorithm>
#include <exception>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "os/json_intake.h"
#include "os/main_loop.h"
#include "os/virtual/desktop.h"
#include "os/virtual/desktop_control_arguments.h"

namespace os::virtual_desktop {

namespace {

using nlohmann::json;
using std::chrono::milliseconds;

json failure(const std::string& error) { return {{"ok", false}, {"error", error}}; }

json success(json fields = json::object()) {
  // A field named ok in the handler's fields would be overwritten here.
  fields["ok"] = true;
  return fields;
}

json failure_of(const ControlArguments& arguments) { return failure(arguments.error()); }

json range_json(accessibility::TextRange range) { return json::array({range.location, range.length}); }

// The application a request names, by default the one in front.
std::optional<RunningApp> target_application(ControlArguments& arguments, std::string& error) {
  auto& applications = Desktop::instance().applications();
  // The fallback 0 lies outside the accepted range of 1 to INT_MAX, so it can only come from an
  // absent pid, and it stands for the front application. An explicit 0 fails the range check.
  const auto pid = arguments.integer("pid", 1, std::numeric_limits<int>::max(), 0);
  if (!pid) {
    error = arguments.error();
    return std::nullopt;
  }
  if (*pid == 0) {
    const auto front = applications.frontmost_pid();
    if (!front) {
      error = "no application is in front";
      return std::nullopt;
    }
    // The front pid may name an application the list no longer finds; that case is reported the
    // same way as having no front application.
    auto app = applications.find(*front);
    if (!app) error = "no application is in front";
    return app;
  }
  auto app = applications.find(static_cast<int>(*pid));
  if (!app) error = "no application runs with pid " + std::to_string(*pid);
  return app;
}

json field_of(const RunningApp& app) {
  return success({{"pid", app.pid()}, {"text", app.text()}, {"selection", range_json(app.selection())}});
}

// The program's page: the settings page lives in an ordinary window, the
// overlay's in a panel. A page made again replaces the old one, so the
// newest counts.
std::optional<WebViewId> page_web_view(const std::string& page) {
  auto& desktop = Desktop::instance();
  std::optional<WebViewId> found;
  for (const auto& view : desktop.web_views().web_views()) {
    const auto window = desktop.windows().get(view.window);
    // A settings request takes only non-panel windows and an overlay request only panels. Web
    // views whose window is not found are skipped.
    if (!window || window->description.panel != (page == "overlay")) continue;
    if (!found || view.id > *found) found = view.id;
  }
  return found;
}

// A moment on the steady clock, which on Linux is CLOCK_MONOTONIC: one
// clock for every process of the machine, so that a script can set the
// program's moments beside its own.
double clock_ms(std::chrono::steady_clock::time_point at) {
  return std::chrono::duration<double, std::milli>(at.time_since_epoch()).count();
}

struct PageMessages {
  json messages = json::array();
  json received_ms = json::array();  // when the page got each of them
};

// The page's messages from delivery number `after` on, of `type` unless empty;
// only those the desktop still keeps.
PageMessages page_messages_since(WebViewId view, std::size_t after, const std::string& type) {
  PageMessages found;
  // Delivery numbers count the messages of every page, so a mark taken from any page can be used
  // as after for any other.
  for (const auto& delivery : Desktop::instance().web_views().deliveries_since(after)) {
    if (delivery.web_view != view) continue;
    const json& message = delivery.message;
    // A message without a string "type" never matches a non-empty type, but it is kept when type
    // is empty.
    const bool typed = message.is_object() && message.contains("type") && message["type"].is_string();
    if (type.empty() || (typed && message["type"].get<std::string>() == type)) {
      found.messages.push_back(message);
      found.received_ms.push_back(clock_ms(delivery.received_at));
    }
  }
  return found;
}

// "LCmd+Shift+V" -> its key names in pressing order; empty when one is unknown.
std::vector<std::string> chord_keys(const std::string& chord, std::string& error) {
  std::vector<std::string> keys;
  std::size_t start = 0;
  for (;;) {
    // Splits at each '+': "LCmd+Shift+V" yields LCmd, Shift and V. An empty piece, as from "A++B"
    // or a trailing '+', is looked up like any other name.
    const std::size_t plus = chord.find('+', start);
    keys.push_back(chord.substr(start, plus == std::string::npos ? std::string::npos : plus - start));
    if (!KeyboardDevice::code_for_name(keys.back())) {
      error = "unknown key \"" + keys.back() + "\"";
      return {};
    }
    if (plus == std::string::npos) return keys;
    start = plus + 1;
  }
}

}  // namespace

json DesktopControlCommands::answer(std::string_view request) const {
  try {
    const auto intake = parse_untrusted_json(request);
    if (!intake.ok()) return failure("the request is not JSON: " + intake.error);
    if (!intake.value.is_object()) return failure("the request must be a JSON object");
    ControlArguments arguments(intake.value);
    const auto command = arguments.text("command");
    if (!command) return failure_of(arguments);
    return run(*command, arguments);
  } catch (const std::exception& error) {
    // Nothing a request holds may end the program; this is a fault of ours.
    return failure(std::string("internal error: ") + error.what());
  }
}

// Names are matched exactly. "field", "set-field" and "select" share one handler, which is told
// which of them was asked.
json DesktopControlCommands::run(const std::string& command, ControlArguments& arguments) const {
  if (command == "launch") return launch(arguments);
  if (command == "front") return front(arguments);
  if (command == "field" || command == "set-field" || command == "select") return field(arguments, command);
  if (command == "permission") return permission(arguments);
  if (command == "key") return key(arguments);
  if (command == "mic-play") return mic_play(arguments);
  if (command == "pasteboard") return pasteboard();
  if (command == "notifications") return notifications();
  if (command == "page-messages") return page_messages(arguments);
  if (command == "page-post") return page_post(arguments);
  if (command == "wait") return wait(arguments);
  return failure("unknown command \"" + command + "\"");
}

json DesktopControlCommands::launch(ControlArguments& arguments) const {
  const auto name = arguments.text("name");
  // Optional strings default to empty, and empty counts as not given, so an explicit empty title
  // or url behaves like an absent one.
  const auto bundle_id = arguments.text("bundle_id", "");
  const auto title = arguments.text("title", "");
  const auto url = arguments.text("url", "");
  const auto to_front = arguments.flag("front", false);
  // Readers record problems without stopping, so every argument is read before this one check.
  // Once it passes, every optional here holds a value.
  if (arguments.failed()) return failure_of(arguments);
  auto& applications = Desktop::instance().applications();
  auto app = applications.launch({.name = *name, .bundle_id = *bundle_id});
  if (!url->empty()) {
    // A url opens a page titled by title, or by name when title is empty. A title alone only sets
    // the window title.
    app.show_page(*url, title->empty() ? *name : *title);
  } else if (!title->empty()) {
    app.set_window_title(*title);
  }
  if (*to_front) applications.bring_to_front(app);
  return success({{"pid", app.pid()}});
}

json DesktopControlCommands::front(ControlArguments& arguments) const {
  const auto pid = arguments.integer("pid", 1, std::numeric_limits<int>::max());
  if (!pid) return failure_of(arguments);
  auto& applications = Desktop::instance().applications();
  const auto app = applications.find(static_cast<int>(*pid));
  if (!app) return failure("no application runs with pid " + std::to_string(*pid));
  applications.bring_to_front(*app);
  return success({{"pid", app->pid()}});
}

json DesktopControlCommands::field(ControlArguments& arguments, const std::string& change) const {
  std::string error;
  auto app = target_application(arguments, error);
  if (!app) return failure(error);
  if (change == "set-field") {
    const auto text = arguments.text("text");
    // The default selection is an empty range at the end of the new text: text "abc" puts it at
    // [3, 0]. When text is missing the default is [0, 0], but the failure check below returns
    // first.
    const auto selection = arguments.range("selection", accessibility::TextRange{text ? text->size() : 0, 0});
    if (arguments.failed()) return failure_of(arguments);
    app->focus_text_field(*text, *selection);
  } else if (change == "select") {
    const auto selection = arguments.range("selection");
    if (!selection) return failure_of(arguments);
    app->select(*selection);
  }
  // Plain "field" changes nothing and only reports the application's current text and selection.
  return field_of(*app);
}

json DesktopControlCommands::permission(ControlArguments& arguments) const {
  const auto kind = arguments.choice("kind", {"accessibility", "microphone"});
  const auto grant = arguments.flag("grant");
  if (arguments.failed()) return failure_of(arguments);
  auto& desktop = Desktop::instance();
  if (*kind == "accessibility") {
    desktop.accessibility().set_trusted(*grant);
  } else {
    auto& microphone = desktop.microphone();
    microphone.set_authorization(*grant ? microphone::Authorization::authorized : microphone::Authorization::denied);
    // The answer also stands for a prompt showing now and any later one.
    microphone.set_prompt_answer(*grant);
    if (microphone.prompt_showing()) microphone.answer_prompt(*grant);
  }
  return success();
}

json DesktopControlCommands::key(ControlArguments& arguments) const {
  const auto action = arguments.choice("action", {"press", "release", "tap"});
  const auto chord = arguments.text("keys");
  if (arguments.failed()) return failure_of(arguments);
  std::string error;
  // The whole chord is checked before any key goes down, so an unknown name leaves the keyboard
  // untouched.
  const auto keys = chord_keys(*chord, error);
  if (keys.empty()) return failure(error);
  auto& keyboard = Desktop::instance().keyboard();
  // press and tap hold the whole chord at once, and fail if any of its keys is already down.
  if (*action != "release" && !keyboard.hold(*chord)) return failure("a key of \"" + *chord + "\" is already down");
  if (*action != "press") {
    // tap and release let go in reverse order, so LCmd+V releases V before LCmd. A key that is not
    // down stops the loop, and the keys before it in the chord stay held.
    for (auto it = keys.rbegin(); it != keys.rend(); ++it) {
      if (!keyboard.release(*it)) return failure("\"" + *it + "\" is not down");
    }
  }
  // The events reach the program and the application in front on the main
  // loop, in order; once a task posted after them has run, they have.
  const bool delivered = MainLoop::instance().run_on_main_sync([] {});
  return success({{"delivered", delivered}});
}

json DesktopControlCommands::mic_play(ControlArguments& arguments) const {
  // One hour in milliseconds, the longest tone or silence accepted.
  constexpr std::int64_t kLongestSound = 3600000;
  const auto kind = arguments.choice("source", {"wav", "tone", "silence"});
  if (!kind) return failure_of(arguments);
  std::optional<MicrophoneSource> source;
  if (*kind == "wav") {
    const auto path = arguments.text("path");
    if (!path) return failure_of(arguments);
    // Read here, on the connection's thread, whose quitting must never wait
    // on somebody else's process: regular files only, and bounded.
    std::string error;
    source = MicrophoneSource::wav_file(*path, &error);
    if (!source) return failure(error);
  } else {
    // Silence reads no frequency or level, and the 0.0 fillers are never used. A tone requires
    // frequency_hz from 1 to 24000, and its level defaults to 0.5.
    const auto frequency = *kind == "tone" ? arguments.number("frequency_hz", 1, 24000) : 0.0;
    const auto level = *kind == "tone" ? arguments.number("level", 0, 1, 0.5) : 0.0;
    const auto duration = arguments.integer("duration_ms", 0, kLongestSound);
    if (arguments.failed()) return failure_of(arguments);
    source = *kind == "tone" ? MicrophoneSource::tone(*frequency, *level, milliseconds(*duration))
                             : MicrophoneSource::silence(milliseconds(*duration));
  }
  Desktop::instance().microphone().play(*source);
  // The reported length comes from the source itself, truncated to whole milliseconds, so a WAV
  // file reports its own duration.
  return success(
      {{"duration_ms", std::chrono::duration_cast<milliseconds>(source->duration()).count()}});
}

json DesktopControlCommands::pasteboard() const {
  auto& board = Desktop::instance().pasteboard();
  const auto text = board.text();
  // A pasteboard without text answers JSON null, so a script can tell that case apart from an
  // empty string.
  return success({{"text", text ? json(*text) : json(nullptr)}, {"change_count", board.change_count()}});
}

json DesktopControlCommands::notifications() const {
  json list = json::array();
  for (const auto& note : Desktop::instance().notifications().delivered()) {
    list.push_back({{"identifier", note.identifier}, {"title", note.title}, {"body", note.body}});
  }
  return success({{"notifications", std::move(list)}});
}

json DesktopControlCommands::page_messages(ControlArguments& arguments) const {
  const auto page = arguments.choice("page", {"settings", "overlay"});
  const auto type = arguments.text("type", "");
  const auto after = arguments.integer("after", 0, std::numeric_limits<std::int64_t>::max(), 0);
  if (arguments.failed()) return failure_of(arguments);
  const auto view = page_web_view(*page);
  if (!view) return failure("the program shows no " + *page + " page");
  // The mark is taken before the messages are read. A message arriving in between may be returned
  // now and again by a later call with after set to the mark, but it is never missed.
  const std::size_t mark = Desktop::instance().web_views().delivery_count();
  auto found = page_messages_since(*view, static_cast<std::size_t>(*after), *type);
  return success(
      {{"messages", std::move(found.messages)}, {"received_ms", std::move(found.received_ms)}, {"mark", mark}});
}

json DesktopControlCommands::page_post(ControlArguments& arguments) const {
  const auto page = arguments.choice("page", {"settings", "overlay"});
  auto message = arguments.value("message");
  if (arguments.failed()) return failure_of(arguments);
  const auto view = page_web_view(*page);
  if (!view) return failure("the program shows no " + *page + " page");
  auto& web_views = Desktop::instance().web_views();
  // The mark is taken before posting, so any message the page sends in reply is numbered at or
  // after it, and a later call with after set to the mark finds it.
  const std::size_t mark = web_views.delivery_count();
  if (!web_views.post_message(*view, std::move(*message))) return failure("the " + *page + " page has no handler");
  return success({{"mark", mark}});
}

json DesktopControlCommands::wait(ControlArguments& arguments) const {
  const auto condition = arguments.choice("condition", {"field-text", "page-message", "mic-finished"});
  const auto timeout = arguments.integer("timeout_ms", 0, kLongestWait.count(), kDefaultWait.count());
  if (arguments.failed()) return failure_of(arguments);
  // The deadline is fixed before the condition is first checked, so timeout_ms bounds the whole
  // wait, and 0 means a single check.
  const auto deadline = std::chrono::steady_clock::now() + milliseconds(*timeout);
  auto& desktop = Desktop::instance();
  bool held = false;
  json seen = json::object();

  if (*condition == "field-text") {
    const bool exact = arguments.has("equals");
    // Exactly one of equals and contains must be given; giving both or neither fails.
    if (exact == arguments.has("contains")) return failure("give one of \"equals\" and \"contains\"");
    const auto wanted = arguments.text(exact ? "equals" : "contains");
    if (!wanted) return failure_of(arguments);
    std::string error;
    auto app = target_application(arguments, error);
    if (!app) return failure(error);
    auto& applications = desktop.applications();
    std::uint64_t changes = 0;
    held = wait_until(
        deadline,
        [&] {
          // The change count is read before the text, so a change that falls between the two reads
          // makes wait_for_change return at once instead of being missed.
          changes = applications.change_count();
          const std::string text = app->text();
          seen = {{"text", text}};
          return exact ? text == *wanted : text.find(*wanted) != std::string::npos;
        },
        [&](milliseconds slice) { applications.wait_for_change(changes, slice); });
  } else if (*condition == "page-message") {
    // Unlike page-messages, this condition requires type.
    const auto page = arguments.choice("page", {"settings", "overlay"});
    const auto type = arguments.text("type");
    const auto after = arguments.integer("after", 0, std::numeric_limits<std::int64_t>::max(), 0);
    if (arguments.failed()) return failure_of(arguments);
    auto& web_views = desktop.web_views();
    std::size_t count = 0;
    held = wait_until(
        deadline,
        [&] {
          // The delivery count is read before searching. Waiting for count + 1 therefore returns
          // as soon as any newer delivery arrives, from any page, and the search then runs again.
          count = web_views.delivery_count();
          // The page is looked up again on every check, so a page made again during the wait is
          // followed.
          const auto view = page_web_view(*page);
          if (!view) return false;
          const auto found = page_messages_since(*view, static_cast<std::size_t>(*after), *type);
          if (found.messages.empty()) return false;
          // Only the earliest matching message is reported.
          seen = {{"message", found.messages.front()}, {"received_ms", found.received_ms.front()}};
          return true;
        },
        [&](milliseconds slice) { web_views.wait_for_deliveries(count + 1, slice); });
  } else {
    auto& microphone = desktop.microphone();
    held = wait_until(
        deadline, [&] { return microphone.finished_playing(); },
        [&](milliseconds slice) { microphone.wait_until_played(slice); });
  }
  if (held) {
    seen["at_ms"] = clock_ms(std::chrono::steady_clock::now());
    return success(std::move(seen));
  }
  // The failure still carries whatever the last check saw, such as the field's text, so a script
  // can see how far things got. When the program is quitting, that message is given instead of the
  // timeout.
  json answer = failure(stopping_ ? "the program is quitting" : "timed out after " + std::to_string(*timeout) + " ms");
  answer.update(seen);
  return answer;
}

bool DesktopControlCommands::wait_until(std::chrono::steady_clock::time_point deadline,
                                        const std::function<bool()>& holds,
                                        const std::function<void(milliseconds)>& wait_for_news) const {
  for (;;) {
    // The condition is checked before the deadline, so even a timeout of 0 succeeds when the
    // condition already holds, and every wait is followed by one more check.
    if (holds()) return true;
    const auto now = std::chrono::steady_clock::now();
    if (stopping_ || now >= deadline) return false;
    // The device's own wait ends at the news; the slice only bounds how
    // late a quitting program is noticed.
    wait_for_news(std::min(kStopCheck, std::chrono::ceil<milliseconds>(deadline - now)));
  }
}

}  // namespace os::virtual_desktop
