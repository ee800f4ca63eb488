#include "common/http_peer.h"

namespace ondrix::test {

HttpPeer::HttpPeer() : HttpStandIn("http_peer.py", {}) {}

std::string HttpPeer::base_url() const { return "http://127.0.0.1:" + std::to_string(process_.port()); }

std::string HttpPeer::url(const std::string& path) const { return base_url() + path; }

}  // namespace ondrix::test
