// Usage pushes, account events and backend notifications of a signed-in
// controller, against the accounts stand-in over real sockets.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "common/captured_output.h"
#include "support/thread_manager.h"
#include "tests/app/signed_in_controller_test.h"

namespace {

using namespace std::chrono_literals;
using json = nlohmann::json;
using testing::HasSubstr;

class AppControllerAccount : public ondrix::test::SignedInControllerTest {
 protected:
  // Every counter is an integer, so the first test can check that each pushed field stays one. The
  // same object is configured on the peer and compared with the push, so a copy with a single
  // field changed tells a later fetch from an earlier one.
  static json usage_counters() {
    return {{"period_start", 1700000000}, {"period_end", 1702592000}, {"stt_ms", 61000},
            {"tts_chars", 420},           {"tts_ms", 9000},           {"smart_cmd_tokens", 77},
            {"words", 1234},              {"stt_words", 1000},        {"tts_words", 200},
            {"smart_cmd_words", 34},      {"time_saved_minutes", 12}};
  }

  // Runs the main loop until the last USAGE_UPDATED of both pages carries
  // these counters.
  bool wait_for_last_usage(const json& counters) {
    // Only the last push counts, so an earlier USAGE_UPDATED with other figures (from start-up's
    // own fetch) never satisfies the wait. A page that has had no push at all does not match.
    auto last_is = [&](const ondrix::test::Page& page) {
      const auto pushes = page.payloads("USAGE_UPDATED");
      return !pushes.empty() && pushes.back() == counters;
    };
    // Both pages must agree, so a push that reached only one view keeps the loop running until the
    // 10-second limit.
    return run_until([&] { return last_is(settings_page()) && last_is(overlay_page()); }, 10s);
  }

