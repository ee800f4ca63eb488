// The whole cleanup of a dictation with the language model in reach: the
// backend's stand-in (account tokens, the session refresh and the model's
// proxy) and the vendor's stand-in, over loopback. Which route carries
// which credential, the snippets the model never sees, the time budget, and
// every fault ending in the passthrough text.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>

#include <nlohmann/json.hpp>

#include "common/accounts_peer.h"
#include "common/chat_completions_peer.h"
#include "postprocess/cleanup_budget.h"
#include "postprocess/formatter_answer.h"
#include "postprocess/formatter_client.h"
#include "tests/postprocess/cleanup_fixture.h"

namespace {

using namespace std::chrono_literals;
using json = nlohmann::json;
using ondrix::test::model_reply;
using zunt::TranscriptCleanupResult;
using zunt::mac::vtt_detail::ForegroundAppContext;

// Contexts given by executable alone: the first falls into the chat category, which may not fetch
// a token over the network, the second into email, which may.
const ForegroundAppContext kChat{"slack.exe", "", ""};
const ForegroundAppContext kEmail{"outlook.exe", "", ""};
// Nine words and 49 characters, the counts the first test's budget log line reports.
constexpr const char* kDictated = "please send the report to the whole team tomorrow";

class FormattedCleanup : public ondrix::test::CleanupTest {
 protected:
  // Both services point at the loopback peers, and the vendor key is removed so the proxy route is
  // the default; a session, a device and a fresh account token let the proxy call be authorized.
  void SetUp() override {
    ASSERT_TRUE(backend_.ok()) << backend_.process().ready().dump();
    ASSERT_TRUE(vendor_.ok()) << vendor_.process().ready().dump();
    ::setenv("ACCOUNTS_SERVICE_URL", backend_.base_url().c_str(), 1);
    ::setenv("ONDRIX_CHAT_COMPLETIONS_URL", vendor_.base_url().c_str(), 1);
    ::unsetenv("CEREBRAS_API_KEY");
    settings_.set("backend.commandsUrl", backend_.base_url());
    settings_.set("auth.sessionId", "session-1");
    settings_.set("license.deviceId", "device-1");
    token_ = backend_.token();
    entitlements_.set_entitlement_jwt(token_);
    // Each test starts from the formatter's default response format.
    zunt::reset_formatter_response_format_for_testing();
  }
  void TearDown() override {
    ::unsetenv("CEREBRAS_API_KEY");
    zunt::reset_formatter_response_format_for_testing();
  }

  // Budgets of one second for short dictations.
  void shorten_budget() {
    settings_.set("behavior.voice_to_text.cleanupConnectTimeoutMs", 250);
    settings_.set("behavior.voice_to_text.cleanupTotalTimeoutMs", 1000);
  }

  // Requests the backend received on its model proxy path.
  json proxy_requests() { return backend_.requests(ondrix::test::AccountsPeer::kProxyPath); }

  ondrix::test::AccountsPeer backend_;
  ondrix::test::ChatCompletionsPeer vendor_;
  std::string token_;
};

TEST_F(FormattedCleanup, TheProxyCarriesTheAccountTokenAndTheModelsTextIsInsertedAsWritten) {
  const Outcome chat = clean(kDictated, kChat);
  EXPECT_EQ(chat.result.status, TranscriptCleanupResult::kInsert);
  // model_reply builds the text the peers answer with for a category, a style and the dictated
  // text.
  EXPECT_EQ(chat.result.text, model_reply("chat", "polished", kDictated));
  // 9 words held for 4000 ms in chat give a 4200 ms total, and chat does not fetch a token over
  // the network.
  EXPECT_NE(chat.log.find("[VoiceToText] Cleanup budget words=9 chars=49 duration_ms=4000 total_timeout_ms=4200 "
                          "allow_network_token_fetch=false\n"),
            std::string::npos)
      << chat.log;
  EXPECT_NE(chat.log.find("[VoiceToText] LLM primary cleanup (category=chat, path=exe_or_title_chat, "
                          "reason=cleanup_ok): [chat polished] please send"),
            std::string::npos)
      << chat.log;
  // Exactly one request, through the proxy with the account token, and none sent straight to the
  // vendor.
  const auto requests = proxy_requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0]["headers"]["Authorization"], "Bearer " + token_);
  EXPECT_TRUE(vendor_.requests().empty());

  // The style setting reaches the model and changes the reply it makes.
  settings_.set("behavior.voice_to_text.style", "Very Casual");
  EXPECT_EQ(clean(kDictated, kEmail).result.text, model_reply("email", "very_casual", kDictated));
}

