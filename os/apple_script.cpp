/*
 * Interprets a small line-based part of AppleScript: each line is split into word and string
 * tokens, matched against a fixed set of statement shapes, and carried out at once. `execute`
 * keeps POSIX file values in a map keyed by variable name, and a stack of tell targets. A
 * duplicate statement needs both of its variables set on earlier lines and an enclosing Finder
 * tell; it then hands the two paths to finder_duplicate, which copies on the real file system. The
 * first failing line ends the script with its error, and so does a tell block left open at the
 * end.
 */
#include "os/apple_script.h"

#include <unistd.h>

#include <atomic>
#include <cctype>
#include <filesystem>
#include <map>
#include <system_error>
#include <vector>

namespace os::apple_script {
namespace fs = std::filesystem;
namespace {

// A word or a string literal of one statement.
struct Token {
  std::string text;
  // Set for string literals, so that a quoted "tell" or "end" is never taken for a keyword by
  // is_word or is_identifier.
  bool quoted = false;
};

struct ScriptError {
  std::string message;
};

// Splits on whitespace. A double quote starts a literal that runs to the next unescaped quote, and
// a word also ends at a quote, so abc"d" gives two tokens. On an unclosed literal it sets `error`
// and returns nullopt.
std::optional<std::vector<Token>> tokenize(const std::string& line, std::string& error) {
  std::vector<Token> tokens;
  size_t i = 0;
  while (i < line.size()) {
    const char c = line[i];
    if (std::isspace(static_cast<unsigned char>(c))) {
      ++i;
      continue;
    }
    if (c == '"') {
      Token token{{}, true};
      ++i;
      bool closed = false;
      while (i < line.size()) {
        const char d = line[i++];
        if (d == '"') {
          closed = true;
          break;
        }
        // A backslash as the last character has nothing to escape and is kept as it is; the
        // literal then has no closing quote and fails.
        if (d == '\\' && i < line.size()) {
          const char escaped = line[i++];
          switch (escaped) {
            case 'n': token.text += '\n'; break;
            case 't': token.text += '\t'; break;
            case 'r': token.text += '\r'; break;
            default: token.text += escaped; break;  // \" and \\ stand for themselves
          }
          continue;
        }
        token.text += d;
      }
      if (!closed) {
        error = "Expected \u201c\"\u201d but found end of line.";
        return std::nullopt;
      }
      tokens.push_back(std::move(token));
      continue;
    }
    Token token;
    while (i < line.size() && !std::isspace(static_cast<unsigned char>(line[i])) && line[i] != '"') token.text += line[i++];
    tokens.push_back(std::move(token));
  }
  return tokens;
}

bool is_word(const std::vector<Token>& tokens, size_t index, const char* word) {
  return index < tokens.size() && !tokens[index].quoted && tokens[index].text == word;
}

// Letters, digits and underscores, not starting with a digit: src_1 passes, while 1src and a
// quoted "src" do not.
bool is_identifier(const std::vector<Token>& tokens, size_t index) {
  if (index >= tokens.size() || tokens[index].quoted || tokens[index].text.empty()) return false;
  for (unsigned char c : tokens[index].text) {
    if (!std::isalnum(c) && c != '_') return false;
  }
  return !std::isdigit(static_cast<unsigned char>(tokens[index].text[0]));
}

// lexically_normal keeps a trailing slash, so "/tmp/dir/" has an empty filename; the parent
// "/tmp/dir" is taken instead, and its filename names the copy.
fs::path item_path(const std::string& posix_path) {
  fs::path path = fs::path(posix_path).lexically_normal();
  if (path.filename().empty()) path = path.parent_path();
  return path;
}

// The Finder's duplicate: the item is copied whole (folders with everything
// in them, links as links, permissions kept) into the folder. The copy is
// made beside its final place and renamed into it, so that a failure never
// leaves a half-copied item, nor removes the item it was to replace.
std::optional<ScriptError> finder_duplicate(const std::string& source_text, const std::string& folder_text,
                                            bool replacing) {
  // Shared by all calls in the process, so two staging names made under the same pid never
  // collide.
  static std::atomic<unsigned> counter{0};
  const fs::path source = item_path(source_text);
  const fs::path folder = item_path(folder_text);
  std::error_code ec;
  // symlink_status, so a dangling link still counts as an item to copy.
  if (!fs::exists(fs::symlink_status(source, ec))) {
    return ScriptError{"Finder got an error: Can\u2019t get file \"" + source_text + "\"."};
  }
  if (!fs::is_directory(folder, ec)) {
    return ScriptError{"Finder got an error: Can\u2019t get folder \"" + folder_text + "\"."};
  }
  const fs::path target = folder / source.filename();
  const bool target_exists = fs::exists(fs::symlink_status(target, ec));
  if (target_exists && !replacing) {
    return ScriptError{"Finder got an error: An item with the same name already exists in this location."};
  }
  // Removing the target below would otherwise delete the source itself.
  if (target_exists && fs::equivalent(source, target, ec)) {
    return ScriptError{"Finder got an error: The item can\u2019t be replaced by itself."};
  }

  // The hidden staging item sits in the destination folder, on the same file system as the target,
  // so the final rename does not copy again. For example, the first call copying "a.txt" in
  // process 42 stages ".a.txt.duplicate-42-0".
  const fs::path staging = folder / ("." + source.filename().string() + ".duplicate-" + std::to_string(::getpid()) +
                                     "-" + std::to_string(counter++));
  // Each later step runs only while `ec` is clear, so the first failure skips the rest.
  // copy_symlinks copies links as links, not what they point to.
  fs::copy(source, staging, fs::copy_options::recursive | fs::copy_options::copy_symlinks, ec);
  if (!ec && target_exists) fs::remove_all(target, ec);
  if (!ec) fs::rename(staging, target, ec);
  if (ec) {
    // A separate code, so that the reported message stays the one from the failing step.
    std::error_code ignored;
    fs::remove_all(staging, ignored);
    return ScriptError{"Finder got an error: " + ec.message()};
  }
  return std::nullopt;
}

}  // namespace

// Lines end at \n or \r; a \r\n pair leaves an empty line between them, which is skipped. Looping
// while start <= size also reads the text after the last break, so an empty script runs one empty
// line and gives no result.
Outcome execute(const std::string& source) {
  std::map<std::string, std::string> variables;  // POSIX file values
  std::vector<std::string> tell_targets;
  bool has_result = false;

  auto fail = [](std::string message) { return Outcome{false, std::move(message)}; };

  size_t start = 0;
  while (start <= source.size()) {
    size_t end = source.find_first_of("\n\r", start);
    if (end == std::string::npos) end = source.size();
    const std::string line = source.substr(start, end - start);
    start = end + 1;

    std::string error;
    const auto tokens = tokenize(line, error);
    if (!tokens) return fail(error);
    if (tokens->empty()) continue;
    const auto& t = *tokens;

    // Example: set src to POSIX file "/tmp/a" gives six tokens with the last one quoted; "/tmp/a"
    // is stored under src, replacing any earlier value.
    if (is_word(t, 0, "set") && is_identifier(t, 1) && is_word(t, 2, "to") && is_word(t, 3, "POSIX") &&
        is_word(t, 4, "file") && t.size() == 6 && t[5].quoted) {
      variables[t[1].text] = t[5].text;
      has_result = true;
      continue;
    }
    // Only the Finder is accepted as a target, so the stack holds nothing else; each end pops the
    // innermost block.
    if (is_word(t, 0, "tell") && is_word(t, 1, "application") && t.size() == 3 && t[2].quoted) {
      if (t[2].text != "Finder") return fail("Can\u2019t get application \"" + t[2].text + "\".");
      tell_targets.push_back(t[2].text);
      continue;
    }
    if (is_word(t, 0, "end") && (t.size() == 1 || (t.size() == 2 && is_word(t, 1, "tell")))) {
      if (tell_targets.empty()) return fail("Expected end of script but found \u201cend\u201d.");
      tell_targets.pop_back();
      continue;
    }
    if (is_word(t, 0, "duplicate") && is_identifier(t, 1) && is_word(t, 2, "to") && is_identifier(t, 3) &&
        (t.size() == 4 || (t.size() == 6 && is_word(t, 4, "with") && is_word(t, 5, "replacing")))) {
      // Outside a Finder tell block the statement is refused, even when both variables are set.
      if (tell_targets.empty() || tell_targets.back() != "Finder") {
        return fail("Can\u2019t make duplicate into type reference.");
      }
      for (size_t index : {size_t{1}, size_t{3}}) {
        if (!variables.count(t[index].text)) return fail("The variable " + t[index].text + " is not defined.");
      }
      // Six tokens mean "with replacing" was given.
      if (auto failure = finder_duplicate(variables[t[1].text], variables[t[3].text], t.size() == 6)) {
        return fail(failure->message);
      }
      has_result = true;
      continue;
    }
    return fail("Expected end of line but found \u201c" + t[0].text + "\u201d.");
  }
  if (!tell_targets.empty()) return fail("Expected \u201cend\u201d but found end of script.");
  // Only set and duplicate lines set has_result; tell and end alone produce no result.
  return Outcome{has_result, std::nullopt};
}

}  // namespace os::apple_script
