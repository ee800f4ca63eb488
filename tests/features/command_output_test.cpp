// Reading the commands proxy's answer: the reply forms (JSON, event stream),
// and the model's text held to the one-key output contract, with the scan
// for texts that are no JSON.

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "features/commands/command_output.h"
#include "features/commands/command_reply.h"

namespace {

using namespace features::smart_commands;
using json = nlohmann::json;

// The request id every validation in this file expects. A reply whose own request_id differs is
// refused, and only an echoed envelope carrying exactly this id counts as a leak.
constexpr const char* kId = "0a1b2c3d4e5f";

// Each case goes through parse_validated_output with "cleaned" as the only allowed key. Prose
// around the JSON is tolerated, the value is trimmed, and an extra key, a non-string value, a
// blank value or another request_id refuses the text.
TEST(CommandOutput, TheModelsTextIsHeldToTheOneKeyContract) {
  struct Case {
    const char* content;
    const char* output;  // null: refused
    const char* error;  // null: the parser's description, not checked here
  };
  // The cases after the parseable ones are not JSON at all, so the value comes from the quote
  // scan. For example, `{"cleaned": "say "hi" please"}` yields "say", because the scan stops at
  // the first unescaped quote.
  const Case cases[] = {
      {R"({"cleaned":"  Fixed text. "})", "Fixed text.", ""},
      {R"({"cleaned":"Fixed","request_id":"0a1b2c3d4e5f"})", "Fixed", ""},
      {R"(Sure! {"cleaned":"Fixed"} Hope it helps.)", "Fixed", ""},
      // A decoded value is what the model meant: its backslash-n stays.
      {R"({"cleaned":"C:\\new\\notes and a literal \\n"})", "C:\\new\\notes and a literal \\n", ""},
      {R"({"cleaned":"one\ntwo"})", "one\ntwo", ""},
      {"", nullptr, "empty model output"},
      {R"({"cleaned":"x","request_id":"ffffffffffff"})", nullptr, "request_id mismatch"},
      {R"(["cleaned"])", nullptr, "output json is not an object"},
      {R"("just a string")", nullptr, "output json is not an object"},
      {R"({"rewritten":"x"})", nullptr, "missing expected output key"},
      {R"({"cleaned":7})", nullptr, "missing expected output key"},
      {R"({"cleaned":"x","request_id":7})", nullptr, "request_id must be a string"},
      {R"({"cleaned":"x","note":"y"})", nullptr, "output json must contain only expected keys"},
      {R"({"cleaned":" \t\n "})", nullptr, "empty output"},
      {R"({"cleaned":"see {\"raw\":\"a\",\"request_id\":\"0a1b2c3d4e5f\"}"})", nullptr,
       "output contains leaked payload envelope"},
      {R"({"cleaned":"see {\"raw\":\"a\",\"request_id\":\"999999999999\"}"})",
       R"(see {"raw":"a","request_id":"999999999999"})", ""},
      // No JSON, not even in the brace span: the scanned value, with its
      // written line breaks decoded.
      {R"({"cleaned":"first\nsecond", })", "first\nsecond", ""},
      {R"({"cleaned": "say "hi" please"})", "say", ""},
      {R"(oops {"cleaned":"   "} ,)", nullptr, "empty output"},
      {R"({"cleaned":"half)", nullptr, nullptr},
      {R"({"cleaned":"x \"request_id\":\"0a1b2c3d4e5f\"",)", nullptr, "output contains leaked payload envelope"},
  };
  // Accepted cases must match exactly. For refused cases the error is compared only when the case
  // names one, because the unterminated value's message is the JSON parser's own text.
  for (const Case& c : cases) {
    const ValidatedOutput got = parse_validated_output(c.content, "cleaned", kId);
    if (c.output != nullptr) {
      EXPECT_TRUE(got.ok()) << c.content << " -> " << got.error;
      EXPECT_EQ(got.output, c.output) << c.content;
    } else {
      EXPECT_FALSE(got.ok()) << c.content;
      if (c.error != nullptr) {
        EXPECT_EQ(got.error, c.error) << c.content;
      }
    }
  }
  // Neither JSON nor a value to scan: the parser's own words.
  const ValidatedOutput unreadable = parse_validated_output("I cannot do that.", "cleaned", kId);
  // When nothing parses and no value can be scanned, the parser's error is passed through
  // unchanged.
  EXPECT_NE(unreadable.error.find("parse error"), std::string::npos) << unreadable.error;
}