TEST_F(FormattedCleanup, AnApiKeyInTheEnvironmentTakesTheVendorsRoute) {
  struct Case {
    const char* key;
    bool direct;
  };
  // A non-empty key sends the request straight to the vendor with that key as bearer token; an
  // empty value counts as no key and keeps the proxy route.
  const Case cases[] = {{"stand-in-api-key", true}, {"", false}};
  for (const Case& c : cases) {
    // Requests pile up on the same peers across cases, so each case compares against counts taken
    // before it.
    const std::size_t direct_before = vendor_.requests(ondrix::test::ChatCompletionsPeer::kCompletionsPath).size();
    const std::size_t proxied_before = proxy_requests().size();
    ::setenv("CEREBRAS_API_KEY", c.key, 1);
    const Outcome outcome = clean(kDictated, kChat);
    EXPECT_EQ(outcome.result.text, model_reply("chat", "polished", kDictated)) << c.key;
    const auto direct = vendor_.requests(ondrix::test::ChatCompletionsPeer::kCompletionsPath);
    EXPECT_EQ(direct.size() - direct_before, c.direct ? 1u : 0u) << c.key;
    EXPECT_EQ(proxy_requests().size() - proxied_before, c.direct ? 0u : 1u) << c.key;
    if (c.direct) {
      EXPECT_EQ(direct.back()["headers"]["Authorization"], "Bearer stand-in-api-key");
    }
  }
}

TEST_F(FormattedCleanup, SnippetPhrasesReachTheModelAsTokensAndComeBackAsTheirOutput) {
  settings_.set_json("behavior.voice_to_text.snippets",
                     json::array({{{"trigger", "sign off"}, {"output", "Best regards,\nSam"}}}));
  const Outcome outcome = clean("thanks for the update sign off", kEmail);
  EXPECT_EQ(outcome.result.text, model_reply("email", "polished", "thanks for the update Best regards,\nSam"));
  const auto answers = backend_.model_answers();
  ASSERT_EQ(answers.size(), 1u);
  // The model sees a numbered token in place of the trigger, and the snippet's output replaces
  // that token in the reply, so the multi-line output never passes through the model.
  EXPECT_EQ(answers[0]["raw"], "thanks for the update ZNT_SNIP_000001_TOKEN");
}

// Whatever the model or its service does wrong, the dictation goes out as
// the passthrough cleanup makes it, never lost.
TEST_F(FormattedCleanup, EveryFaultOfTheModelEndsInThePassthroughText) {
  shorten_budget();
  // This dictation has nothing for the passthrough cleanup to change, so the fallback text equals
  // it.
  const std::string passthrough = "please send the report to the whole team tomorrow";
  struct Case {
    const char* name;
    json fault;
    std::string text;
    const char* tag;
  };
  // HTTP errors and malformed, mismatched, empty or unknown-token answers log
  // llm_fallback_passthrough; stalls run out the budget and log cleanup_timeout_raw; an unknown
  // token among other text is only removed, leaving a double space, and that answer is inserted
  // without a fallback tag.
  const Case cases[] = {
      {"500", {{"status", 500}}, passthrough, "llm_fallback_passthrough"},
      {"an answer that is no JSON", {{"answer", "Sure! Here it is."}}, passthrough, "llm_fallback_passthrough"},
      {"another request id", {{"request_id", "000000000000"}}, passthrough, "llm_fallback_passthrough"},
      {"a dropped connection", {{"drop", true}}, passthrough, "llm_fallback_passthrough"},
      {"an empty answer", {{"answer", R"({"cleaned":""})"}}, passthrough, "llm_fallback_passthrough"},
      {"an answer of a token it was never given", {{"answer", R"({"cleaned":"ZNT_SNIP_000777_TOKEN"})"}},
       passthrough, "llm_fallback_passthrough"},
      {"a stalled model", {{"stall", "after_first"}}, passthrough, "cleanup_timeout_raw"},
      {"a model that never answers", {{"stall", "before_headers"}}, passthrough, "cleanup_timeout_raw"},
      {"a token it was never given, among text", {{"answer", R"({"cleaned":"Send it ZNT_SNIP_000777_TOKEN now."})"}},
       "Send it  now.", nullptr},
  };
  for (const Case& c : cases) {
    // The scripted fault applies to the model call this case makes.
    ASSERT_TRUE(backend_.script_model_faults(json::array({c.fault}))) << c.name;
    const auto started = std::chrono::steady_clock::now();
    const Outcome outcome = clean(kDictated, kChat);
    const auto took = std::chrono::steady_clock::now() - started;
    EXPECT_EQ(outcome.result.status, TranscriptCleanupResult::kInsert) << c.name;
    EXPECT_EQ(outcome.result.text, c.text) << c.name << ": " << outcome.log;
    if (c.tag != nullptr) {
      EXPECT_NE(outcome.log.find(std::string("[VoiceToText] ") + c.tag + " cleanup (category=chat"),
                std::string::npos)
          << c.name << ": " << outcome.log;
    }
    // Within the one-second budget, with room for a loaded machine.
    EXPECT_LT(took, 1s + 1500ms) << c.name;
  }
}

