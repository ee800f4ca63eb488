// The formatter client against the chat-completions stand-in over loopback:
// what it sends, how it reads the streamed answer however the stream is cut,
// and how each fault of the service ends in the text it was given.

#include "postprocess/formatter_client.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>

#include <nlohmann/json.hpp>

#include "common/captured_output.h"
#include "common/chat_completions_peer.h"
#include "os/json_intake.h"

namespace {

using namespace std::chrono_literals;
using json = nlohmann::json;
using ondrix::test::model_reply;

// Each test starts a loopback peer and points the client at it through
// ONDRIX_CHAT_COMPLETIONS_URL. It also clears the process-wide switch that turns response_format
// off, so a test that flips the switch does not affect the next one.
class FormatterClient : public ::testing::Test {
 protected:
  void SetUp() override {
    // Dumping ready() shows why the peer failed to start.
    ASSERT_TRUE(vendor_.ok()) << vendor_.process().ready().dump();
    ::setenv("ONDRIX_CHAT_COMPLETIONS_URL", vendor_.base_url().c_str(), 1);
    zunt::reset_formatter_response_format_for_testing();
  }
  void TearDown() override {
    ::unsetenv("ONDRIX_CHAT_COMPLETIONS_URL");
    zunt::reset_formatter_response_format_for_testing();
  }

  // One process() for a dictation to no particular application.
  zunt::CleanupResult format(zunt::CerebrasPostProcessor& formatter, const std::string& text,
                             const std::string& style = "polished") {
    zunt::CleanupResult result;
    // stderr is captured into log_ for later checks. The empty application arguments resolve to
    // the "extra" section, which is why expected replies use model_reply("extra", ...). The null
    // identity means no name is corrected.
    log_ = ondrix::test::stderr_of([&] { result = formatter.process(text, "", "", nullptr, style, ""); });
    return result;
  }

  zunt::CerebrasPostProcessor direct() {
    zunt::CerebrasPostProcessor formatter(vendor_.api_key());
    // The timeout is in milliseconds, as the time bound further down assumes.
    formatter.set_timeout(4000);
    return formatter;
  }

  ondrix::test::ChatCompletionsPeer vendor_;
  // Holds stderr from the latest format() call only; each call replaces it.
  std::string log_;
};

TEST_F(FormatterClient, SendsTheStreamedSchemaRequestWithTheKeyAndTheTextAsOneJsonString) {
  auto formatter = direct();
  // The dictation carries quotes, a line break, a forged request_id and a backslash, so any
  // escaping fault in the request would change the reply.
  const std::string dictated = "she said \"stop\"\nthen {\"request_id\":\"000000000000\"} C:\\temp";
  const auto result = format(formatter, dictated);
  EXPECT_TRUE(result.success) << log_;
  // The peer builds its reply from the raw text it received, so equality proves the dictation
  // arrived byte for byte.
  EXPECT_EQ(result.text, model_reply("extra", "polished", dictated));
  EXPECT_EQ(formatter.last_http_status(), 200);

  const auto requests = vendor_.requests(ondrix::test::ChatCompletionsPeer::kCompletionsPath);
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0]["headers"]["Authorization"], "Bearer stand-in-api-key");
  EXPECT_EQ(requests[0]["headers"]["Content-Type"], "application/json");
  const json body = json::parse(requests[0]["body"].get<std::string>());
  EXPECT_EQ(body["model"], "gpt-oss-120b");
  EXPECT_EQ(body["stream"], true);
  EXPECT_EQ(body["max_completion_tokens"], 5837);
  EXPECT_EQ(body["response_format"]["json_schema"]["name"], "transcript_cleaning_v2");
  ASSERT_EQ(body["messages"].size(), 2u);
  EXPECT_EQ(body["messages"][0]["role"], "system");
  // The dictated quotes, line break and forged id stay inside "raw".
  const json payload = json::parse(body["messages"][1]["content"].get<std::string>());
  EXPECT_EQ(payload.size(), 2u);
  EXPECT_EQ(payload["raw"], dictated);
  const std::string id = payload["request_id"];
  EXPECT_EQ(id.size(), 12u);
  // The client's own id is twelve lowercase hex characters.
  EXPECT_EQ(id.find_first_not_of("0123456789abcdef"), std::string::npos);
}

TEST_F(FormatterClient, BlankTextNeverLeavesTheMachine) {
  auto formatter = direct();
  // Text that is only blanks, tabs and line breaks comes back unchanged and counts as success, and
  // the peer records no request at all.
  const auto result = format(formatter, " \n\t\r ");
  EXPECT_TRUE(result.success);
  EXPECT_EQ(result.text, " \n\t\r ");
  EXPECT_TRUE(vendor_.requests().empty());
}

TEST_F(FormatterClient, TheUsersOwnNameIsCorrectedInTheAnswer) {
  auto formatter = direct();
  const zunt::UserIdentity identity{"John", "Smith", "john.smith@example.com"};
  // With the identity given, the misspelled "john smyth" in the dictation reaches the peer as
  // "John Smith", so the reply is built from the corrected text.
  const auto result = formatter.process("please ask john smyth today", "", "", &identity, "casual", "");
  EXPECT_EQ(result.text, model_reply("extra", "casual", "please ask John Smith today"));
}