  // Handles one account event as the socket worker would, then a marker
  // event, and waits for the marker's push: everything the first event
  // pushed has arrived by then.
  void handle_event(const std::string& type, const json& payload) {
    controller().on_account_event(type, payload);
    // The marker pushes already seen are counted first, so the wait below needs a new one rather
    // than one left by an earlier call.
    const auto before = settings_page().received("VOICE_MESSAGES_REFRESH_REQUIRED").size();
    // VOICE_MESSAGE_CREATED serves as the marker because it pushes VOICE_MESSAGES_REFRESH_REQUIRED
    // to the settings page, as AccountEventsOverTheSocketReachTheViews checks.
    controller().on_account_event("VOICE_MESSAGE_CREATED", json::object());
    // ASSERT_TRUE inside a void helper returns only from this helper when it fails; the calling
    // test goes on with its own checks.
    ASSERT_TRUE(run_until([&] { return settings_page().received("VOICE_MESSAGES_REFRESH_REQUIRED").size() > before; }));
  }
};

TEST_F(AppControllerAccount, UsageReachesBothViewsAfterASessionRefreshAndOnAUsageEvent) {
  // Each step waits for figures that only its own fetch can bring.
  start_signed_in();
  // Configured before the refresh, so the fetch that the refresh brings answers with these
  // counters.
  ASSERT_TRUE(peer().configure({{"usage", usage_counters()}}));
  std::optional<bool> refreshed;
  // The std::optional tells "never called" (nullopt) apart from a false result.
  controller().refresh_entitlements_async([&](bool ok) { refreshed = ok; });
  ASSERT_EQ(refreshed, true);  // the callable ran before the call returned
  ASSERT_TRUE(wait_for_last_usage(usage_counters()));
  // Each page's last USAGE_UPDATED must hold only integers. Since every counter was sent as an
  // integer, a field that turned into a float or a string fails here, with its key printed.
  for (const auto& page : {settings_page(), overlay_page()}) {
    const json payload = page.payloads("USAGE_UPDATED").back();
    for (const auto& [key, value] : payload.items()) EXPECT_TRUE(value.is_number_integer()) << key;
  }

  // The service says the usage changed: a fresh fetch is pushed.
  json changed = usage_counters();
  // Only words changes, from 1234 to 1300, so the wait below can only be met by a fetch made after
  // this point.
  changed["words"] = 1300;
  ASSERT_TRUE(peer().configure({{"usage", changed}}));
  // The event travels over the socket, so the test waits for the controller's connection before
  // asking the peer to push.
  ASSERT_TRUE(wait_for_socket());
  // The payload carries no counters; the new figures can only come from a fresh GET of /v1/usage.
  ASSERT_TRUE(peer().push_event("USAGE_CHANGED", {{"ignored", true}}));
  EXPECT_TRUE(wait_for_last_usage(changed));
}

TEST_F(AppControllerAccount, UsageIsNeitherFetchedBeforeStartNorPushedWhenTheFetchFails) {
  write_signed_in_settings(true);
  auto& c = make_controller();
  // Before start, send_usage is called and every worker thread is joined, so any fetch it began
  // has finished; the peer must not have seen a single GET /v1/usage.
  c.send_usage();
  support::ThreadManager::instance().join_all();
  EXPECT_TRUE(peer().requests("/v1/usage").empty());

  // Scripted before start, so start-up's own usage fetch meets this 500 as well, and the test
  // expects no USAGE_UPDATED from any fetch.
  ASSERT_TRUE(peer().script("GET", "/v1/usage", {{"status", 500}, {"body", "{}"}}));
  start();
  ASSERT_TRUE(wait_for_startup_account_work());  // its own usage fetch failed too
  // Counted after start-up's own fetch, so the wait below needs the request that send_usage makes.
  const auto before = peer().requests("/v1/usage").size();
  c.send_usage();
  // Stopping cancels what is still in flight: the fetch must have been answered.
  ASSERT_TRUE(peer().wait_for_requests(before + 1, "/v1/usage"));
  stop_controller();
  settle();
  // Counts every fetch made up to the stop; the send_usage call after the stop must add none.
  const auto after = peer().requests("/v1/usage").size();
  // A fetch answered with 500 pushes nothing to either view.
  EXPECT_TRUE(settings_page().received("USAGE_UPDATED").empty());
  EXPECT_TRUE(overlay_page().received("USAGE_UPDATED").empty());

  // After stop nothing is fetched either.
  c.send_usage();
  // Joining the workers makes sure that any fetch this call started would already be counted.
  support::ThreadManager::instance().join_all();
  EXPECT_EQ(peer().requests("/v1/usage").size(), after);
}

TEST_F(AppControllerAccount, FailedSessionRefreshReportsFalseAndFetchesNoUsage) {
  // Scripted before start_signed_in, so the failing answer is in place for start's own refresh
  // too.
  ASSERT_TRUE(peer().script("POST", "/v1/auth/session/refresh", {{"status", 500}, {"body", "{}"}}));
  expect_refresh_to_fail();
  start_signed_in();
  std::optional<bool> refreshed;
  // As in the first test, refreshed is read straight after the call: the callable has to have run
  // with false before the call returns.
  controller().refresh_entitlements_async([&](bool ok) { refreshed = ok; });
  EXPECT_EQ(refreshed, false);
  stop_controller();  // joins any worker the refresh started
  // Neither start's failed refresh nor this one may lead to a usage fetch.
  EXPECT_TRUE(peer().requests("/v1/usage").empty());
  // Start's own refresh and this one; the second may have joined the first
  // while it was still being read.
  EXPECT_GE(peer().requests("/v1/auth/session/refresh").size(), 1u);
}

TEST_F(AppControllerAccount, AccountEventsOverTheSocketReachTheViews) {
  start_signed_in();
  ASSERT_TRUE(wait_for_socket());
  // Two events that must be passed over: a type the controller does not handle, and a name that
  // belongs to a page push rather than an account event. They are sent before the others, so a
  // socket that stopped reading on them would never deliver the marker below.
  ASSERT_TRUE(peer().push_event("SOMETHING_ELSE", {{"message", "not for us"}}));
  ASSERT_TRUE(peer().push_event("USAGE_UPDATED", {{"message", "a push type, not an account event"}}));
  // The notification has no level; the expected payloads below show that info is filled in.
  ASSERT_TRUE(peer().add_notification({{"id", "n-1"}, {"title", "Maintenance"}, {"message", "Tonight at 22:00"}},
                                      /*push_event=*/true));
  // Sent last, its push tells the loop to stop waiting; settle then lets anything still queued
  // reach the pages.
  ASSERT_TRUE(peer().push_event("VOICE_MESSAGE_CREATED"));
  ASSERT_TRUE(run_until([&] { return !settings_page().received("VOICE_MESSAGES_REFRESH_REQUIRED").empty(); }, 10s));
  settle();

  EXPECT_EQ(settings_page().received("VOICE_MESSAGES_REFRESH_REQUIRED").front()["payload"],
            json({{"reason", "voice_message_created"}}));
  // The refresh request goes only to the settings page; the overlay gets none.
  EXPECT_TRUE(overlay_page().received("VOICE_MESSAGES_REFRESH_REQUIRED").empty());
  // The service's fields plus level info. Each view must get exactly this one notification.
  const json expected = {{"id", "n-1"}, {"title", "Maintenance"}, {"message", "Tonight at 22:00"}, {"level", "info"}};
  EXPECT_EQ(settings_page().payloads("SYSTEM_NOTIFICATION"), std::vector<json>{expected});
  EXPECT_EQ(overlay_page().payloads("SYSTEM_NOTIFICATION"), std::vector<json>{expected});
  // One desktop notification: its identifier is the event id with the ondrix- prefix, its title
  // and body come from the event, and it uses the default sound.
  ASSERT_EQ(desktop_notifications().size(), 1u);
  EXPECT_EQ(desktop_notifications()[0].identifier, "ondrix-n-1");
  EXPECT_EQ(desktop_notifications()[0].title, "Maintenance");
  EXPECT_EQ(desktop_notifications()[0].body, "Tonight at 22:00");
  EXPECT_TRUE(desktop_notifications()[0].default_sound);
}

TEST_F(AppControllerAccount, AFieldOfTheWrongTypeDropsTheEventAndTheSocketGoesOn) {
  start_signed_in();
  ASSERT_TRUE(wait_for_socket());
  auto& c = controller();
  // Output is captured from here on, so the parse-error line can be checked.
  ondrix::test::CapturedOutput captured;
  // message is a number rather than a string; the expected log line shows this is reported as a
  // WebSocket parse error and the event is dropped.
  ASSERT_TRUE(peer().push_event("NOTIFICATION_CREATED", {{"notification", {{"id", "n-9"}, {"message", 5}}}}));
  // A payload that is a bare string instead of an object.
  ASSERT_TRUE(peer().push_event("NOTIFICATION_CREATED", "just text"));
  ASSERT_TRUE(peer().push_event("VOICE_MESSAGE_CREATED"));
  // went_on shows that the socket still delivers events after the two bad ones.
  const bool went_on = run_until(
      [&] { return !settings_page().received("VOICE_MESSAGES_REFRESH_REQUIRED").empty(); }, 10s);
  // The capture is stopped before the ASSERT, so it ends even when the wait failed and the test
  // returns.
  const std::string log = captured.stop();
  ASSERT_TRUE(went_on);
  EXPECT_THAT(log, HasSubstr("[Entitlements] WebSocket parse error"));
  EXPECT_TRUE(settings_page().payloads("SYSTEM_NOTIFICATION").empty());
  EXPECT_TRUE(desktop_notifications().empty());
  // The id of the dropped event was not used up.
  EXPECT_TRUE(c.should_deliver_notification("n-9"));
}

// One table row: the event payload, whether onboarding is done, the SYSTEM_NOTIFICATION expected
// on both views and the desktop title expected. Nullopt means nothing of that kind is expected.
struct NotificationEventCase {
  const char* name;
  json payload;
  bool onboarded;
  std::optional<json> pushed;  // the SYSTEM_NOTIFICATION payload, if any
  std::optional<std::string> shown_title;
};

// Parameterised over the rows below, and built on the account fixture so that handle_event and the
// page helpers are available.
class NotificationEvents : public AppControllerAccount,
                           public testing::WithParamInterface<NotificationEventCase> {};

TEST_P(NotificationEvents, AreReadAsTheServiceSendsThem) {
  const auto& t = GetParam();
  start_signed_in(t.onboarded);
  // handle_event returns only after the marker's push, so every push of this event is already in.
  handle_event("NOTIFICATION_CREATED", t.payload);
  const auto pushed = settings_page().payloads("SYSTEM_NOTIFICATION");
  if (t.pushed) {
    EXPECT_EQ(pushed, std::vector<json>{*t.pushed});
    EXPECT_EQ(overlay_page().payloads("SYSTEM_NOTIFICATION"), std::vector<json>{*t.pushed});
  } else {
    // pushed.front() appears only in the failure message, which gtest builds only when the
    // expectation fails, that is, only when pushed is not empty.
    EXPECT_TRUE(pushed.empty()) << pushed.front();
  }
  const auto shown = desktop_notifications();
  if (t.shown_title) {
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].title, *t.shown_title);
  } else {
    EXPECT_TRUE(shown.empty());
  }
}