// The scan decodes \", \\, \n, \t and \r, and drops the backslash before any other character, so
// \q becomes q. It allows spaces around the colon, and the first occurrence of the key wins, so
// the second case gives "v" and not "w".
TEST(CommandOutput, TheScanReadsToTheFirstUnescapedQuote) {
  struct Case {
    const char* raw;
    std::optional<std::string> value;
  };
  const Case cases[] = {
      {R"({"cleaned":"a\"b\\c\nd\te\rf\qg"})", std::string("a\"b\\c\nd\te\rfqg")},
      {R"(x "cleaned"  :  "v" "cleaned":"w")", std::string("v")},
      {R"({"cleaned":""})", std::string("")},
      {R"({"other":"v"})", std::nullopt},
      {R"({"cleaned" "v"})", std::nullopt},
      {R"({"cleaned": 5})", std::nullopt},
      {R"({"cleaned":"unterminated)", std::nullopt},
      {R"({"cleaned":"ends in a backslash\)", std::nullopt},
  };
  // A missing key, a key not followed by a colon, a non-string value, or a value that ends
  // unterminated or on a lone backslash all give nullopt rather than a partial string.
  for (const Case& c : cases) EXPECT_EQ(extract_string_field_fallback(c.raw, "cleaned"), c.value) << c.raw;
}

// A leak is "request_id" followed by a colon and at most one space, written with plain or escaped
// quotes, and then exactly this run's id. Two spaces, another id or an empty id are not leaks.
TEST(CommandOutput, OnlyThisRunsEnvelopeCountsAsALeak) {
  struct Case {
    const char* text;
    const char* id;
    bool leak;
  };
  const Case cases[] = {
      {R"({"request_id":"abc"})", "abc", true},
      {R"({"request_id": "abc"})", "abc", true},
      {R"(\"request_id\":\"abc\")", "abc", true},
      {R"(\"request_id\": \"abc\")", "abc", true},
      {R"({"request_id":  "abc"})", "abc", false},
      {R"({"request_id":"abd"})", "abc", false},
      {R"({"request_id":""})", "", false},
      {"request_id abc", "abc", false},
  };
  for (const Case& c : cases) EXPECT_EQ(output_contains_payload_envelope(c.text, c.id), c.leak) << c.text;
}

TEST(CommandOutput, NewlineDecodingAndTheRepairPrompt) {
  // Every backslash-n pair becomes a newline, even one preceded by another backslash: `b\\n`
  // becomes b, backslash, newline. A `\t` and a lone backslash stay as written.
  EXPECT_EQ(decode_output_newlines(R"(a\nb\\nc\t)"), "a\nb\\\nc\\t");
  EXPECT_EQ(decode_output_newlines("\\"), "\\");
  // The repair prompt appends the format demand, naming the single expected key, to the original
  // prompt.
  EXPECT_EQ(build_fix_prompt("PROMPT", "summary"),
            "PROMPT\n\nIMPORTANT: Your previous response format was invalid.\n"
            "Return ONLY this JSON object with a single key:\n{\"summary\":\"...\"}\n"
            "No extra keys. No markdown. No commentary.");
}