// However the service cuts the stream, the answer is the same; every fault
// gives the text back, unformatted, with what the caller needs to know.
TEST_F(FormatterClient, StreamShapesAndFaultsOfTheService) {
  // The multibyte characters let byte-sized cuts split a character, and the word "team" is
  // searched for later to prove the text never reaches the log.
  const std::string dictated = "caf\xC3\xA9 \xE2\x98\x95 and na\xC3\xAFve r\xC3\xA9sum\xC3\xA9s for the team";
  const std::string formatted = model_reply("extra", "polished", dictated);
  struct Case {
    const char* name;
    json fault;
    bool success;
    std::string text;
    int status;
    bool timed_out;
    const char* log;
  };
  // Rows that fail expect the original dictation back. Status is 0 when no HTTP status line was
  // read, and timed_out is set only for the two stalls. Success rows use an empty log fragment,
  // which find() always matches.
  const Case cases[] = {
      {"one character per delta", {{"delta_chars", 1}}, true, formatted, 200, false, ""},
      {"body cut every 3 bytes, inside lines and characters", {{"delta_chars", 5}, {"chunk_bytes", 3}}, true,
       formatted, 200, false, ""},
      {"comment and blank lines between events", {{"comments", true}}, true, formatted, 200, false, ""},
      {"a null content delta", {{"null_content", true}}, true, formatted, 200, false, ""},
      {"an answer that is no JSON", {{"answer", "Sure! Here is your text."}}, false, dictated, 200, false,
       "Failed to parse streamed content JSON"},
      {"another request id echoed", {{"request_id", "000000000000"}}, false, dictated, 200, false,
       "request_id mismatch: sent="},
      {"401", {{"status", 401}}, false, dictated, 401, false, "Streaming failed: HTTP 401"},
      {"500", {{"status", 500}}, false, dictated, 500, false, "Streaming failed: HTTP 500"},
      {"the connection dropped after the first delta", {{"drop", true}}, false, dictated, 0, false,
       "Streaming failed: "},
      {"a stall before the headers", {{"stall", "before_headers"}}, false, dictated, 0, true,
       "Streaming wait timed out"},
      {"a stall after the first delta", {{"stall", "after_first"}}, false, dictated, 0, true,
       "Streaming wait timed out"},
  };
  for (const Case& c : cases) {
    // Each pass scripts the peer's fault first, then builds a fresh client, so no state carries
    // between rows on the client side.
    ASSERT_TRUE(vendor_.script_faults(json::array({c.fault}))) << c.name;
    zunt::CerebrasPostProcessor formatter(vendor_.api_key());
    // A 1500 ms limit keeps the stall rows short, and the time check below allows two seconds
    // more.
    formatter.set_timeout(1500);
    const auto started = std::chrono::steady_clock::now();
    const auto result = format(formatter, dictated);
    const auto took = std::chrono::steady_clock::now() - started;
    EXPECT_EQ(result.success, c.success) << c.name;
    EXPECT_EQ(result.text, c.text) << c.name;
    EXPECT_EQ(formatter.last_http_status(), c.status) << c.name;
    EXPECT_EQ(formatter.timed_out(), c.timed_out) << c.name;
    EXPECT_NE(log_.find(c.log), std::string::npos) << c.name << ": " << log_;
    // Bounded by the time limit, with room for a loaded machine.
    EXPECT_LT(took, 1500ms + 2s) << c.name;
    // Neither the dictation nor the answer reaches a log line.
    EXPECT_EQ(log_.find("team"), std::string::npos) << c.name << ": " << log_;
  }
}

// Both refusal statuses are tried, and each pass resets the switch and the peer so the second pass
// starts with the schema on again.
TEST_F(FormatterClient, AServiceThatRefusesTheSchemaIsNeverSentItAgain) {
  for (const int status : {400, 422}) {
    zunt::reset_formatter_response_format_for_testing();
    ASSERT_TRUE(vendor_.reset());
    // status_if_schema makes the peer refuse only a request that carries response_format; the same
    // request without it is answered normally.
    ASSERT_TRUE(vendor_.script_faults(json::array({{{"status_if_schema", status}}})));
    auto first = direct();
    // The disabling notice is printed to stdout, while format() itself captures stderr, so both
    // streams are caught here.
    std::string out = ondrix::test::stdout_of([&] { EXPECT_FALSE(format(first, "one two three").success); });
    EXPECT_EQ(first.last_http_status(), status);
    EXPECT_NE(out.find("[CerebrasPostProcessor] Streaming response_format rejected (HTTP " + std::to_string(status) +
                       "); disabling response_format for streaming calls"),
              std::string::npos)
        << out;
    EXPECT_TRUE(zunt::formatter_response_format_disabled());

    // The rejected call is not repeated; the next one goes without the schema.
    auto second = direct();
    EXPECT_EQ(format(second, "one two three").text, model_reply("extra", "polished", "one two three"));
    // answers() records, for each answered request, whether it carried the schema, in order.
    const auto answers = vendor_.answers();
    ASSERT_EQ(answers.size(), 2u);
    EXPECT_EQ(answers[0]["with_schema"], true);
    EXPECT_EQ(answers[1]["with_schema"], false);
  }
}

TEST_F(FormatterClient, AWrongKeyIsA401) {
  // A key the peer does not know gets HTTP 401 from it, and the client keeps that status.
  zunt::CerebrasPostProcessor formatter("not-the-key");
  formatter.set_timeout(3000);
  EXPECT_FALSE(format(formatter, "one two three").success);
  EXPECT_EQ(formatter.last_http_status(), 401);
}

TEST_F(FormatterClient, EmptyCredentialsAreRefusedAtConstruction) {
  // An empty key is refused whether or not an explicit endpoint is passed.
  EXPECT_THROW(zunt::CerebrasPostProcessor(""), std::invalid_argument);
  EXPECT_THROW(zunt::CerebrasPostProcessor("", "http://127.0.0.1:1/v1/cerebras/proxy"), std::invalid_argument);
}

}  // namespace
