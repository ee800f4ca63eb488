/*
 * Decides whether a browser host belongs to web mail. is_known_web_mail_host takes only exact
 * entries of a fixed list. is_web_mail_host_family applies rules in order: excluded services
 * first, then "mail.", "webmail." or "owa." in front of any domain, then providers mailing on
 * every host, Zoho-style "mail." labels and portal labels. Hosts are compared byte for byte, with
 * no case folding.
 */
#include "postprocess/web_mail_host.h"

#include <array>
#include <string_view>

namespace zunt::category_detail {
namespace {

// The declared size must equal the number of entries. A larger size pads the array with empty
// views, which would make an empty host count as known.
constexpr std::array<std::string_view, 27> kWebMailHosts = {
    "mail.google.com",
    "outlook.live.com", "outlook.office.com", "outlook.office365.com", "outlook.office365.us", "partner.outlook.cn",
    "mail.proton.me", "mail.protonmail.com", "mail.protonmail.ch",
    "mail.yahoo.com",
    "mail.aol.com",
    "mail.icloud.com",
    "mail.zoho.com", "mail.zoho.eu", "mail.zoho.in",
    "app.fastmail.com",
    "app.hey.com",
    "navigator.gmx.net", "mail.gmx.com",
    "mail.yandex.com", "mail.yandex.ru",
    "mail.qq.com",
    "mail.163.com", "mail.126.com",
    "app.tuta.com", "mail.tutanota.com",
    "mail.ionos.com",
};

// Services with "mail." hosts of their own that are not web mail.
constexpr std::array<std::string_view, 13> kNonMailDomains = {
    "facebook.com", "instagram.com", "linkedin.com", "reddit.com", "discord.com", "slack.com", "messenger.com",
    "x.com", "twitter.com", "docs.google.com", "notion.so", "notion.site", "teams.microsoft.com",
};

// Providers whose every host serves web mail.
constexpr std::array<std::string_view, 11> kMailEverywhereDomains = {
    "outlook.live.com", "outlook.office.com", "outlook.office365.com", "outlook.office365.us", "outlook.cn",
    "proton.me", "protonmail.com",
    "fastmail.com",
    "hey.com",
    "tuta.com", "tutanota.com",
};

// Providers with web mail on their "mail." hosts only.
constexpr std::array<std::string_view, 3> kMailHostDomains = {"zoho.com", "zoho.eu", "zoho.in"};

// Portals with web mail on their "mail." and "webmail." hosts.
constexpr std::array<std::string_view, 7> kPortalDomains = {
    "yandex.com", "yandex.ru", "gmx.net", "gmx.com", "qq.com", "163.com", "126.com",
};

template <std::size_t N>
bool below_any(const std::string& host, const std::array<std::string_view, N>& domains) {
  for (auto domain : domains) {
    // Hosts and domains match by suffix on a label boundary, so one listed domain also covers all
    // of its subdomains.
    if (host_equals_or_subdomain(host, std::string(domain))) return true;
  }
  return false;
}

// `prefix` followed by at least one byte, then another "." later on.
bool prefix_before_domain(const std::string& host, std::string_view prefix) {
  // "mail.com" fails because no '.' follows the prefix, while "mail.example.com" passes.
  return host.size() > prefix.size() && host.starts_with(prefix) &&
         host.find('.', prefix.size()) != std::string::npos;
}

bool has_mail_label(const std::string& host) {
  // This matches a "mail" label at the front or deeper in the host, as in "eu.mail.zoho.com".
  return host.starts_with("mail.") || host.find(".mail.") != std::string::npos;
}

bool has_webmail_label(const std::string& host) {
  return host.starts_with("webmail.") || host.find(".webmail.") != std::string::npos;
}

}  // namespace

bool host_equals_or_subdomain(const std::string& host, const std::string& domain) {
  if (host == domain) return true;
  // The dot check keeps "notx.com" from counting as below "x.com". It has 8 bytes, ends with
  // "x.com", but host[2] is 't', not '.'.
  return host.size() > domain.size() && host.ends_with(domain) && host[host.size() - domain.size() - 1] == '.';
}

// This is an exact match only. Subdomains of the listed hosts are handled by the family rules.
bool is_known_web_mail_host(const std::string& host) {
  for (auto known : kWebMailHosts) {
    if (host == known) return true;
  }
  return false;
}

bool is_web_mail_host_family(const std::string& host) {
  // The exclusions run first so they beat the prefix rule: "mail.slack.com" is false even though
  // it starts with "mail.".
  if (host.empty() || below_any(host, kNonMailDomains)) return false;
  if (prefix_before_domain(host, "mail.") || prefix_before_domain(host, "webmail.") ||
      prefix_before_domain(host, "owa.")) {
    return true;
  }
  if (below_any(host, kMailEverywhereDomains)) return true;
  // Here the bare domain "zoho.com" is false, and only hosts carrying a "mail" label count.
  if (below_any(host, kMailHostDomains)) return has_mail_label(host);
  if (below_any(host, kPortalDomains)) return has_mail_label(host) || has_webmail_label(host);
  return false;
}

}  // namespace zunt::category_detail