// Every field is set. The Nested and Bare rows expect it back unchanged, so level, action_url and
// action_label all pass through as sent.
const json kFull = {{"id", "n-2"},       {"title", "New plan"},          {"message", "Upgrade now"},
                    {"level", "warning"}, {"action_url", "https://x.test"}, {"action_label", "See plans"}};

// Both the nested and the bare payload shapes read alike. A notification member that is not an
// object falls back to the top-level fields, with a default title and level info filled in. Before
// onboarding the push still happens, but nothing is shown on the desktop. A missing message drops
// the event. An action label without a URL is left out, while a URL alone is kept. An empty title
// is pushed as empty but shown under the default title.
INSTANTIATE_TEST_SUITE_P(
    AppControllerAccount, NotificationEvents,
    testing::Values(
        NotificationEventCase{"Nested", {{"notification", kFull}}, true, kFull, "New plan"},
        NotificationEventCase{"Bare", kFull, true, kFull, "New plan"},
        NotificationEventCase{"NestedNotAnObjectReadsTheBareOne",
                              {{"notification", "n"}, {"id", "n-3"}, {"message", "Hi"}},
                              true,
                              json{{"id", "n-3"}, {"title", "Ondrix"}, {"message", "Hi"}, {"level", "info"}},
                              "Ondrix"},
        NotificationEventCase{"BeforeOnboardingPushedButNotShown",
                              {{"notification", kFull}},
                              false,
                              kFull,
                              std::nullopt},
        NotificationEventCase{"WithoutMessageDropped",
                              {{"notification", {{"id", "n-4"}, {"title", "Empty"}}}},
                              true,
                              std::nullopt,
                              std::nullopt},
        NotificationEventCase{"LabelWithoutUrlLeftOut",
                              {{"message", "m"}, {"action_label", "Open"}},
                              true,
                              json{{"title", "Ondrix"}, {"message", "m"}, {"level", "info"}},
                              "Ondrix"},
        NotificationEventCase{"UrlWithoutLabel",
                              {{"message", "m"}, {"action_url", "https://x.test"}},
                              true,
                              json{{"title", "Ondrix"}, {"message", "m"}, {"level", "info"}, {"action_url", "https://x.test"}},
                              "Ondrix"},
        NotificationEventCase{"EmptyTitleShownAsOndrix",
                              {{"message", "m"}, {"title", ""}},
                              true,
                              json{{"title", ""}, {"message", "m"}, {"level", "info"}},
                              "Ondrix"}),
    [](const testing::TestParamInfo<NotificationEventCase>& info) { return std::string(info.param.name); });

