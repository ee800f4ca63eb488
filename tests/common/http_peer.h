#pragma once
// The scripted HTTP stand-in (tests/peers/http_peer.py), started on a free
// port for the lifetime of the object. It records every request and plays
// the answers scripted for each route (see peer_commands.h for answers and
// records); unscripted routes answer 404 "not found".

#include <string>

#include "common/peer_commands.h"

namespace ondrix::test {

class HttpPeer : public HttpStandIn {
 public:
  HttpPeer();

  // "http://127.0.0.1:<port>"
  std::string base_url() const;
  // base_url() + path
  std::string url(const std::string& path) const;
};

}  // namespace ondrix::test
