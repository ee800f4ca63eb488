/*
 * Sorts the focused application into a category: email, chat, code, notes, social, document or
 * default. detect_app_category folds the executable name, window title and page host to lower case
 * once, then tries a fixed list of rules in order. Each rule is a predicate over those folded
 * facts, built from exact name matches and substring matches on the title and host. The first rule
 * that holds gives the category and, if asked for, the rule's label as the reason.
 */
#include "postprocess/app_category.h"

#include <array>
#include <initializer_list>
#include <string_view>

#include "desktop/exe_name_normalization.h"
#include "postprocess/browser_names.h"
#include "postprocess/email_text_signals.h"
#include "postprocess/web_mail_host.h"

namespace zunt {
namespace {

using category_detail::is_browser_name;
using category_detail::is_known_web_mail_host;
using category_detail::is_web_mail_host_family;
using category_detail::looks_like_email_text;
using mac::vtt_detail::to_lower_ascii_copy;

using Words = std::initializer_list<std::string_view>;

// What the rules read: the three context fields with their letters folded.
struct Facts {
  // Compared whole against each name, never as a substring, so "code.exe" does not match
  // "vscode.exe".
  std::string exe;
  std::string title;
  std::string host;
  // May be null and is not case-folded; only email_browser_text reads it, and it checks for null
  // first.
  const std::string* text;
};

bool name_is(const Facts& facts, Words names) {
  // An empty executable name matches no list.
  if (facts.exe.empty()) return false;
  for (auto name : names) {
    if (facts.exe == name) return true;
  }
  return false;
}

// Substring match, so the word may sit anywhere in the title: "word" also matches a title such as
// "wordpad - notes".
bool title_has(const Facts& facts, Words words) {
  for (auto word : words) {
    if (facts.title.find(word) != std::string::npos) return true;
  }
  return false;
}

// A fragment matches anywhere in the host, also inside a longer label.
bool host_has(const Facts& facts, Words fragments) {
  // With no host, every host rule fails, so those rules fall through to the executable and title
  // rules after them.
  if (facts.host.empty()) return false;
  for (auto fragment : fragments) {
    if (facts.host.find(fragment) != std::string::npos) return true;
  }
  return false;
}

// An exact known web-mail host wins before any other signal, even a chat-like title.
bool email_host_exact(const Facts& f) { return !f.host.empty() && is_known_web_mail_host(f.host); }

bool email_host_family(const Facts& f) { return is_web_mail_host_family(f.host); }

// The title fragment "mail -" catches window titles of the form "Mail - <account>" in any mail
// client.
bool email_exe_or_title(const Facts& f) {
  return name_is(f, {"outlook.exe", "mail.exe", "mail.app", "thunderbird.exe", "mail", "com.apple.mail",
                     "com.microsoft.outlook"}) ||
         title_has(f, {"gmail", "outlook", "yahoo mail", "protonmail", "mail -", "apple mail"});
}

// Only a browser whose page host is unknown: a known host has decided above.
bool email_browser_text(const Facts& f) {
  // Runs only when no host is known, because the host rules above have already had their chance.
  // For example, a browser tab with an empty host whose text looks like a mail draft becomes email
  // here, before any chat or code rule is tried.
  if (f.text == nullptr || !f.host.empty() || !is_browser_name(f.exe)) return false;
  return looks_like_email_text(*f.text, f.title);
}

// Host fragments match by substring, so a fragment also matches any longer host that contains it.
bool chat_host(const Facts& f) {
  return host_has(f, {"app.slack.com", "discord.com", "web.whatsapp.com", "web.telegram.org", "messenger.com",
                      "teams.microsoft.com", "chatgpt.com"});
}

bool chat_exe_or_title(const Facts& f) {
  return name_is(f, {"slack.exe", "teams.exe", "telegram.exe", "whatsapp.exe", "discord.exe", "slack", "discord",
                     "teams", "telegram", "whatsapp", "com.tinyspeck.slackmacgap", "com.hnc.discord",
                     "com.microsoft.teams", "ru.keepcoder.telegram", "net.whatsapp.whatsapp"}) ||
         title_has(f, {"slack", "discord", "teams", "telegram", "whatsapp", "messenger"});
}

// Tried before the notes rules, so "notepad++.exe", or a title holding "notepad++", is code even
// though the notes title list contains "notepad".
bool code_exe_or_title(const Facts& f) {
  return name_is(f, {"devenv.exe", "idea64.exe", "code.exe", "notepad++.exe", "pycharm64.exe", "sublime_text.exe",
                     "clion64.exe", "webstorm64.exe", "rider64.exe", "windowsterminal.exe", "cmd.exe",
                     "powershell.exe", "pwsh.exe", "wt.exe", "mintty.exe", "cursor.exe", "windsurf.exe", "zed.exe",
                     "code", "cursor", "windsurf", "zed", "terminal", "iterm2", "com.apple.terminal",
                     "com.googlecode.iterm2", "com.microsoft.vscode", "com.sublimetext.4",
                     "com.todesktop.230313mzl4w4u92"}) ||
         title_has(f, {"visual studio code", "visual studio 20", "notepad++", "sublime text", "intellij", "pycharm",
                       "webstorm", "clion", "rider", "terminal", "powershell", "command prompt", "vim", "neovim",
                       "emacs"});
}

// iCloud serves notes among much else: only a notes window counts.
bool notes_host(const Facts& f) {
  // An iCloud host alone is not enough; the window title must also mention "notes".
  return host_has(f, {"notion.so", "notion.site", "keep.google.com", "evernote.com", "app.standardnotes.com"}) ||
         (host_has(f, {"icloud.com"}) && title_has(f, {"notes"}));
}

bool notes_exe_or_title(const Facts& f) {
  return name_is(f, {"notion.exe", "notepad.exe", "obsidian.exe", "notes.exe", "notes.app", "notes", "notion",
                     "obsidian", "bear", "joplin", "logseq", "onenote.exe", "onenoteim.exe", "bear.exe",
                     "typora.exe", "logseq.exe", "joplin.exe", "com.apple.notes", "notion.id", "md.obsidian",
                     "net.shinyfrog.bear"}) ||
         title_has(f, {"notepad", "notion -", "notion.so", "obsidian", "onenote", "one note", "apple notes",
                       "bear -", "typora", "logseq", "joplin", "evernote", "standard notes"});
}

bool social_host(const Facts& f) {
  return host_has(f, {"x.com", "twitter.com", "linkedin.com", "reddit.com", "facebook.com", "instagram.com",
                      "threads.net", "bsky.app", "bsky.social", "mastodon"});
}

// "/ x" matches titles ending in "/ X" once folded, which "x" alone would over-match.
bool social_title(const Facts& f) {
  return title_has(f, {"twitter", "/ x", "x.com", "linkedin", "reddit", "facebook", "instagram", "mastodon",
                       "threads", "bluesky", "bsky"});
}

bool document_host(const Facts& f) {
  return host_has(f, {"docs.google.com", "officeapps.live.com", "onedrive.live.com"});
}

// Last before the default, so a generic title word like "document" only decides when nothing more
// specific did.
bool document_exe_or_title(const Facts& f) {
  return name_is(f, {"winword.exe", "excel.exe", "powerpnt.exe", "word", "excel", "powerpoint", "pages", "numbers",
                     "keynote", "com.microsoft.word", "com.microsoft.excel", "com.microsoft.powerpoint",
                     "com.apple.iwork.pages", "com.apple.iwork.numbers", "com.apple.iwork.keynote"}) ||
         title_has(f, {"google docs", "word", "document", "untitled -"});
}

// Closes the list, so every call finds a rule that holds.
bool always(const Facts&) { return true; }

// The reason is a fixed label for diagnostics; the category is the string returned to the caller.
struct Rule {
  const char* reason;
  const char* category;
  bool (*holds)(const Facts&);
};

// The first rule that holds decides; the order is the precedence.
constexpr std::array<Rule, 14> kDecisionList = {{
    {"host_email_exact", "email", email_host_exact},
    {"host_email_family", "email", email_host_family},
    {"exe_or_title_email", "email", email_exe_or_title},
    {"browser_text_fallback_email", "email", email_browser_text},
    {"host_chat", "chat", chat_host},
    {"exe_or_title_chat", "chat", chat_exe_or_title},
    {"exe_or_title_code", "code", code_exe_or_title},
    {"host_notes", "notes", notes_host},
    {"exe_or_title_notes", "notes", notes_exe_or_title},
    {"host_social", "social", social_host},
    {"title_social", "social", social_title},
    {"host_document", "document", document_host},
    {"exe_or_title_document", "document", document_exe_or_title},
    {"default", "default", always},
}};

}  // namespace

std::string detect_app_category(const std::string& exe_name, const std::string& window_title,
                                const std::string& url_host, const std::string* text, std::string* reason) {
  // Folding once here lets every rule compare against the lower-case lists without folding again.
  const Facts facts{to_lower_ascii_copy(exe_name), to_lower_ascii_copy(window_title), to_lower_ascii_copy(url_host),
                    text};
  for (const Rule& rule : kDecisionList) {
    if (!rule.holds(facts)) continue;
    // The caller's string receives a copy of the static label; a null pointer skips this.
    if (reason != nullptr) *reason = rule.reason;
    return rule.category;
  }
  // Never reached, since the "default" rule always holds; it is there so the function returns a
  // value on every path.
  return "default";  // the last rule always holds
}

}  // namespace zunt
