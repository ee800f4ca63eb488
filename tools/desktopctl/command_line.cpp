/*
 * Turns the desktopctl argument list into an Invocation. An Invocation holds a JSON request for
 * the control socket, an optional socket path, a help or where switch, the first error, and a
 * deadline for the answer. split sorts words into positionals, options that take the next word,
 * and bare flags. read_command_line removes --socket, then hands the rest to a Builder, whose
 * helpers read words and options, write request fields and record the first mistake. Each
 * command's branch ends with expect_words, which rejects extra positionals and any option or flag
 * nothing read.
 */
#include "tools/desktopctl/command_line.h"

#include <charconv>
#include <cmath>
#include <map>
#include <set>

#include "os/json_intake.h"

namespace ondrix::desktopctl {

using nlohmann::json;
using namespace std::chrono_literals;

const char* const kUsage = R"(usage: ondrix-desktopctl [--socket PATH] COMMAND [ARGUMENTS]

Drives the virtual desktop of the running Ondrix over its control socket
and prints the answer as one JSON line; exits 0 when it says "ok": true.

  where                                  print the control socket's path
  launch --name NAME [--bundle-id ID] [--title TITLE] [--url ADDRESS] [--front]
  front PID
  field get [--pid PID]
  field set TEXT [--selection LOCATION,LENGTH] [--pid PID]
  field select LOCATION,LENGTH [--pid PID]
  permission accessibility|microphone grant|refuse
  key press|release|tap KEYS             a key or a chord: F1, LCmd+V, LCtrl+Shift+K
  mic play --wav FILE
  mic play --tone HZ --duration-ms MS [--level 0..1]
  mic play --silence MS
  pasteboard
  notifications
  page messages settings|overlay [--type TYPE] [--after MARK]
  page post settings|overlay JSON
  wait field-text (--equals TEXT | --contains TEXT) [--pid PID] [--timeout-ms MS]
  wait page-message settings|overlay --type TYPE [--after MARK] [--timeout-ms MS]
  wait mic-finished [--timeout-ms MS]

PID defaults to the application in front; a MARK is what "page post" and
"page messages" answer, and keeps only the messages that came after it;
waits give up after --timeout-ms (5000 unless given).
)";

namespace {

// Beyond a wait's own bound, how long the program may take to answer.
constexpr std::chrono::milliseconds kAnswerMargin = 30s;

// positional keeps the command name at index 0, so a command's own words start at index 1. A
// repeated option keeps its last value.
struct Words {
  std::vector<std::string> positional;
  std::map<std::string, std::string> options;
  std::set<std::string> flags;
};

// Only these words stand alone. Any other word starting with '-' and longer than one character
// consumes the word after it.
const std::set<std::string> kFlags = {"--front", "--help", "-h"};

std::optional<Words> split(const std::vector<std::string>& arguments, std::string& error) {
  Words words;
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    const std::string& word = arguments[i];
    // A lone "-" and "--" count as positionals. "--" does not stop option parsing, so later words
    // are still sorted.
    if (word.size() < 2 || word[0] != '-' || word == "--") {
      words.positional.push_back(word);
    } else if (kFlags.contains(word)) {
      words.flags.insert(word);
    } else if (i + 1 < arguments.size()) {
      // The next word is taken even if it starts with '-', so "--title --front" sets the title to
      // "--front".
      words.options[word] = arguments[++i];
    } else {
      // An option at the very end has no value, and the whole parse fails.
      error = word + " needs a value";
      return std::nullopt;
    }
  }
  return words;
}

std::optional<std::int64_t> whole_number(const std::string& text) {
  std::int64_t value = 0;
  const auto [end, problem] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The whole text must be digits. Empty text, "+5", "12x", negatives and values too large for
  // int64 all give nullopt.
  if (problem != std::errc() || end != text.data() + text.size() || value < 0) return std::nullopt;
  return value;
}

std::optional<double> decimal(const std::string& text) {
  double value = 0;
  const auto [end, problem] = std::from_chars(text.data(), text.data() + text.size(), value);
  // from_chars accepts "inf" and "nan", so isfinite rejects them here. Negative values pass.
  if (problem != std::errc() || end != text.data() + text.size() || !std::isfinite(value)) return std::nullopt;
  return value;
}

