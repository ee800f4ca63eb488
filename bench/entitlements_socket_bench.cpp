// How long stop_realtime_websocket takes with the program's own waits
// (5 s receive wait, 1 s and longer reconnect delays): while connected to the
// accounts stand-in, and while the worker waits for a token. Target: about
// 100 ms at most in both. Reported: median and worst stop, in milliseconds.

#include <benchmark/benchmark.h>

#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <vector>

#include "common/accounts_peer.h"
#include "support/entitlements_client.h"

namespace {

ondrix::test::AccountsPeer& peer() {
  static ondrix::test::AccountsPeer instance;
  return instance;
}

// The client keeps its token in the keychain under HOME: give it a folder
// of its own, removed afterwards.
class ScratchHome {
 public:
  ScratchHome() {
    std::string pattern = (std::filesystem::temp_directory_path() / "ondrix-bench-XXXXXX").string();
    if (::mkdtemp(pattern.data()) != nullptr) path_ = pattern;
    if (const char* home = ::getenv("HOME")) previous_ = home;
    ::setenv("HOME", path_.c_str(), 1);
  }
  ~ScratchHome() {
    ::setenv("HOME", previous_.c_str(), 1);
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
  std::string previous_;
};

enum class Phase { connected, waiting_for_token };

void run(benchmark::State& state, Phase phase) {
  auto& accounts = peer();
  if (!accounts.ok() || !accounts.reset()) {
    state.SkipWithError("the accounts stand-in did not start");
    return;
  }
  ScratchHome home;
  zunt::mac::SettingsStore settings((home.path() / "defaults.json").string(), (home.path() / "user.json").string());
  settings.load();
  settings.set("backend.accountsUrl", accounts.base_url());
  zunt::mac::KeychainStore keychain("Ondrix Bench");
  zunt::mac::HttpClient http;
  zunt::mac::EntitlementsClient client(settings, keychain, http);
  if (phase == Phase::connected) client.set_entitlement_jwt(accounts.token());

  std::vector<double> stops_ms;
  std::size_t connections = 0;
  for (auto _ : state) {
    state.PauseTiming();
    client.start_realtime_websocket([](const std::string&, const nlohmann::json&) {});
    if (phase == Phase::connected && !accounts.wait_for_sockets(++connections)) {
      state.SkipWithError("the socket did not connect");
      break;
    }
    state.ResumeTiming();
    const auto began = std::chrono::steady_clock::now();
    client.stop_realtime_websocket();
    stops_ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - began).count());
  }
  if (stops_ms.empty()) return;
  std::sort(stops_ms.begin(), stops_ms.end());
  state.counters["median_stop_ms"] = stops_ms[stops_ms.size() / 2];
  state.counters["worst_stop_ms"] = stops_ms.back();
}

void BM_RealtimeStop_WhileConnected(benchmark::State& state) { run(state, Phase::connected); }
void BM_RealtimeStop_WhileWaitingForAToken(benchmark::State& state) { run(state, Phase::waiting_for_token); }

BENCHMARK(BM_RealtimeStop_WhileConnected)->Iterations(20)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RealtimeStop_WhileWaitingForAToken)->Iterations(20)->Unit(benchmark::kMillisecond);

}  // namespace