TEST_F(AppControllerAccount, ANotificationEventWhosePayloadIsNotAnObjectIsDroppedWithALine) {
  start_signed_in();
  // Four kinds of non-object: string, array, number and null. The expected line names each one
  // through nlohmann's type_name.
  const json payloads[] = {"just text", json::parse(R"([{"message": "in a list"}])"), 5, nullptr};
  for (const auto& payload : payloads) {
    // A fresh capture for each payload, so each line is checked against only its own output.
    ondrix::test::CapturedOutput captured;
    handle_event("NOTIFICATION_CREATED", payload);
    EXPECT_THAT(captured.stop(), HasSubstr("[AppController] NOTIFICATION_CREATED payload is not an object but " +
                                           std::string(payload.type_name()) + "; event dropped\n"));
  }
  EXPECT_TRUE(settings_page().payloads("SYSTEM_NOTIFICATION").empty());
  EXPECT_TRUE(desktop_notifications().empty());
}

TEST_F(AppControllerAccount, TheSameEventTwiceIsDeliveredOnceButOneWithoutIdEveryTime) {
  start_signed_in();
  handle_event("NOTIFICATION_CREATED", {{"notification", {{"id", "n-5"}, {"message", "once"}}}});
  // The same id a second time is dropped: the id was used up by the first delivery.
  handle_event("NOTIFICATION_CREATED", {{"notification", {{"id", "n-5"}, {"message", "once"}}}});
  handle_event("NOTIFICATION_CREATED", {{"message", "every time"}});
  // Without an id there is nothing to recognise a repeat by, so both copies are delivered.
  handle_event("NOTIFICATION_CREATED", {{"message", "every time"}});
  // Three pushes: n-5 once and the id-less event twice.
  EXPECT_EQ(settings_page().payloads("SYSTEM_NOTIFICATION").size(), 3u);
  EXPECT_EQ(overlay_page().payloads("SYSTEM_NOTIFICATION").size(), 3u);
  const auto shown = desktop_notifications();
  ASSERT_EQ(shown.size(), 3u);
  EXPECT_EQ(shown[0].identifier, "ondrix-n-5");
  // Without an id the request is named for the time it was shown.
  for (std::size_t i : {1u, 2u}) {
    EXPECT_THAT(shown[i].identifier, testing::MatchesRegex("ondrix-[0-9]{13}")) << shown[i].identifier;
    EXPECT_EQ(shown[i].body, "every time");
  }
}