// Reads the parsed words for one command and builds its request. used_ records every option and
// flag name read, so expect_words can report the rest. error keeps only the first problem.
class Builder {
 public:
  explicit Builder(Words words) : words_(std::move(words)) {}

  // The positional word `index` (after the command's own words).
  std::optional<std::string> word(std::size_t index, const char* what) {
    // index counts from the command name, so word(1, ...) is the command's first argument.
    if (index < words_.positional.size()) return words_.positional[index];
    fail(std::string("missing ") + what);
    return std::nullopt;
  }
  std::optional<std::string> option(const char* name) {
    auto it = words_.options.find(name);
    if (it == words_.options.end()) return std::nullopt;
    // Only options that are present are marked used, since an absent one can never be reported as
    // unknown.
    used_.insert(name);
    return it->second;
  }
  bool flag(const char* name) {
    // Flags are marked used even when absent, which is harmless because expect_words walks only
    // the flags given.
    used_.insert(name);
    return words_.flags.contains(name);
  }
  // An option the command cannot do without.
  std::optional<std::string> required_option(const char* name, const char* what) {
    auto value = option(name);
    // Gives messages such as "mic play --tone needs --duration-ms".
    if (!value) fail(std::string(what) + " needs " + name);
    return value;
  }
  // `value`, when it is one of `choices`; otherwise a mistake naming them.
  std::optional<std::string> one_of(std::optional<std::string> value, std::initializer_list<const char*> choices,
                                    const char* what) {
    // An absent value needs no message here, because word() already recorded it.
    if (!value) return std::nullopt;
    std::string listed;
    std::size_t left = choices.size();
    for (const char* choice : choices) {
      if (*value == choice) return value;
      listed += choice;
      --left;
      // Separators are chosen by how many choices remain: {"press","release","tap"} lists as
      // "press, release or tap", and two choices as "settings or overlay".
      if (left > 0) listed += left == 1 ? " or " : ", ";
    }
    fail(std::string(what) + " takes " + listed + ", not \"" + *value + "\"");
    return std::nullopt;
  }

  // Copies an option into the request under `key`, as text or number.
  void text(const char* name, const char* key) {
    if (auto value = option(name)) request[key] = *value;
  }
  void number(const char* name, const char* key) {
    const auto value = option(name);
    if (!value) return;
    if (auto parsed = whole_number(*value)) {
      request[key] = *parsed;
    } else {
      fail(std::string(name) + " takes a whole number, not \"" + *value + "\"");
    }
  }
  // "3,4" becomes [3,4]. "3" fails for lack of a comma, and "3,4,5" fails because "4,5" is not a
  // whole number.
  void range(const std::string& text, const char* key) {
    const auto comma = text.find(',');
    const auto location = whole_number(text.substr(0, comma));
    const auto length = comma == std::string::npos ? std::nullopt : whole_number(text.substr(comma + 1));
    if (!location || !length) {
      fail("a selection is LOCATION,LENGTH, not \"" + text + "\"");
      return;
    }
    request[key] = json::array({*location, *length});
  }
  void decimal_option(const char* name, const char* key) {
    const auto value = option(name);
    if (!value) return;
    if (auto parsed = decimal(*value)) {
      request[key] = *parsed;
    } else {
      fail(std::string(name) + " takes a number, not \"" + *value + "\"");
    }
  }
  // The words and options the command took, and no others.
  void expect_words(std::size_t count) {
    // Only the first extra positional is named.
    if (words_.positional.size() > count) fail("unexpected \"" + words_.positional[count] + "\"");
    // Options are walked in name order, so with several unknown ones the first alphabetically is
    // reported.
    for (const auto& [name, value] : words_.options) {
      if (!used_.contains(name)) fail("unknown option " + name);
    }
    for (const auto& name : words_.flags) {
      if (!used_.contains(name)) fail("unknown option " + name);
    }
  }
  void fail(const std::string& problem) {
    // Later checks still run, but they cannot overwrite the first message.
    if (error.empty()) error = problem;
  }

