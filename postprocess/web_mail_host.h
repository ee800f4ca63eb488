#pragma once
// Whether a page host belongs to a web-mail front end. Hosts are expected
// folded to lower case.

#include <string>

namespace zunt::category_detail {

// One of the known web-mail hosts, exactly.
bool is_known_web_mail_host(const std::string& host);

// A host that serves web mail by its shape or by its provider: "mail.",
// "webmail." or "owa." in front of a further domain, any host of a provider
// that serves mail everywhere, or a mail host of a portal. Never a host of
// the social, chat and document services that also have "mail." hosts.
bool is_web_mail_host_family(const std::string& host);

// The host is `domain` or one of its subdomains.
bool host_equals_or_subdomain(const std::string& host, const std::string& domain);

}  // namespace zunt::category_detail