TEST_F(AppControllerAccount, FetchShowsNewNotificationsOnceAndSkipsWhatTheSocketBrought) {
  // n-1 has already come in over the socket. n-2 sets every field. n-3 has an empty message. 42
  // and "text" are not objects, and the last entry has no id. Only n-2 and the id-less entry
  // should be delivered by the fetch.
  const json pending = json::array({
      {{"id", "n-1"}, {"title", "Seen"}, {"message", "via socket"}},
      {{"id", "n-2"}, {"title", "Hello"}, {"message", "World"}, {"level", "warning"},
       {"action_url", "https://x.test/p"}, {"action_label", "Open"}},
      {{"id", "n-3"}, {"message", ""}},
      42,
      "text",
      {{"message", "no id"}},
  });
  start_signed_in();  // fetched nothing yet
  ASSERT_TRUE(peer().set_notifications(pending));
  // Taken before the fetches, so the check at the end can count exactly the two this test makes.
  const auto gets_before = peer().requests("/v1/notifications").size();
  auto& c = controller();
  // Delivering n-1 through the event uses up its id, so the fetch must skip it.
  handle_event("NOTIFICATION_CREATED", {{"notification", {{"id", "n-1"}, {"title", "Seen"}, {"message", "via socket"}}}});

  c.fetch_pending_notifications();
  // Three pushes in all: n-1 from the event, plus n-2 and the id-less entry from the fetch.
  ASSERT_TRUE(wait_for_both("SYSTEM_NOTIFICATION", 3));
  settle();
  const std::vector<json> expected = {
      {{"id", "n-1"}, {"title", "Seen"}, {"message", "via socket"}, {"level", "info"}},
      {{"id", "n-2"}, {"title", "Hello"}, {"message", "World"}, {"level", "warning"},
       {"action_url", "https://x.test/p"}, {"action_label", "Open"}},
      {{"title", "Ondrix"}, {"message", "no id"}, {"level", "info"}},
  };
  EXPECT_EQ(settings_page().payloads("SYSTEM_NOTIFICATION"), expected);
  EXPECT_EQ(overlay_page().payloads("SYSTEM_NOTIFICATION"), expected);
  // shown[0] is n-1 from the event, so the fetched entries sit at 1 and 2.
  const auto shown = desktop_notifications();
  ASSERT_EQ(shown.size(), 3u);
  EXPECT_EQ(shown[1].identifier, "ondrix-n-2");
  EXPECT_EQ(shown[1].title, "Hello");
  EXPECT_EQ(shown[2].title, "Ondrix");

  // The next poll brings only the one without an id again.
  c.fetch_pending_notifications();
  // A fourth push: only the id-less entry comes again.
  ASSERT_TRUE(wait_for_both("SYSTEM_NOTIFICATION", 4));
  EXPECT_EQ(settings_page().payloads("SYSTEM_NOTIFICATION").back()["message"], "no id");
  EXPECT_EQ(desktop_notifications().size(), 4u);
  // The fetch itself never acknowledges.
  EXPECT_TRUE(peer().acknowledged().empty());
  // It asked with the session token.
  const auto gets = peer().requests("/v1/notifications");
  // One GET for each call to fetch_pending_notifications.
  ASSERT_EQ(gets.size(), gets_before + 2);
  EXPECT_EQ(gets.back()["headers"]["Accept"], "application/json");
  // The bearer is the cached entitlement JWT, the same token the test reads back from the client.
  EXPECT_EQ(gets.back()["headers"]["Authorization"], "Bearer " + c.entitlements_client.get_entitlement_jwt_cached());
}

