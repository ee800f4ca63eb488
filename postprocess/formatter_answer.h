#pragma once
// Reading the language model's whole answer, the concatenated deltas, which
// the prompts ask to be exactly {"cleaned":"..."}.
//
// A strict JSON answer gives its decoded "cleaned" string as it stands: a
// backslash followed by "n" in it is what the model meant (a path, code) and
// stays. An answer that echoes a "request_id" must echo the one sent.
//
// An answer that is not JSON (cut short, inner quotes left unescaped) is
// salvaged: the text between the first quote after the quoted key
// "cleaned" and its colon, and the last quote of the answer, decoded as the
// inside of a JSON string as far as it reads as one (escapes are undone; a
// bare quote or a malformed escape stays as it is). What comes back is
// valid UTF-8 either way.
//
// Pure; the answer is untrusted and goes through the bounded JSON intake.

#include <cstddef>
#include <string>
#include <string_view>

namespace zunt {

// The longest formatted text taken for a dictation of `dictated_bytes`.
// Formatting adds punctuation, line breaks, a greeting and a sign-off, never
// pages: an answer longer than four times the dictation plus 1,000 bytes is
// a model that ran away, and counts as a failed formatting.
constexpr std::size_t longest_formatted_text(std::size_t dictated_bytes) { return 4 * dictated_bytes + 1000; }

// The most of the streamed answer worth collecting for such a text: every
// byte of it escaped (six bytes each), the object around it and an echoed
// request id. Anything past it cannot be a formatted text in bounds.
constexpr std::size_t longest_formatter_answer(std::size_t dictated_bytes) {
  return 6 * longest_formatted_text(dictated_bytes) + 1024;
}

struct FormatterAnswer {
  enum class Outcome {
    cleaned,              // strict JSON with a string "cleaned"
    salvaged,             // not JSON, value cut out after the key
    request_id_mismatch,  // strict JSON echoing another request id
    wrong_shape,          // JSON, but not an object with a string "cleaned"
    unreadable,           // not JSON, and nothing to cut out
  };
  Outcome outcome = Outcome::unreadable;
  std::string text;         // the formatted text when ok()
  std::string received_id;  // the echoed id on a mismatch
  std::string parse_error;  // why the answer is not JSON (salvaged, unreadable)

  bool ok() const { return outcome == Outcome::cleaned || outcome == Outcome::salvaged; }
};

FormatterAnswer read_formatter_answer(std::string_view content, std::string_view request_id);

// The bytes of the inside of a JSON string (no surrounding quotes) with
// every well-formed escape undone; anything else is kept byte for byte. A
// \u escape naming a lone surrogate becomes U+FFFD, and bytes that are not
// UTF-8 become U+FFFD as well.
std::string decode_json_string_leniently(std::string_view inside);

}  // namespace zunt
