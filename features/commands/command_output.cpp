/*
 * Checks a model's reply against a command's output contract. parse_validated_output parses the
 * whole text first, then the span from the first "{" to the last "}", and hands a parsed value to
 * validated_object. Only when neither parses does it fall back to the byte scan of
 * extract_string_field_fallback. Both paths end in checked_value, and only scanned values also get
 * newline decoding and UTF-8 sanitizing. The remaining helpers build the repair prompt and spot
 * outputs that read as error messages.
 */
#include "features/commands/command_output.h"

#include "os/json_intake.h"
#include "postprocess/ascii_case.h"
#include "postprocess/output_sanitizer.h"
#include "support/text_utils.h"

namespace features::smart_commands {
namespace {

// ok() is judged by an empty error, so every refusal reason passed here must be non-empty.
ValidatedOutput refused(std::string reason) { return {"", std::move(reason)}; }

// The value's last checks, shared by the JSON and the scanned paths.
ValidatedOutput checked_value(const std::string& value, std::string_view request_id) {
  std::string trimmed = zunt::trim_copy(value);
  if (trimmed.empty()) return refused("empty output");
  // The envelope test runs on the trimmed value, with the same request id the echo was checked
  // against.
  if (output_contains_payload_envelope(trimmed, request_id)) return refused("output contains leaked payload envelope");
  return {std::move(trimmed), ""};
}

ValidatedOutput validated_object(const nlohmann::json& value, std::string_view key, std::string_view request_id) {
  // The echo is looked up before the object check, so a mismatching id is reported first. For a
  // non-object, `echoed` is end() and `has_echo` is false.
  const auto echoed = value.is_object() ? value.find("request_id") : value.end();
  const bool has_echo = value.is_object() && echoed != value.end();
  if (has_echo && echoed->is_string() && echoed->get_ref<const std::string&>() != request_id) {
    return refused("request_id mismatch");
  }
  if (!value.is_object()) return refused("output json is not an object");
  const auto output = value.find(key);
  if (output == value.end() || !output->is_string()) return refused("missing expected output key");
  // A non-string echo is refused only after the output key has been found.
  if (has_echo && !echoed->is_string()) return refused("request_id must be a string");
  // With an echo the object must hold exactly 2 keys, otherwise exactly 1; e.g.
  // {"cleaned":"x","note":"y"} has 2 keys and no echo, so it is refused.
  if (value.size() != (has_echo ? 2u : 1u)) return refused("output json must contain only expected keys");
  return checked_value(output->get_ref<const std::string&>(), request_id);
}

}  // namespace

ValidatedOutput parse_validated_output(std::string_view content, std::string_view key, std::string_view request_id) {
  if (content.empty()) return refused("empty model output");
  os::JsonIntake parsed = os::parse_untrusted_json(content);
  if (!parsed.ok()) {
    // Recovers an object wrapped in chatter. If this span also fails to parse, `parsed` keeps the
    // error of the whole-text attempt.
    const std::size_t open = content.find('{');
    const std::size_t close = content.rfind('}');
    if (open != std::string_view::npos && close != std::string_view::npos && open < close) {
      os::JsonIntake span = os::parse_untrusted_json(content.substr(open, close - open + 1));
      if (span.ok()) parsed = std::move(span);
    }
  }
  if (parsed.ok()) return validated_object(parsed.value, key, request_id);

  // Reached only when no JSON parsed. A failed scan reports the parser's error from the whole-text
  // attempt.
  const std::optional<std::string> scanned = extract_string_field_fallback(content, key);
  if (!scanned) return refused(parsed.error);
  ValidatedOutput output = checked_value(*scanned, request_id);
  // The scan has already turned an escaped n into a line feed. What still reads backslash + n here
  // came from a doubled backslash, e.g. raw `\\n`, and becomes a line feed too.
  if (output.ok()) output.output = support::sanitize_utf8(decode_output_newlines(output.output));
  return output;
}

std::optional<std::string> extract_string_field_fallback(std::string_view raw, std::string_view key) {
  const std::string quoted_key = "\"" + std::string(key) + "\"";
  const std::size_t key_at = raw.find(quoted_key);
  if (key_at == std::string_view::npos) return std::nullopt;
  // Any bytes between the key and the colon are skipped. The first occurrence of the quoted key
  // wins, even inside another value.
  const std::size_t colon = raw.find(':', key_at + quoted_key.size());
  if (colon == std::string_view::npos) return std::nullopt;
  const std::size_t open = raw.find('"', colon + 1);
  if (open == std::string_view::npos) return std::nullopt;
  std::string value;
  for (std::size_t i = open + 1; i < raw.size(); ++i) {
    const char c = raw[i];
    // The first unescaped quote ends the value; e.g. raw `"a\"b"` yields a"b.
    if (c == '"') return value;
    if (c != '\\') {
      value.push_back(c);
      continue;
    }
    // A backslash as the last byte leaves the value unterminated, so nothing is returned.
    if (++i == raw.size()) break;
    switch (raw[i]) {
      case 'n': value.push_back('\n'); break;
      case 't': value.push_back('\t'); break;
      case 'r': value.push_back('\r'); break;
      default: value.push_back(raw[i]); break;
    }
  }
  return std::nullopt;  // no closing quote
}

bool output_contains_payload_envelope(std::string_view text, std::string_view request_id) {
  // With no id there is nothing to match, so the check reports no leak.
  if (request_id.empty()) return false;
  const std::string id(request_id);
  // Matches are exact: any other spacing around the colon does not count as a leak.
  const std::string forms[] = {
      "\"request_id\":\"" + id + "\"",
      "\"request_id\": \"" + id + "\"",
      "\\\"request_id\\\":\\\"" + id + "\\\"",
      "\\\"request_id\\\": \\\"" + id + "\\\"",
  };
  for (const std::string& form : forms) {
    if (text.find(form) != std::string_view::npos) return true;
  }
  return false;
}

std::string decode_output_newlines(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\\' && i + 1 < text.size() && text[i + 1] == 'n') {
      out.push_back('\n');
      ++i;
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

std::string build_fix_prompt(std::string_view prompt, std::string_view key) {
  std::string fixed(prompt);
  // The appended request starts after two line feeds, so it stands apart from the original prompt.
  fixed += "\n\nIMPORTANT: Your previous response format was invalid.\n";
  fixed += "Return ONLY this JSON object with a single key:\n";
  fixed += "{\"" + std::string(key) + "\":\"...\"}\n";
  fixed += "No extra keys. No markdown. No commentary.";
  return fixed;
}

bool looks_like_error_output(std::string_view text) {
  const std::string trimmed = zunt::trim_copy(std::string(text));
  if (trimmed.empty()) return true;
  // Length is measured in bytes after trimming. From 200 bytes on the text is always a result,
  // even when it starts with "Error:".
  if (trimmed.size() >= 200) return false;
  const std::string lowered = zunt::fold_ascii_case(trimmed);
  // rfind from position 0 can only match at the start, so this is a prefix test on the lowered
  // text.
  const auto starts = [&](std::string_view prefix) { return lowered.rfind(prefix, 0) == 0; };
  const auto holds = [&](std::string_view part) { return lowered.find(part) != std::string::npos; };
  return starts("error:") || starts("error ") || starts("warning:") || starts("warning ") ||
         (holds("too small") && holds("recognize")) || holds("not configured");
}

}  // namespace features::smart_commands