TEST_F(AppControllerAccount, BeforeOnboardingAFetchedNotificationIsPushedAndNeverShownLater) {
  start_signed_in(/*onboarded=*/false);
  // A single pending notification, n-7.
  ASSERT_TRUE(peer().set_notifications(json::array({{{"id", "n-7"}, {"message", "m"}}})));
  auto& c = controller();
  c.fetch_pending_notifications();
  ASSERT_TRUE(wait_for_both("SYSTEM_NOTIFICATION", 1));
  // Onboarding is now completed, but n-7's id was used up by the first pass, so the second fetch
  // neither pushes it again nor shows it on the desktop.
  c.settings_store.set("onboarding.completed", true);
  c.fetch_pending_notifications();
  settle();
  EXPECT_EQ(settings_page().payloads("SYSTEM_NOTIFICATION").size(), 1u);
  EXPECT_TRUE(desktop_notifications().empty());
}

TEST_F(AppControllerAccount, ARejectedTokenIsRenewedOnceForTheFetch) {
  start_signed_in();
  auto& c = controller();
  // Kept so the two GETs below can be told apart by their Authorization header.
  const std::string first_token = c.entitlements_client.get_entitlement_jwt_cached();
  // The peer's refresh count before the fetch; exactly one more is expected.
  const auto refreshes = peer().stats()["refreshes"].get<int>();
  const auto gets_before = peer().requests("/v1/notifications").size();

  // Refused once: a fresh token, stored, and the same GET again.
  ASSERT_TRUE(peer().script("GET", "/v1/notifications",
                            json::array({{{"status", 401}, {"body", "{}"}},
                                         {{"status", 200}, {"body", R"([{"id":"n-8","message":"after refresh"}])"}}})));
  c.fetch_pending_notifications();
  ASSERT_TRUE(wait_for_both("SYSTEM_NOTIFICATION", 1));
  const auto gets = peer().requests("/v1/notifications");
  // Two GETs: the refused one and the retry.
  ASSERT_EQ(gets.size(), gets_before + 2);
  EXPECT_EQ(peer().stats()["refreshes"], refreshes + 1);
  const std::string second_token = c.entitlements_client.get_entitlement_jwt_cached();
  EXPECT_NE(second_token, first_token);
  // The refused GET carried the old token and the retry carried the new one.
  EXPECT_EQ(gets[gets_before]["headers"]["Authorization"], "Bearer " + first_token);
  EXPECT_EQ(gets[gets_before + 1]["headers"]["Authorization"], "Bearer " + second_token);

  // A refresh that fails gives no second request.
  ASSERT_TRUE(peer().script("POST", "/v1/auth/session/refresh", {{"status", 500}, {"body", "{}"}}));
  // The refresh answers 500 and the GET answers 401.
  ASSERT_TRUE(peer().script("GET", "/v1/notifications", {{"status", 401}, {"body", "{}"}}));
  c.fetch_pending_notifications();
  // Counted right after the call, with no wait: gets_before + 3 means this call made only the
  // refused GET and no retry.
  EXPECT_EQ(peer().requests("/v1/notifications").size(), gets_before + 3);
}

