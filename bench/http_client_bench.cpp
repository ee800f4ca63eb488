// Small blocking GETs against the loopback HTTP stand-in: over the shared
// session's kept-alive connections, with a new connection for every request
// ("Connection: close"), and with a fresh session (thread and pool) for
// every request. Reported: requests per second and median latency.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <iostream>
#include <vector>

#include "common/http_peer.h"
#include "support/http_client.h"

namespace {

ondrix::test::HttpPeer& peer() {
  static ondrix::test::HttpPeer instance;
  return instance;
}

enum class Connection { kept_alive, closed_each_time, fresh_session_each_time };

void run(benchmark::State& state, Connection mode) {
  auto& stand_in = peer();
  // The route is scripted to answer "ok"; a failure to start or to script it skips the benchmark.
  if (!stand_in.ok() || !stand_in.script("GET", "/small", {{"body", "ok"}})) {
    state.SkipWithError("the HTTP stand-in did not start");
    return;
  }
  // Each run begins with a cleanup, as the fresh-session mode also does before every request.
  zunt::mac::HttpClient::cleanup();
  zunt::mac::HttpClient client;
  zunt::mac::HttpClient::Headers headers;
  // "Connection: close" asks the server to close after each response, so every request needs a new
  // connection.
  if (mode == Connection::closed_each_time) headers["Connection"] = "close";
  const std::string url = stand_in.url("/small");

  std::vector<double> latencies_us;
  for (auto _ : state) {
    // This cleanup runs before the clock starts, so the median latency leaves it out, while
    // requests_per_s, taken over the whole loop time, includes it.
    if (mode == Connection::fresh_session_each_time) zunt::mac::HttpClient::cleanup();
    auto started = std::chrono::steady_clock::now();
    auto response = client.get(url, headers);
    latencies_us.push_back(
        std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - started).count());
    // The failing request's latency has already been recorded when the loop stops.
    if (response.status_code != 200) {
      state.SkipWithError(("request failed: " + response.error).c_str());
      break;
    }
  }
  if (latencies_us.empty()) return;
  // nth_element puts the median at index n/2 without a full sort; with 5 latencies that is the
  // third smallest.
  std::nth_element(latencies_us.begin(), latencies_us.begin() + latencies_us.size() / 2, latencies_us.end());
  state.counters["median_us"] = latencies_us[latencies_us.size() / 2];
  // kIsRate divides the request count by the benchmark's elapsed time, real time here, giving
  // requests per second.
  state.counters["requests_per_s"] =
      benchmark::Counter(static_cast<double>(latencies_us.size()), benchmark::Counter::kIsRate);
  // Cleaned up again so the next benchmark does not start on this run's shared session.
  zunt::mac::HttpClient::cleanup();
}

void BM_HttpGet_SharedSession(benchmark::State& state) { run(state, Connection::kept_alive); }
void BM_HttpGet_NewConnectionEachRequest(benchmark::State& state) { run(state, Connection::closed_each_time); }
void BM_HttpGet_FreshSessionEachRequest(benchmark::State& state) { run(state, Connection::fresh_session_each_time); }

// Real time, since the requests wait on sockets rather than spending CPU; each benchmark runs for
// at least two seconds.
BENCHMARK(BM_HttpGet_SharedSession)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_HttpGet_NewConnectionEachRequest)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_HttpGet_FreshSessionEachRequest)->UseRealTime()->MinTime(2.0);

}  // namespace
