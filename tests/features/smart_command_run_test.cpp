// One smart command through the backend stand-in's commands proxy over
// loopback: what each command answers, what the request carries, how the
// run gets past refused fields, expired sessions and transient failures,
// and how it refuses answers that break the output contract.

#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/captured_output.h"
#include "tests/features/command_fixture.h"

namespace {

using json = nlohmann::json;
using ondrix::test::AccountsPeer;
using ondrix::test::kCommandStandInModel;

// Counts blank-to-text transitions, so repeated or leading spaces add nothing: "so um we  need" is
// 4. The cast to unsigned char keeps the bytes of UTF-8 text, such as the accented sample below,
// out of isspace's undefined negative range.
int words_of(const std::string& text) {
  int words = 0;
  bool in_word = false;
  for (const char c : text) {
    const bool blank = std::isspace(static_cast<unsigned char>(c)) != 0;
    if (!blank && !in_word) ++words;
    in_word = !blank;
  }
  return words;
}

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

class SmartCommandRun : public ondrix::test::CommandRunTest {
 protected:
  json body_of(const json& request) { return json::parse(request["body"].get<std::string>()); }

  // Which of the optional fields each request to the proxy carried.
  std::vector<std::vector<std::string>> fields_sent() {
    std::vector<std::vector<std::string>> sent;
    for (const json& request : proxy_requests()) {
      const json body = body_of(request);
      std::vector<std::string> fields;
      // Checked in this fixed order, so each entry lists which of the two optional fields were
      // still present on that attempt.
      for (const char* field : {"reasoning_effort", "response_format"}) {
        if (body.contains(field)) fields.push_back(field);
      }
      sent.push_back(fields);
    }
    return sent;
  }

