#pragma once
// The output contract of a command: the model's text must be one JSON
// object holding exactly the command's output key (and at most an echoed
// "request_id" equal to the one sent), whose trimmed string value is the
// result.
//
//   {"cleaned":"Fixed text."}                          accepted
//   chatter {"cleaned":"Fixed text."} chatter          accepted (the brace span)
//   {"cleaned":"x","note":"y"}                         refused: extra key
//   {"cleaned":"x","request_id":"<another id>"}        refused: mismatch
//   a value quoting the request envelope of this run   refused: leak
//
// A text that is no JSON at all (the model forgot to escape a quote, say)
// still yields the key's value through a plain scan, `extract_string_field_
// fallback`. Only that scanned value has its written "\n" turned into line
// breaks: a value the JSON parser decoded is exactly what the model meant,
// and a backslash followed by "n" in it (a path, code) stays as it is.
//
// Pure functions of untrusted text (bounded JSON intake); none throws.

#include <optional>
#include <string>
#include <string_view>

namespace features::smart_commands {

struct ValidatedOutput {
  std::string output;  // the result when ok()
  std::string error;   // why the text was refused
  bool ok() const { return error.empty(); }
};

// The reasons, in the order they are checked: "empty model output"; for a
// text that is no JSON and yields nothing to the scan, the JSON parser's
// description; "request_id mismatch", "output json is not an object",
// "missing expected output key", "request_id must be a string", "output json
// must contain only expected keys"; then, for the value, "empty output" and
// "output contains leaked payload envelope".
ValidatedOutput parse_validated_output(std::string_view content, std::string_view key, std::string_view request_id);

// The value after the first quoted `key`, its colon and the opening quote,
// up to the next unescaped quote; a backslash takes the next byte as it is,
// except that \n, \t and \r give LF, TAB and CR. Nothing when any of these
// parts is missing.
std::optional<std::string> extract_string_field_fallback(std::string_view raw, std::string_view key);

// The text quotes the request envelope of this run: "request_id", a colon
// (with no blank or exactly one after it) and the quoted id, as plain JSON
// or with every quote backslash-escaped. Never for an empty id.
bool output_contains_payload_envelope(std::string_view text, std::string_view request_id);

// A command output that reads as a tool's complaint rather than a result:
// empty once trimmed; or, under 200 bytes, starting (any case) with
// "error:", "error ", "warning:" or "warning ", or holding both "too small"
// and "recognize", or "not configured". A longer text is a result.
bool looks_like_error_output(std::string_view text);

// Every backslash + "n" replaced by a line feed, left to right.
std::string decode_output_newlines(std::string_view text);

// The prompt of the repair attempt: `prompt`, two line feeds, and four lines
// asking again for {"<key>":"..."} alone (no line feed after the last).
std::string build_fix_prompt(std::string_view prompt, std::string_view key);

}  // namespace features::smart_commands