// The model comes from the first chunk that names one (m1, not m2), and the delta contents are
// concatenated into message.content. Usage comes from the last chunk that has it, even one after
// [DONE], so the total is 9, not 5. Keep-alive comments, non-object data and lines that are not
// JSON are skipped, and CRLF line ends are accepted.
TEST(CommandReply, AnEventStreamIsAssembledIntoOneAnswer) {
  const std::string body =
      "data: {\"model\":\"m1\",\"choices\":[{\"delta\":{\"role\":\"assistant\"}}]}\r\n\r\n"
      ": keep-alive\n"
      "data: {\"model\":\"m2\",\"choices\":[{\"delta\":{\"content\":\"{\\\"cleaned\\\":\\\"wo\"}}]}\n"
      "data:[1,2]\n"
      "data: not json\n"
      "data: {\"choices\":[{\"delta\":{\"content\":\"rd\\\"}\"}}],\"usage\":{\"total_tokens\":5}}\n"
      "data: [DONE]\n"
      "data: {\"choices\":[],\"usage\":{\"total_tokens\":9}}\n";
  const std::optional<json> reply = parse_sse_payload(body);
  ASSERT_TRUE(reply.has_value());
  EXPECT_EQ(*reply, json::parse(R"({"choices":[{"message":{"content":"{\"cleaned\":\"word\"}"}}],
                                    "model":"m1","usage":{"total_tokens":9}})"));
  // read_proxy_reply recognises the stream form and returns the same assembled reply.
  EXPECT_EQ(read_proxy_reply(body), reply);

  // A stream whose content adds up to nothing, or one holding only [DONE], yields no reply.
  EXPECT_EQ(parse_sse_payload("data: {\"choices\":[{\"delta\":{\"content\":\"\"}}]}\ndata: [DONE]\n"), std::nullopt);
  EXPECT_EQ(parse_sse_payload("data: [DONE]"), std::nullopt);
  // Only the "data:" prefix, colon included, marks a body as an event stream.
  EXPECT_TRUE(looks_like_sse_payload("data:"));
  EXPECT_FALSE(looks_like_sse_payload("data"));
  EXPECT_FALSE(looks_like_sse_payload("{\"x\":1}"));

  // A plain JSON body is returned as it is, even with no choices. A body that is neither JSON nor
  // a stream with usable data yields nothing.
  EXPECT_EQ(read_proxy_reply(R"({"choices":[]})"), json::parse(R"({"choices":[]})"));
  EXPECT_EQ(read_proxy_reply("<html>bad gateway</html>"), std::nullopt);
  EXPECT_EQ(read_proxy_reply("data: nothing useful"), std::nullopt);
}

TEST(CommandReply, ModelTokensAndContentOfAReply) {
  // A missing or non-string model, or a reply that is not an object, falls back to the fixed
  // default id.
  EXPECT_EQ(extract_model_id(json::parse(R"({"model":"m"})")), "m");
  EXPECT_EQ(extract_model_id(json::parse(R"({"model":7})")), "gpt-oss-120b");
  EXPECT_EQ(extract_model_id(json::array()), "gpt-oss-120b");

  // Counts must be integers that fit in an int. Negative values pass, while 2147483648, one past
  // the largest int, is refused.
  EXPECT_EQ(extract_tokens_used(json::parse(R"({"usage":{"total_tokens":42}})")), 42);
  EXPECT_EQ(extract_tokens_used(json::parse(R"({"usage":{"total_tokens":-3}})")), -3);
  EXPECT_EQ(extract_tokens_used(json::parse(R"({"usage":{"total_tokens":2147483647}})")), 2147483647);
  // Counts that do not fit are no counts, rather than wrapped ones.
  EXPECT_EQ(extract_tokens_used(json::parse(R"({"usage":{"total_tokens":2147483648}})")), std::nullopt);
  EXPECT_EQ(extract_tokens_used(json::parse(R"({"usage":{"total_tokens":18446744073709551615}})")), std::nullopt);
  EXPECT_EQ(extract_tokens_used(json::parse(R"({"usage":{"total_tokens":4.5}})")), std::nullopt);
  EXPECT_EQ(extract_tokens_used(json::parse(R"({"usage":{"total_tokens":"4"}})")), std::nullopt);
  EXPECT_EQ(extract_tokens_used(json::parse(R"({"usage":7})")), std::nullopt);

  struct Case {
    const char* reply;
    const char* content;  // null: missing
    const char* error;
  };
  const Case cases[] = {
      {R"({"choices":[{"message":{"content":"hi"}}]})", "hi", ""},
      {R"({})", nullptr, "missing choices"},
      {R"({"choices":[]})", nullptr, "missing choices"},
      {R"({"choices":{"message":{}}})", nullptr, "missing choices"},
      {R"([1])", nullptr, "missing choices"},
      {R"({"choices":[{"delta":{"content":"hi"}}]})", nullptr, "missing message"},
      {R"({"choices":["text"]})", nullptr, "missing message"},
      {R"({"choices":[{"message":"hi"}]})", nullptr, "missing content"},
      {R"({"choices":[{"message":{"content":null}}]})", nullptr, "missing content"},
  };
  // extract_content checks, in order, for a non-empty choices array, a message object in its first
  // element, and a string content. The first missing step names the error, and a success carries
  // an empty error.
  for (const Case& c : cases) {
    const ReplyContent got = extract_content(json::parse(c.reply));
    if (c.content != nullptr) {
      EXPECT_EQ(got.content, std::optional<std::string>(c.content)) << c.reply;
    } else {
      EXPECT_EQ(got.content, std::nullopt) << c.reply;
    }
    EXPECT_EQ(got.error, c.error) << c.reply;
  }
}

}  // namespace