// The model formats, it does not write pages: an answer far longer than
// what was dictated is a failed formatting, and the dictation goes out as
// the passthrough cleanup makes it.
TEST_F(FormattedCleanup, AnAnswerFarLongerThanTheDictationIsAFailedFormatting) {
  const std::string dictated = "send it right away";  // 18 bytes
  // The longest formatted text accepted is derived from the dictation's 18 bytes.
  const std::size_t bound = zunt::longest_formatted_text(dictated.size());
  struct Case {
    const char* name;
    json fault;
    bool formatted;
  };
  // 10 MB is far past any bound; one byte over must fail and exactly the bound must pass, which
  // pins the check at a size greater than the bound.
  const Case cases[] = {
      {"a 10 MB answer", {{"cleaned_bytes", 10'000'000}, {"delta_chars", 1 << 16}}, false},
      {"a byte over the bound", {{"cleaned_bytes", bound + 1}}, false},
      {"at the bound", {{"cleaned_bytes", bound}}, true},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(backend_.script_model_faults(json::array({c.fault}))) << c.name;
    const Outcome outcome = clean(dictated, kChat);
    EXPECT_EQ(outcome.result.status, TranscriptCleanupResult::kInsert) << c.name;
    if (c.formatted) {
      EXPECT_EQ(outcome.result.text.size(), bound) << c.name;
      // At the bound the answer is the usual model reply padded out, so it must start with that
      // reply.
      EXPECT_EQ(outcome.result.text.rfind(model_reply("chat", "polished", dictated), 0), 0u) << c.name;
    } else {
      EXPECT_EQ(outcome.result.text, dictated) << c.name << ": " << outcome.log.substr(0, 2000);
      EXPECT_NE(outcome.log.find("[VoiceToText] llm_fallback_passthrough cleanup (category=chat"), std::string::npos)
          << c.name << ": " << outcome.log.substr(0, 2000);
    }
  }
}

TEST_F(FormattedCleanup, A401FromTheProxyRefreshesTheSessionOnce) {
  ASSERT_TRUE(backend_.script_model_faults(json::array({{{"status", 401}}})));
  const Outcome outcome = clean(kDictated, kChat);
  EXPECT_EQ(outcome.result.text, kDictated);
  // A 401 queues one entitlement refresh and the dictation goes out unformatted.
  EXPECT_NE(outcome.log.find("[VoiceToText] LLM cleanup returned 401; reason=proxy_401 queued entitlement refresh\n"),
            std::string::npos)
      << outcome.log;
  EXPECT_NE(outcome.log.find("llm_fallback_passthrough cleanup"), std::string::npos);
  EXPECT_EQ(backend_.stats()["refreshes"], 1);
  // The next dictation carries the fresh token.
  const Outcome next = clean(kDictated, kChat);
  EXPECT_EQ(next.result.text, model_reply("chat", "polished", kDictated));
  const auto requests = proxy_requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_NE(requests[1]["headers"]["Authorization"], "Bearer " + token_);
}

// A slow account service holds the dictation no longer than its budget: the
// refresh finishes in the background for the next one.
TEST_F(FormattedCleanup, SessionRefreshesWaitNoLongerThanTheBudget) {
  // The refresh takes 4000 ms against a one-second budget, so the dictation must not wait for it.
  shorten_budget();
  ASSERT_TRUE(backend_.configure({{"refresh_delay_ms", 4000}}));
  struct Case {
    const char* name;
    bool signed_in;
    json fault;
    const char* tag;
  };
  // Both cases start a refresh: a 401 from the proxy, or a chat with no cached token, which may
  // not fetch one over the network and so goes out raw.
  const Case cases[] = {
      {"a 401 from the proxy", true, {{"status", 401}}, "llm_fallback_passthrough"},
      {"no cached token for a chat", false, json::object(), "cached_token_missing_raw"},
  };
  for (const Case& c : cases) {
    entitlements_.set_entitlement_jwt(c.signed_in ? backend_.token() : "");
    ASSERT_TRUE(backend_.script_model_faults(json::array({c.fault})));
    const auto started = std::chrono::steady_clock::now();
    const Outcome outcome = clean(kDictated, kChat);
    EXPECT_LT(std::chrono::steady_clock::now() - started, 1s + 1500ms) << c.name;
    EXPECT_EQ(outcome.result.text, kDictated) << c.name;
    EXPECT_NE(outcome.log.find(std::string("[VoiceToText] ") + c.tag + " cleanup"), std::string::npos)
        << c.name << ": " << outcome.log;
    // Waiting for the background refresh keeps it from overlapping the next case.
    support::ThreadManager::instance().join_all();
  }
}