TEST_F(AppControllerAccount, AMemberOfTheWrongTypeEndsThePassWithAParseError) {
  start_signed_in();
  // b's title is a number, so b is the entry that fails to parse.
  ASSERT_TRUE(peer().set_notifications(json::array({
      {{"id", "a"}, {"message", "first"}},
      {{"id", "b"}, {"message", "second"}, {"title", 5}},
      {{"id", "c"}, {"message", "third"}},
  })));
  auto& c = controller();
  ondrix::test::CapturedOutput captured;
  c.fetch_pending_notifications();
  const std::string log = captured.stop();
  EXPECT_THAT(log, HasSubstr("[AppController] fetch_pending_notifications parse error: "));
  settle();
  settle();
  // Only a was shown: the pass handled a, stopped at b, and never reached c.
  ASSERT_EQ(desktop_notifications().size(), 1u);
  EXPECT_EQ(desktop_notifications()[0].identifier, "ondrix-a");
  EXPECT_EQ(settings_page().payloads("SYSTEM_NOTIFICATION").size(), 1u);
  // What the pass handled stays delivered; the rest comes with the next one.
  EXPECT_FALSE(c.should_deliver_notification("a"));
  EXPECT_TRUE(c.should_deliver_notification("c"));
}

TEST_F(AppControllerAccount, FailedOrOddAnswersOfTheListAreIgnoredQuietly) {
  start_signed_in();
  auto& c = controller();
  // A 500 carrying a valid list, an empty body, an object where a list is expected, and a
  // connection dropped before any headers.
  const json answers[] = {
      {{"status", 500}, {"body", R"([{"id":"x","message":"m"}])"}},
      {{"status", 200}, {"body", ""}},
      {{"status", 200}, {"body", R"({"id":"x","message":"m"})"}},
      {{"drop", "before_headers"}},
  };
  // Each answer is scripted just before its own fetch, so every call meets a different failure.
  for (const auto& answer : answers) {
    ASSERT_TRUE(peer().script("GET", "/v1/notifications", answer));
    c.fetch_pending_notifications();
  }
  settle();
  settle();
  EXPECT_TRUE(settings_page().payloads("SYSTEM_NOTIFICATION").empty());
  EXPECT_TRUE(desktop_notifications().empty());
  // x appeared in two bodies but was never delivered, so its id is still free.
  EXPECT_TRUE(c.should_deliver_notification("x"));
}

TEST_F(AppControllerAccount, AcknowledgementFromThePageReachesTheServiceWithTheIdAsOneSegment) {
  // The second id holds a slash, a space and a question mark, all of which have a meaning in a URL
  // path.
  ASSERT_TRUE(peer().set_notifications(json::array({{{"id", "n-1"}, {"message", "m"}},
                                                    {{"id", "a/b c?"}, {"message", "odd id"}}})));
  start_signed_in();
  const auto page = settings_page();
  // Two real ids, an empty id, and no id at all; only the two real ones should reach the service.
  for (const json& payload : {json{{"id", "n-1"}}, json{{"id", "a/b c?"}}, json{{"id", ""}}, json::object()}) {
    page.send({{"type", "ACK_NOTIFICATION"}, {"payload", payload}});
  }
  // Stopping cancels requests still in flight: both have been answered first.
  ASSERT_TRUE(run_until([&] { return peer().acknowledged().size() >= 2; }));
  stop_controller();
  // After stop the page's acknowledgements go nowhere.
  page.send({{"type", "ACK_NOTIFICATION"}, {"payload", {{"id", "late"}}}});

  // Picks out the POSTs whose raw path ends in /ack.
  std::vector<json> acks;
  for (const auto& request : peer().requests()) {
    if (request["method"] == "POST" && request["raw_path"].get<std::string>().ends_with("/ack")) acks.push_back(request);
  }
  // Two in all: the empty and the missing id send nothing, and neither does the acknowledgement
  // sent after the stop.
  ASSERT_EQ(acks.size(), 2u);
  std::set<std::string> raw_paths;
  for (const auto& ack : acks) {
    raw_paths.insert(ack["raw_path"].get<std::string>());
    EXPECT_EQ(ack["body"], "{}");
    EXPECT_EQ(ack["headers"]["Accept"], "application/json");
    // Each acknowledgement carries a bearer token.
    EXPECT_THAT(ack["headers"]["Authorization"].get<std::string>(), testing::StartsWith("Bearer ey"));
  }
  // Percent-encoding turns the slash, space and question mark into %2F, %20 and %3F, so the whole
  // id stays one path segment.
  EXPECT_EQ(raw_paths, (std::set<std::string>{"/v1/notifications/n-1/ack", "/v1/notifications/a%2Fb%20c%3F/ack"}));
  // The peer reads the ids back in their plain form.
  const auto acknowledged = peer().acknowledged();
  EXPECT_EQ(std::set<std::string>(acknowledged.begin(), acknowledged.end()),
            (std::set<std::string>{"n-1", "a/b c?"}));
}