  // Some branches replace the whole object instead of adding fields.
  json request = json::object();
  std::string error;

 private:
  Words words_;
  std::set<std::string> used_;
};

void build_field(Builder& b) {
  const auto action = b.word(1, "get, set or select");
  if (!action) return;
  // --pid is read before the action is known, so it counts as used for get, set and select alike.
  b.number("--pid", "pid");
  if (*action == "get") {
    b.request["command"] = "field";
    b.expect_words(2);
  } else if (*action == "set") {
    b.request["command"] = "set-field";
    if (auto text = b.word(2, "the field's text")) b.request["text"] = *text;
    // The selection is optional for set but a required word for select.
    if (auto selection = b.option("--selection")) b.range(*selection, "selection");
    b.expect_words(3);
  } else if (*action == "select") {
    b.request["command"] = "select";
    if (auto selection = b.word(2, "LOCATION,LENGTH")) b.range(*selection, "selection");
    b.expect_words(3);
  } else {
    b.fail("field takes get, set or select, not \"" + *action + "\"");
  }
}

void build_mic(Builder& b) {
  const auto action = b.word(1, "play");
  if (!action) return;
  // fail returns void, so returning its call ends the function.
  if (*action != "play") return b.fail("mic takes play, not \"" + *action + "\"");
  b.request["command"] = "mic-play";
  // Only the first source present is taken. Any other source given stays unread and is reported by
  // expect_words; for example, "--wav a --tone 440" fails with "unknown option --tone".
  if (auto wav = b.option("--wav")) {
    b.request["source"] = "wav";
    b.request["path"] = *wav;
  } else if (b.option("--tone")) {
    b.request["source"] = "tone";
    b.decimal_option("--tone", "frequency_hz");
    b.decimal_option("--level", "level");
    if (const auto level = b.request.find("level");
        level != b.request.end() && !(level->get<double>() >= 0 && level->get<double>() <= 1)) {
      b.fail("--level takes a number from 0 to 1");
    }
    // --duration-ms is required first, then copied as a whole number.
    if (b.required_option("--duration-ms", "mic play --tone")) b.number("--duration-ms", "duration_ms");
  } else if (b.option("--silence")) {
    b.request["source"] = "silence";
    b.number("--silence", "duration_ms");
  } else {
    b.fail("mic play takes --wav FILE, --tone HZ or --silence MS");
  }
  b.expect_words(2);
}

void build_page(Builder& b) {
  const auto action = b.word(1, "messages or post");
  // Both words are read before either is checked, so a missing action is the error reported even
  // when the page is missing too.
  const auto page = b.one_of(b.word(2, "the page: settings or overlay"), {"settings", "overlay"}, "page");
  if (!action || !page) return;
  b.request["page"] = *page;
  if (*action == "messages") {
    b.request["command"] = "page-messages";
    b.text("--type", "type");
    b.number("--after", "after");
    b.expect_words(3);
  } else if (*action == "post") {
    b.request["command"] = "page-post";
    if (auto text = b.word(3, "the message, as JSON")) {
      auto message = os::parse_untrusted_json(*text);
      // Returning here skips expect_words, so the JSON error is the one reported.
      if (!message.ok()) return b.fail("the message is not JSON: " + message.error);
      b.request["message"] = std::move(message.value);
    }
    b.expect_words(4);
  } else {
    b.fail("page takes messages or post, not \"" + *action + "\"");
  }
}