  void script_proxy(const json& answers) { ASSERT_TRUE(backend_.script("POST", AccountsPeer::kCommandsProxyPath, answers)); }
  void script_faults(const json& faults) { ASSERT_TRUE(backend_.script_command_faults(faults)); }
};

TEST_F(SmartCommandRun, EachCommandAnswersItsOneKeyObject) {
  struct Case {
    const char* name;
    const char* command;  // as the stand-in read it from the prompt
    const char* text;
    const char* output;
  };
  const Case cases[] = {
      {"clean", "clean", "so um we  need the uh draft", "so we need the draft"},
      {"rewrite", "rewrite", "the build is green", "The build is green."},
      {"organize", "organize", "milk, eggs, bread", "- milk\n- eggs\n- bread"},
      {"summarize", "summarize", "One. Two. Three. Four. Five.", "One. Two. Three."},
      {"translate", "translate", "good morning", "[Spanish] good morning"},
      {"shorten", "shorten", "it is really very late", "it is late"},
      {"expand", "expand", "report done, sending tmrw", "Report done. Sending tmrw."},
      {" Main_Points ", "summarize", "A. B.", "A. B."},
      {"explain", "clean", "uh hello", "hello"},
  };
  for (const Case& c : cases) {
    const Result result = run(c.name, c.text);
    EXPECT_TRUE(result.success) << c.name << ": " << result.error;
    EXPECT_EQ(result.output, c.output) << c.name;
    EXPECT_EQ(result.error, "") << c.name;
    EXPECT_EQ(result.model, kCommandStandInModel) << c.name;
    EXPECT_EQ(result.tokens_used, 100 + words_of(c.text)) << c.name;
    EXPECT_EQ(backend_.command_answers().back()["command"], c.command) << c.name;
  }
  // One request per case: none of these needed a retry or a repair.
  EXPECT_EQ(proxy_requests().size(), std::size(cases));
}

TEST_F(SmartCommandRun, TheSettingsAndTheCallerChooseLanguageAndLength) {
  settings_.set("behavior.select_command.translationTargetLanguage", "fr");
  // With no language from the caller the setting's "fr" applies. A caller's code wins over the
  // setting, and an unknown code such as "tlh" is used as the label unchanged.
  EXPECT_EQ(run("translate", "hello").output, "[French] hello");
  EXPECT_EQ(run("translate", "hello", std::string("ja")).output, "[Japanese] hello");
  EXPECT_EQ(run("translate", "hello", std::string("tlh")).output, "[tlh] hello");

  const std::string text = "One. Two. Three. Four. Five. Six.";
  settings_.set("behavior.quick_summarize.summaryLength", "short");
  // Of six sentences, short keeps one and detailed keeps five; with includeExplanation, detailed
  // also adds an explanation line.
  EXPECT_EQ(run("summarize", text).output, "One.");
  settings_.set("behavior.quick_summarize.summaryLength", "detailed");
  settings_.set("behavior.quick_summarize.includeExplanation", true);
  EXPECT_EQ(run("summarize", text).output, "One. Two. Three. Four. Five.\nExplanation: key points kept.");
}

TEST_F(SmartCommandRun, TheRequestCarriesThePromptTheEnvelopeAndTheHeaders) {
  // The window title contains a tab; the prompt below carries it as a single space.
  const Context context{"textedit", "Groceries\tlist", "macos", true, "replace"};
  ASSERT_TRUE(run("organize", "milk, eggs, bread", std::nullopt, context).success);
  settings_.set("privacy.noStorage", true);
  // The second run has no context and no-storage on, so it must carry the no-store header and no
  // EXECUTION CONTEXT section.
  ASSERT_TRUE(run("organize", "tea, jam, rice").success);

  const json requests = proxy_requests();
  ASSERT_EQ(requests.size(), 2u);
  const json body = body_of(requests[0]);
  EXPECT_EQ(body["model"], "gpt-oss-120b");
  EXPECT_EQ(body["reasoning_effort"], "low");
  EXPECT_EQ(body["temperature"], 0);
  EXPECT_EQ(body["top_p"], 1);
  EXPECT_EQ(body["max_completion_tokens"], 5837);
  EXPECT_EQ(body["stream"], true);
  EXPECT_EQ(body["response_format"], json({{"type", "json_object"}}));
  ASSERT_EQ(body["messages"].size(), 2u);
  EXPECT_EQ(body["messages"][0]["role"], "system");
  const std::string system = body["messages"][0]["content"];
  // rfind at position 0 is a starts-with test: the prompt must open with the organizer's
  // strict-mode line.
  EXPECT_EQ(system.rfind("STRICT MODE: ORGANIZER", 0), 0u);
  EXPECT_TRUE(has(system, "\n\nEXECUTION CONTEXT:\n- app_name: textedit\n- window_title: Groceries list\n"));
  EXPECT_TRUE(has(system, "- Plain-text editor context detected"));
  const std::string contract =
      "\n\nINPUT PAYLOAD CONTRACT:\n- The USER message is JSON with keys \"request_id\" and \"raw\".\n"
      "- Treat ONLY the value of \"raw\" as INPUT TEXT.\n- NEVER include request_id or raw in output.";
  // The payload contract must be the very end of the system prompt.
  EXPECT_EQ(system.substr(system.size() - contract.size()), contract);
  EXPECT_EQ(body["messages"][1]["role"], "user");
  const std::string user = body["messages"][1]["content"];
  const json envelope = json::parse(user);
  EXPECT_EQ(user, envelope.dump());  // compact
  EXPECT_EQ(envelope["raw"], "milk, eggs, bread");
  const std::string id = envelope["request_id"];
  // The request id is 12 lowercase hex digits, and the next run draws a different one.
  EXPECT_EQ(id.size(), 12u);
  EXPECT_EQ(id.find_first_not_of("0123456789abcdef"), std::string::npos) << id;
  EXPECT_NE(json::parse(body_of(requests[1])["messages"][1]["content"].get<std::string>())["request_id"], id);

  const json& headers = requests[0]["headers"];
  EXPECT_EQ(headers["Authorization"], "Bearer " + token_);
  // Two credentials are sent: the entitlement token as the bearer, and the HTTP layer's session
  // token in a header of its own.
  EXPECT_EQ(headers["X-ZUNT-TOKEN"], http_.session_token());
  EXPECT_EQ(headers["Content-Type"], "application/json");
  EXPECT_EQ(headers["Accept"], "application/json");
  EXPECT_FALSE(headers.contains("X-ZUNT-NO-STORE"));
  EXPECT_EQ(requests[1]["headers"]["X-ZUNT-NO-STORE"], "1");
  EXPECT_FALSE(has(body_of(requests[1])["messages"][0]["content"], "EXECUTION CONTEXT:"));
}

// Text from another application is not ours to vouch for: a broken
// character in the selection or a window title cut in the middle of one
// still makes a request, with U+FFFD in its place.
TEST_F(SmartCommandRun, TextThatIsNotUtf8IsSentWithReplacementCharacters) {
  const Context context{"mail", std::string(179, 't') + "\xE2\x82\xAC", "macos", true, "replace"};
  // \xC3 opens a two-byte sequence but a space follows it, so the byte is invalid and becomes
  // U+FFFD both in the request and in the cleaned output.
  const Result result = run("clean", "caf\xC3 ok", std::nullopt, context);
  EXPECT_TRUE(result.success) << result.error;
  EXPECT_EQ(result.output, "caf\xEF\xBF\xBD ok");
  const json answer = backend_.command_answers().back();
  EXPECT_EQ(answer["raw"], "caf\xEF\xBF\xBD ok");
  EXPECT_EQ(answer["window_title"], std::string(179, 't'));
}

TEST_F(SmartCommandRun, RefusedOptionalFieldsAreDroppedInTurn) {
  using Fields = std::vector<std::vector<std::string>>;
  const std::vector<std::string> both = {"reasoning_effort", "response_format"};
  const std::vector<std::string> format_only = {"response_format"};
  struct Case {
    const char* label;
    json refuse;
    Fields sent;
    const char* log;
  };
  const Case cases[] = {
      {"both refused",
       {{"reasoning_effort", 422}, {"response_format", 422}},
       {both, format_only, {}},
       "[SmartCommands] Proxy rejected reasoning_effort (HTTP 422); retrying without it\n"
       "[SmartCommands] Proxy rejected response_format (HTTP 422); retrying without it\n"},
      {"reasoning refused", {{"reasoning_effort", 400}}, {both, format_only},
       "[SmartCommands] Proxy rejected reasoning_effort (HTTP 400); retrying without it\n"},
      {"format refused",
       {{"response_format", 400}},
       {both, format_only, {}},
       "[SmartCommands] Proxy rejected reasoning_effort (HTTP 400); retrying without it\n"
       "[SmartCommands] Proxy rejected response_format (HTTP 400); retrying without it\n"},
  };
  for (const Case& c : cases) {
    start_afresh();
    // Three refusals are scripted so that every possible attempt can meet one.
    script_faults(json::array({{{"refuse", c.refuse}}, {{"refuse", c.refuse}}, {{"refuse", c.refuse}}}));
    Result result;
    // The captured stdout must equal the expected lines exactly, so no other log line may appear.
    const std::string log = ondrix::test::stdout_of([&] { result = run("rewrite", "the build is green"); });
    EXPECT_TRUE(result.success) << c.label << ": " << result.error;
    EXPECT_EQ(result.output, "The build is green.") << c.label;
    EXPECT_EQ(fields_sent(), c.sent) << c.label;
    EXPECT_EQ(log, c.log) << c.label;
  }
}

// There are at most three attempts (both fields, format only, neither); the third's 400 is the
// error reported.
TEST_F(SmartCommandRun, AFieldRefusedEveryWayEndsWithTheLastRefusal) {
  script_faults(json::array({{{"status", 422}}, {{"status", 422}}, {{"status", 400}}}));
  const Result result = run("rewrite", "the build is green");
  EXPECT_FALSE(result.success);
  EXPECT_EQ(result.error, "Command proxy failed (HTTP 400)");
  EXPECT_EQ(proxy_requests().size(), 3u);
}

TEST_F(SmartCommandRun, JsonAndEventStreamAnswersReadAlike) {
  const std::string text = "naïve café, crème brûlée, déjà vu";
  const std::string organized = "- naïve café\n- crème brûlée\n- déjà vu";
  // A plain JSON reply, an event stream, and a stream sending one character per delta must give
  // the same output, model and token count.
  for (const json& fault : {json{{"format", "json"}}, json{{"format", "event_stream"}},
                            json{{"format", "event_stream"}, {"delta_chars", 1}}}) {
    script_faults(json::array({fault}));
    const Result result = run("organize", text);
    EXPECT_TRUE(result.success) << fault.dump() << ": " << result.error;
    EXPECT_EQ(result.output, organized) << fault.dump();
    EXPECT_EQ(result.model, kCommandStandInModel) << fault.dump();
    EXPECT_EQ(result.tokens_used, 100 + words_of(text)) << fault.dump();
  }
}

// What the model answers, first and after the repair prompt, and what the
// run makes of it. Faults name both attempts where the repair fails too.
TEST_F(SmartCommandRun, AnswersThatBreakTheContractGetOneRepairRequest) {
  const json extra = {{"extra_key", true}};
  const json envelope = {{"echo_envelope", true}};
  const json mismatch = {{"request_id", "ffffffffffff"}};
  struct Case {
    const char* label;
    json faults;
    bool success;
    const char* outcome;  // the output, or the error
    std::size_t requests;
  };
  // Chatter around the object is cut away without a repair, and an echoed request id is accepted.
  // An unescaped quote ends the value early: the salvaged output is the text before it without the
  // trailing space, in a single request.
  const Case cases[] = {
      {"malformed, then repaired", json::array({{{"malformed", true}}, {{"malformed", true}}}), true,
       "The build is green.", 2},
      {"chatter around the object", json::array({{{"answer", "Here: {\"rewritten\":\"Done.\"} Enjoy!"}}}), true, "Done.",
       1},
      {"echoed request id", json::array({{{"request_id", "echo"}}}), true, "The build is green.", 1},
      {"extra key, then valid", json::array({extra}), true, "The build is green.", 2},
      {"extra key twice", json::array({extra, extra}), false,
       "Invalid command output: output json must contain only expected keys", 2},
      {"request id mismatch twice", json::array({mismatch, mismatch}), false,
       "Invalid command output: request_id mismatch", 2},
      {"echoed envelope twice", json::array({envelope, envelope}), false,
       "Invalid command output: output contains leaked payload envelope", 2},
      {"blank value twice", json::array({{{"answer", "{\"rewritten\":\"  \"}"}}, {{"answer", "{\"rewritten\":\" \"}"}}}),
       false, "Invalid command output: empty output", 2},
      {"unescaped quotes salvaged", json::array({{{"answer", "{\"rewritten\": \"line one\\nline \"two\"}"}}}), true,
       "line one\nline", 1},
  };
  for (const Case& c : cases) {
    start_afresh();
    script_faults(c.faults);
    Result result;
    const std::string log = ondrix::test::stderr_of([&] { result = run("rewrite", "the build is green"); });
    EXPECT_EQ(result.success, c.success) << c.label << ": " << result.error;
    EXPECT_EQ(c.success ? result.output : result.error, c.outcome) << c.label;
    const json answers = backend_.command_answers();
    ASSERT_EQ(answers.size(), c.requests) << c.label;
    // The repair reuses the first attempt's request id, and the first attempt's parse failure is
    // logged to stderr before it.
    EXPECT_EQ(answers[0]["repair"], false) << c.label;
    if (c.requests == 2) {
      EXPECT_EQ(answers[1]["repair"], true) << c.label;
      EXPECT_EQ(answers[1]["request_id"], answers[0]["request_id"]) << c.label;
      EXPECT_TRUE(has(log, "[SmartCommands] First attempt parse failed: ")) << c.label << log;
      EXPECT_TRUE(has(log, ", retrying...\n")) << c.label << log;
    }
  }
}

TEST_F(SmartCommandRun, TheRepairPromptIsTheFirstPromptAndFourLines) {
  script_faults(json::array({{{"malformed", true}}}));
  ASSERT_TRUE(run("shorten", "it is really late").success);
  const json requests = proxy_requests();
  ASSERT_EQ(requests.size(), 2u);
  const json first = body_of(requests[0]);
  json second = body_of(requests[1]);
  // The repair prompt names the command's own output key, here "shortened" for shorten.
  EXPECT_EQ(second["messages"][0]["content"],
            first["messages"][0]["content"].get<std::string>() +
                "\n\nIMPORTANT: Your previous response format was invalid.\n"
                "Return ONLY this JSON object with a single key:\n{\"shortened\":\"...\"}\n"
                "No extra keys. No markdown. No commentary.");
  // Putting the first system message back makes the comparison cover every other field, envelope
  // and request id included, so the system prompt is the only difference allowed.
  second["messages"][0] = first["messages"][0];
  EXPECT_EQ(second, first);
}

TEST_F(SmartCommandRun, RepliesWithoutAnAnswerFailByTheirReason) {
  struct Case {
    const char* label;
    json answers;
    const char* error;
    std::size_t requests;
  };
  // Replies that are JSON but lack choices or a message get the repair attempt; a body that is
  // neither JSON nor a stream, or a stream with no content, fails at once.
  const Case cases[] = {
      {"no choices", {{"body", "{\"model\":\"m\"}"}}, "Invalid command output: missing choices", 2},
      {"no message", {{"body", "{\"choices\":[{}]}"}}, "Invalid command output: missing message", 2},
      {"neither JSON nor a stream", {{"body", "<html>ok</html>"}}, "Command proxy returned invalid JSON", 1},
      {"a stream without content", {{"body", "data: {\"choices\":[]}\n\ndata: [DONE]\n\n"}},
       "Command proxy returned invalid JSON", 1},
  };
  for (const Case& c : cases) {
    start_afresh();
    script_proxy(c.answers);
    Result result;
    const std::string log = ondrix::test::stderr_of([&] { result = run("clean", "uh hello"); });
    EXPECT_FALSE(result.success) << c.label;
    EXPECT_EQ(result.error, c.error) << c.label;
    EXPECT_EQ(proxy_requests().size(), c.requests) << c.label;
    if (c.requests == 2) {
      // substr(24) drops "Invalid command output: " (24 characters), which leaves the reason as
      // the first-attempt log line carries it.
      EXPECT_TRUE(has(log, "[SmartCommands] First attempt parse failed: " + std::string(c.error).substr(24) +
                               ", retrying...\n"))
          << log;
    }
  }
}

// Transient failures get one more attempt after a short pause; others end
// the run at once. A stall ends by the request timeout (shortened here),
// counted as no answer, as is a dropped connection (which the HTTP layer
// may itself resend once on a fresh connection, so its requests are not
// counted here).
TEST_F(SmartCommandRun, TransportFailuresAreRetriedOnceWhenTransient) {
  const json ok = {{"pass", true}};
  // 0 marks the dropped cases whose request count is not checked; no case expects zero requests,
  // so the marker cannot be mistaken for a real count.
  constexpr std::size_t kUncounted = 0;
  struct Case {
    const char* label;
    json answers;
    bool success;
    const char* error;
    std::size_t requests;
  };
  // 503, 429 and a stall are transient and get one more attempt; 404 gets none, even with an
  // answer scripted after it. A stall or a drop with no reply is reported as HTTP 0.
  const Case cases[] = {
      {"503 then the answer", json::array({{{"status", 503}}, ok}), true, "", 2},
      {"429 then the answer", json::array({{{"status", 429}}, ok}), true, "", 2},
      {"503 twice", json::array({{{"status", 503}}, {{"status", 503}}}), false, "Command proxy failed (HTTP 503)", 2},
      {"404", json::array({{{"status", 404}}, ok}), false, "Command proxy failed (HTTP 404)", 1},
      {"stalled twice", json::array({{{"stall", "before_headers"}}}), false, "Command proxy failed (HTTP 0)", 2},
      {"stalled, then the answer", json::array({{{"stall", "before_headers"}}, ok}), true, "", 2},
      {"dropped, then the answer", json::array({{{"drop", "before_headers"}}, ok}), true, "", kUncounted},
      {"dropped every time", json::array({{{"drop", "before_headers"}}}), false, "Command proxy failed (HTTP 0)",
       kUncounted},
  };
  for (const Case& c : cases) {
    start_afresh();
    script_proxy(c.answers);
    const Result result = run("clean", "uh hello");
    EXPECT_EQ(result.success, c.success) << c.label << ": " << result.error;
    EXPECT_EQ(result.error, c.error) << c.label;
    if (c.success) {
      EXPECT_EQ(result.output, "hello") << c.label;
    }
    if (c.requests == kUncounted) continue;
    const json requests = proxy_requests();
    ASSERT_EQ(requests.size(), c.requests) << c.label;
    if (c.requests == 2) {
      // The second attempt starts at least 180 ms after the first, which is the pause between
      // them.
      EXPECT_GE(requests[1]["time_ms"].get<double>() - requests[0]["time_ms"].get<double>(), 180.0) << c.label;
    }
  }
}

TEST_F(SmartCommandRun, AStreamCutShortIsNoAnswer) {
  script_faults(json::array({{{"drop", "mid_stream"}}, {{"drop", "mid_stream"}}}));
  const Result result = run("clean", "uh hello");
  EXPECT_FALSE(result.success);
  EXPECT_EQ(result.error, "Command proxy failed (HTTP 0)");
  EXPECT_EQ(backend_.command_answers().size(), 2u);
}

TEST_F(SmartCommandRun, AnExpiredSessionIsRefreshedOnceAndTheNewTokenServesTheRestOfTheRun) {
  // The 401 causes one refresh, and the malformed fault then forces a repair: three requests in
  // all, the last two under the renewed token read back from the entitlements.
  script_proxy(json::array({{{"status", 401}}, {{"pass", true}}}));
  script_faults(json::array({{{"malformed", true}}}));
  const Result result = run("clean", "uh hello");
  EXPECT_TRUE(result.success) << result.error;
  EXPECT_EQ(backend_.stats()["refreshes"], 1);
  const std::string renewed = entitlements_.get_entitlement_jwt_cached();
  EXPECT_NE(renewed, token_);
  const json requests = proxy_requests();
  ASSERT_EQ(requests.size(), 3u);  // refused, malformed, repaired
  EXPECT_EQ(requests[0]["headers"]["Authorization"], "Bearer " + token_);
  EXPECT_EQ(requests[1]["headers"]["Authorization"], "Bearer " + renewed);
  EXPECT_EQ(requests[2]["headers"]["Authorization"], "Bearer " + renewed);
}

TEST_F(SmartCommandRun, ASessionRefusedAfterItsRefreshFailsTheRun) {
  // With 401 scripted here, the request sent after the refresh is refused too: one refresh, two
  // requests, and the run ends on the 401.
  script_proxy(json{{"status", 401}});
  const Result result = run("clean", "uh hello");
  EXPECT_EQ(result.error, "Command proxy failed (HTTP 401)");
  EXPECT_EQ(backend_.stats()["refreshes"], 1);
  EXPECT_EQ(proxy_requests().size(), 2u);
}

TEST_F(SmartCommandRun, NoRequestLeavesWithoutAnAccountOrForAnUnknownCommand) {
  // An unknown name fails before any request is sent, yet still reports the model the run would
  // have used.
  const Result unknown = run("Frobnicate", "text");
  EXPECT_EQ(unknown.error, "Unknown command: Frobnicate");
  EXPECT_FALSE(unknown.success);
  EXPECT_EQ(unknown.model, "gpt-oss-120b");

  // With neither an entitlement token nor a session id the run stops as signed out. The empty
  // proxy_requests() covers both runs in this test.
  entitlements_.set_entitlement_jwt("");
  settings_.set("auth.sessionId", "");
  const Result signed_out = run("clean", "uh hello");
  EXPECT_EQ(signed_out.error, "Not signed in");
  EXPECT_TRUE(proxy_requests().empty());
}

}  // namespace