TEST_F(AppControllerAccount, NotificationPermissionIsAskedAfterOnboardingAndItsAnswerLogged) {
  // A single center is reused and reset for each case, so every case sees only its own requests.
  auto& center = desk().notifications();
  struct Case {
    bool onboarded;
    std::optional<bool> granted;
    std::string error;
    const char* expected_line;  // null: no line
  };
  // Granted, denied, failed with an error, and not onboarded (where nothing is asked).
  const Case cases[] = {
      {true, true, "", nullptr},
      {true, false, "", "[AppController] Notification permission denied by user"},
      {true, std::nullopt, "Notifications are not allowed for this application",
       "[AppController] Notification permission error: Notifications are not allowed for this application"},
      {false, true, "", nullptr},
  };
  for (const auto& t : cases) {
    // Failures are labelled with the line the case expects.
    SCOPED_TRACE(t.expected_line ? t.expected_line : "no line");
    center.reset();
    // A nullopt answer sets no answer at all; that case supplies an error instead.
    if (t.granted) center.set_authorization_answer(*t.granted);
    if (!t.error.empty()) center.set_authorization_error(t.error);
    write_signed_in_settings(t.onboarded);
    // New settings and a new controller for each case, so the onboarding flag is read afresh at
    // start.
    make_controller();
    ondrix::test::CapturedOutput captured;
    start();
    // Flushing the platform queue lets the permission answer be handled before the capture stops.
    ASSERT_TRUE(flush_platform_queue());
    const std::string log = captured.stop();
    const auto requests = center.authorization_requests();
    if (!t.onboarded) {
      EXPECT_TRUE(requests.empty());
    } else {
      ASSERT_EQ(requests.size(), 1u);
      // Alert and sound are asked for, but not a badge.
      EXPECT_TRUE(requests[0].alert);
      EXPECT_TRUE(requests[0].sound);
      EXPECT_FALSE(requests[0].badge);
    }
    // Each of the two log lines must be absent unless it is the very line this case expects.
    for (const char* line : {"Notification permission denied", "Notification permission error"}) {
      if (t.expected_line == nullptr || std::string(t.expected_line).find(line) == std::string::npos) {
        EXPECT_THAT(log, testing::Not(HasSubstr(line)));
      }
    }
    if (t.expected_line) {
      EXPECT_THAT(log, HasSubstr(t.expected_line));
    }
    stop_controller();
    // The controller is dropped, so the next case's make_controller builds a new one.
    controller_.reset();
  }
}

TEST_F(AppControllerAccount, AFailedDesktopDeliveryIsLoggedAndThePushHappensAnyway) {
  start_signed_in();
  auto& c = controller();
  // From here on, every desktop delivery fails with this error.
  desk().notifications().set_delivery_error("The notification center is unavailable");
  ondrix::test::CapturedOutput captured;
  c.show_native_notification("T", "M", "info", "n-1");
  c.show_native_notification("T", "", "info", "n-2");  // nothing without a message
  ASSERT_TRUE(flush_platform_queue());
  const std::string log = captured.stop();
  EXPECT_THAT(log, HasSubstr("[AppController] Failed to deliver notification: The notification center is unavailable"));
  // The first and last positions match, so the failure line appears once: the call with an empty
  // message made no delivery attempt.
  EXPECT_EQ(log.find("Failed to deliver notification"), log.rfind("Failed to deliver notification"));

  // The event is still pushed to the views even though its desktop delivery failed.
  handle_event("NOTIFICATION_CREATED", {{"id", "n-3"}, {"message", "pushed"}});
  EXPECT_EQ(settings_page().payloads("SYSTEM_NOTIFICATION").size(), 1u);
  // Failed deliveries leave the recorded list of desktop notifications empty.
  EXPECT_TRUE(desktop_notifications().empty());
}

}  // namespace
