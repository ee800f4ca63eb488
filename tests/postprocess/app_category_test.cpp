#include "postprocess/app_category.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace {

struct Case {
  const char* exe;
  const char* title;
  const char* host;
  std::optional<std::string> text;  // none: no transcript is passed
  const char* category;
  const char* reason;
};

void expect_decisions(const Case* begin, const Case* end) {
  for (const Case* c = begin; c != end; ++c) {
    std::string reason = "stale";
    const std::string* text = c->text ? &*c->text : nullptr;
    EXPECT_EQ(zunt::detect_app_category(c->exe, c->title, c->host, text, &reason), c->category)
        << c->exe << " | " << c->title << " | " << c->host << " | " << c->text.value_or("<none>");
    EXPECT_EQ(reason, c->reason) << c->exe << " | " << c->title << " | " << c->host;
  }
}

template <std::size_t N>
void expect_decisions(const Case (&cases)[N]) {
  expect_decisions(cases, cases + N);
}

TEST(AppCategory, WebMailHosts) {
  const Case cases[] = {
      {"chrome.exe", "", "MAIL.Google.com", {}, "email", "host_email_exact"},
      {"chrome.exe", "", "outlook.office365.com", {}, "email", "host_email_exact"},
      // "mail." needs a further domain after it.
      {"chrome.exe", "", "mail.example.org", {}, "email", "host_email_family"},
      {"chrome.exe", "", "mail.example", {}, "default", "default"},
      {"chrome.exe", "", "webmail.example.net", {}, "email", "host_email_family"},
      {"chrome.exe", "", "owa.company.com", {}, "email", "host_email_family"},
      // Every host of a mail-everywhere provider.
      {"chrome.exe", "", "calendar.proton.me", {}, "email", "host_email_family"},
      // Zoho: only its mail hosts; the portals also their webmail hosts.
      {"chrome.exe", "", "eu.mail.zoho.com", {}, "email", "host_email_family"},
      {"chrome.exe", "", "crm.zoho.com", {}, "default", "default"},
      {"chrome.exe", "", "a.webmail.zoho.eu", {}, "default", "default"},
      {"chrome.exe", "", "a.webmail.yandex.ru", {}, "email", "host_email_family"},
      {"chrome.exe", "", "passport.yandex.ru", {}, "default", "default"},
      // A social network's own "mail." host is no web mail; its fragment decides.
      {"chrome.exe", "", "mail.facebook.com", {}, "social", "host_social"},
  };
  expect_decisions(cases);
}

TEST(AppCategory, ApplicationsAndTitles) {
  const Case cases[] = {
      {"outlook.exe", "", "", {}, "email", "exe_or_title_email"},
      {"com.apple.Mail", "", "", {}, "email", "exe_or_title_email"},
      {"firefox.exe", "Inbox - Gmail", "", {}, "email", "exe_or_title_email"},
      {"SLACK", "", "", {}, "chat", "exe_or_title_chat"},
      {"slack.exe", "", "", {}, "chat", "exe_or_title_chat"},
      {"chrome.exe", "", "app.slack.com", {}, "chat", "host_chat"},
      {"", "Team call | Microsoft Teams", "", {}, "chat", "exe_or_title_chat"},
      // Chat comes before code.
      {"", "Slack | Terminal", "", {}, "chat", "exe_or_title_chat"},
      {"code.exe", "", "", {}, "code", "exe_or_title_code"},
      {"iterm2", "", "", {}, "code", "exe_or_title_code"},
      // Code comes before notes; a title word matches inside longer words.
      {"", "notepad++ - main.cpp", "", {}, "code", "exe_or_title_code"},
      {"", "Notepad", "", {}, "notes", "exe_or_title_notes"},
      {"", "Avimore cottage", "", {}, "code", "exe_or_title_code"},
      {"obsidian.exe", "", "", {}, "notes", "exe_or_title_notes"},
      {"chrome.exe", "", "www.notion.so", {}, "notes", "host_notes"},
      // iCloud is notes only with a notes window.
      {"safari.exe", "iCloud Notes", "www.icloud.com", {}, "notes", "host_notes"},
      {"safari.exe", "iCloud Drive", "www.icloud.com", {}, "default", "default"},
      {"chrome.exe", "", "www.linkedin.com", {}, "social", "host_social"},
      // X's short domain matches inside a longer label.
      {"chrome.exe", "", "www.dropbox.com", {}, "social", "host_social"},
      {"", "Home / X", "", {}, "social", "title_social"},
      {"chrome.exe", "", "docs.google.com", {}, "document", "host_document"},
      {"winword.exe", "", "", {}, "document", "exe_or_title_document"},
      {"", "Password Manager", "", {}, "document", "exe_or_title_document"},
      {"", "", "", {}, "default", "default"},
      {"finder.exe", "Downloads", "", std::string("Subject: hi"), "default", "default"},
  };
  expect_decisions(cases);
}

TEST(AppCategory, BrowserWithoutHostReadsTheTranscript) {
  const std::string eighteen = "one two three four five six seven eight nine ten eleven twelve thirteen fourteen "
                               "fifteen sixteen seventeen eighteen";
  const std::string seventeen = eighteen.substr(0, eighteen.rfind(' '));
  const Case cases[] = {
      {"chrome.exe", "", "", std::string("Hello\nTO: bob"), "email", "browser_text_fallback_email"},
      {"firefox", "", "", std::string("notes\r\ncc: team"), "email", "browser_text_fallback_email"},
      {"company.thebrowser.browser", "", "", std::string("write to jane@example.com soon"), "email",
       "browser_text_fallback_email"},
      // A known host means the page decided: the transcript is not read.
      {"chrome.exe", "", "example.com", std::string("Subject: hi"), "default", "default"},
      // Opera is a browser under its executable name only.
      {"opera", "", "", std::string("Subject: hi"), "default", "default"},
      // No transcript, nothing to read.
      {"chrome.exe", "Compose", "", {}, "default", "default"},
      // Addresses must have something before "@" and a "." that is not last.
      {"chrome.exe", "", "", std::string("@example.com and bob@example."), "default", "default"},
      // Greeting and sign-off under a compose title.
      {"chrome.exe", "Compose", "", std::string("hi, see you there thanks"), "email", "browser_text_fallback_email"},
      {"chrome.exe", "Compose", "", std::string("hithere see you thanks"), "default", "default"},
      // "bye" is found inside a longer word.
      {"chrome.exe", "Compose", "", std::string("Hello: lunch at noon, goodbye"), "email", "browser_text_fallback_email"},
      // Length under a compose title: 8 words do, 7 do not.
      {"chrome.exe", "Compose", "", std::string("we should meet on monday at ten o'clock"), "email",
       "browser_text_fallback_email"},
      {"chrome.exe", "Compose", "", std::string("we should meet on monday at ten"), "default", "default"},
      // Under a "new message" title it takes 18 words.
      {"chrome.exe", "New message", "", seventeen, "default", "default"},
      {"chrome.exe", "New message", "", eighteen, "email", "browser_text_fallback_email"},
      // No compose title: greeting and sign-off alone do not tell.
      {"chrome.exe", "Blank page", "", std::string("hi, see you thanks"), "default", "default"},
  };
  expect_decisions(cases);
}

TEST(AppCategory, ReasonIsOptional) {
  EXPECT_EQ(zunt::detect_app_category("slack.exe", "", "", nullptr, nullptr), "chat");
}

}  // namespace