TEST_F(FormattedCleanup, AnEmailDictationFetchesATokenWhenNoneIsCached) {
  entitlements_.set_entitlement_jwt("");
  const Outcome outcome = clean(kDictated, kEmail);
  EXPECT_EQ(outcome.result.text, model_reply("email", "polished", kDictated));
  // Email may fetch a token, so the missing one costs one refresh and the dictation is still
  // formatted.
  EXPECT_EQ(backend_.stats()["refreshes"], 1);
}

TEST_F(FormattedCleanup, WithNoStorageNoDictatedOrFormattedTextReachesTheLog) {
  settings_.set("privacy.noStorage", true);
  const Outcome formatted = clean(kDictated, kChat);
  EXPECT_EQ(formatted.result.text, model_reply("chat", "polished", kDictated));
  ASSERT_TRUE(backend_.script_model_faults(json::array({{{"status", 500}}})));
  const Outcome passthrough = clean(kDictated, kChat);
  EXPECT_EQ(passthrough.result.text, kDictated);
  for (const Outcome* o : {&formatted, &passthrough}) {
    // "report" is a word of the dictation; with storage off, neither the formatted nor the
    // fallback text may show it, only the withheld placeholder.
    EXPECT_EQ(o->log.find("report"), std::string::npos) << o->log;
    EXPECT_NE(o->log.find("<withheld, "), std::string::npos) << o->log;
  }
}

TEST(CleanupBudget, BandsByLengthRaisedForLongFormAndLongHoldsWithinTheFloorAndTheCap) {
  struct Case {
    int connect;
    int total;
    std::size_t words;
    std::size_t bytes;
    int held_ms;
    const char* category;
    int budget;
  };
  const zunt::CleanupTimeoutSettings d;
  // The same short chat dictation gets 3250 ms under the defaults and with total 2000, 15250 with
  // connect 20000 and 500 with both tiny; more words raise chat from 3250 through 4200 and 5600 to
  // 7000; document gets 12000 where chat gets 7000; holds above 720000 ms lift chat to 12000,
  // holds of 480000 ms or more lift notes to 14000; a total of 100000 caps at 60000.
  const Case cases[] = {
      {d.connect_ms, d.total_ms, 5, 30, 4000, "chat", 3250},
      {d.connect_ms, 2000, 5, 30, 4000, "chat", 3250},
      {20000, d.total_ms, 5, 30, 4000, "chat", 15250},
      {0, 100, 5, 30, 4000, "chat", 500},
      {d.connect_ms, d.total_ms, 15, 100, 4000, "chat", 4200},
      {d.connect_ms, d.total_ms, 30, 300, 4000, "chat", 5600},
      {d.connect_ms, d.total_ms, 100, 600, 4000, "chat", 7000},
      {d.connect_ms, d.total_ms, 100, 600, 4000, "document", 12000},
      {d.connect_ms, d.total_ms, 100, 600, 9 * 60000, "document", 14000},
      {d.connect_ms, d.total_ms, 100, 600, 13 * 60000, "document", 18000},
      {d.connect_ms, d.total_ms, 100, 600, 13 * 60000, "chat", 12000},
      {d.connect_ms, d.total_ms, 100, 600, 720000, "chat", 7000},
      {d.connect_ms, d.total_ms, 100, 600, 720001, "chat", 12000},
      {d.connect_ms, d.total_ms, 100, 600, 480000, "notes", 14000},
      {d.connect_ms, d.total_ms, 100, 600, 479999, "notes", 12000},
      {d.connect_ms, d.total_ms, 200, 1500, 4000, "email", 9000},
      {d.connect_ms, d.total_ms, 400, 3000, 4000, "email", 11000},
      {d.connect_ms, 100000, 100, 600, 4000, "chat", 60000},
      {d.connect_ms, 100000, 400, 3000, 4000, "code", 60000},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(zunt::cleanup_time_budget_ms({c.connect, c.total}, c.words, c.bytes, c.held_ms, c.category), c.budget)
        << c.connect << " " << c.total << " " << c.words << " " << c.bytes << " " << c.held_ms << " " << c.category;
  }
  // Categories that may fetch a missing token over the network; the three below may not and go out
  // raw instead.
  for (const char* category : {"document", "notes", "email", "code"}) EXPECT_TRUE(zunt::allows_network_token_fetch(category));
  for (const char* category : {"chat", "social", "default"}) EXPECT_FALSE(zunt::allows_network_token_fetch(category));
}

}  // namespace