void build_wait(Builder& b) {
  const auto condition = b.one_of(b.word(1, "what to wait for: field-text, page-message or mic-finished"),
                                  {"field-text", "page-message", "mic-finished"}, "wait");
  if (!condition) return;
  b.request["command"] = "wait";
  b.request["condition"] = *condition;
  b.number("--timeout-ms", "timeout_ms");
  // field-text and mic-finished take 2 words, the condition included; page-message also takes the
  // page.
  std::size_t words = 2;
  if (*condition == "field-text") {
    b.text("--equals", "equals");
    b.text("--contains", "contains");
    // Exactly one of the two must be given: both and neither fail alike.
    if (b.request.contains("equals") == b.request.contains("contains")) {
      b.fail("wait field-text takes one of --equals TEXT and --contains TEXT");
    }
    // --pid is read only for field-text, so other conditions report it as an unknown option.
    b.number("--pid", "pid");
  } else if (*condition == "page-message") {
    if (auto page = b.one_of(b.word(2, "the page: settings or overlay"), {"settings", "overlay"}, "wait page-message")) {
      b.request["page"] = *page;
    }
    // --type is required, then copied as text.
    if (b.required_option("--type", "wait page-message")) b.text("--type", "type");
    b.number("--after", "after");
    words = 3;
  }
  b.expect_words(words);
}

}  // namespace

Invocation read_command_line(const std::vector<std::string>& arguments) {
  Invocation invocation;
  auto words = split(arguments, invocation.error);
  if (!words) return invocation;
  // --socket is removed before building, so no command reports it as unknown.
  if (auto it = words->options.find("--socket"); it != words->options.end()) {
    invocation.socket = it->second;
    words->options.erase(it);
  }
  // Help wins over any command once split succeeds, and so does an empty command line.
  if (words->flags.contains("--help") || words->flags.contains("-h") || words->positional.empty()) {
    invocation.help = true;
    return invocation;
  }
  const std::string command = words->positional.front();
  Builder b(*words);
  if (command == "where") {
    invocation.where = true;
    // where sends no request; request stays an empty object.
    b.expect_words(1);
  } else if (command == "launch") {
    b.request["command"] = "launch";
    if (auto name = b.option("--name")) {
      b.request["name"] = *name;
    } else {
      b.fail("launch needs --name NAME");
    }
    b.text("--bundle-id", "bundle_id");
    b.text("--title", "title");
    b.text("--url", "url");
    // front is always sent, as true or false.
    b.request["front"] = b.flag("--front");
    b.expect_words(1);
  } else if (command == "front") {
    b.request["command"] = "front";
    if (auto pid = b.word(1, "the PID")) {
      if (auto number = whole_number(*pid)) {
        b.request["pid"] = *number;
      } else {
        b.fail("not a PID: \"" + *pid + "\"");
      }
    }
    b.expect_words(2);
  } else if (command == "field") {
    build_field(b);
  } else if (command == "permission") {
    const auto kind = b.one_of(b.word(1, "accessibility or microphone"), {"accessibility", "microphone"}, "permission");
    const auto answer = b.one_of(b.word(2, "grant or refuse"), {"grant", "refuse"}, "permission");
    // The request is written whole, with grant as a boolean, and only when both words are valid.
    if (kind && answer) b.request = {{"command", "permission"}, {"kind", *kind}, {"grant", *answer == "grant"}};
    b.expect_words(3);
  } else if (command == "key") {
    const auto action = b.one_of(b.word(1, "press, release or tap"), {"press", "release", "tap"}, "key");
    const auto keys = b.word(2, "the keys");
    if (action && keys) b.request = {{"command", "key"}, {"action", *action}, {"keys", *keys}};
    b.expect_words(3);
  } else if (command == "mic") {
    build_mic(b);
  } else if (command == "pasteboard" || command == "notifications") {
    // The command name itself is sent as the request's command.
    b.request["command"] = command;
    b.expect_words(1);
  } else if (command == "page") {
    build_page(b);
  } else if (command == "wait") {
    build_wait(b);
  } else {
    b.fail("unknown command \"" + command + "\" (see --help)");
  }
  // The request is handed over even when error is set.
  invocation.error = b.error;
  invocation.request = std::move(b.request);
  // timeout_ms exists only for wait with --timeout-ms. With --timeout-ms 2000 the deadline is
  // 32000 ms; without it the deadline is 35000 ms.
  const auto wait = invocation.request.find("timeout_ms");
  invocation.answer_within =
      kAnswerMargin + std::chrono::milliseconds(wait != invocation.request.end() && wait->is_number_integer()
                                                    ? wait->get<std::int64_t>()
                                                    : 5000);
  return invocation;
}

}  // namespace ondrix::desktopctl
