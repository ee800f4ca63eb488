// What the client adds between the end of a dictation and its text in the
// application in front: from stop() on the main thread (where the hotkey's
// release calls it) to the editor handling the pasted Command+V, minus what
// the realtime recogniser itself took from receiving the final commit to
// sending the committed transcript.
//
// Real everything, as in the program: the dictation feature over loopback
// to the stand-in backend (speech token) and recogniser (the stream), the
// virtual microphone, and a virtual editor in front. Each dictation holds
// for a 400 ms tone; the recogniser answers each commit with a fixed text,
// so that its own share is small and measured apart. The session stays open
// from one dictation to the next, as it does for a user.

#include <benchmark/benchmark.h>

#include <stdlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/accounts_peer.h"
#include "common/realtime_stt_peer.h"
#include "desktop/selection_service.h"
#include "features/voice_to_text/voice_to_text_feature.h"
#include "os/main_loop.h"
#include "os/virtual/desktop.h"
#include "support/entitlements_client.h"
#include "support/http_client.h"
#include "support/keychain_store.h"
#include "support/settings_store.h"
#include "support/thread_manager.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using json = nlohmann::json;

constexpr int kDictations = 50;
constexpr auto kHold = 400ms;  // past the too-short rule (300 ms and 1600 bytes)
// Two words, which never go to the language model: its stand-in's time is
// no part of the client's, and the formatter's own work is measured apart
// (formatter_client_us).
constexpr const char* kText = "All green.";
constexpr const char* kEditorText = "Dear team, ";

double ms_between(Clock::time_point from, Clock::time_point to) {
  return std::chrono::duration<double, std::milli>(to - from).count();
}

double percentile(std::vector<double> values, double fraction) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const auto at = static_cast<std::size_t>(fraction * static_cast<double>(values.size() - 1) + 0.5);
  return values[std::min(at, values.size() - 1)];
}

// The feature's surroundings, as the application builds them, in a HOME of
// the benchmark's own.
class Surroundings {
 public:
  explicit Surroundings(const std::string& backend_url) {
    const auto user_path = home_.path / "settings.json";
    std::ofstream(user_path) << json({{"settingsVersion", 7}, {"backend", {{"url", backend_url}}}}).dump();
    settings = std::make_unique<zunt::mac::SettingsStore>(
        std::string(ONDRIX_SOURCE_DIR) + "/_shared/frontend/native/config/defaults.json", user_path.string());
    settings->load();
    entitlements = std::make_unique<zunt::mac::EntitlementsClient>(*settings, keychain, http);
  }

 private:
  // First, so that everything below finds it as its HOME (and the
  // recordings as their temporary folder).
  struct Home {
    Home() {
      std::string pattern = (std::filesystem::temp_directory_path() / "ondrix-stop-bench-XXXXXX").string();
      if (::mkdtemp(pattern.data()) != nullptr) path = pattern;
      ::setenv("HOME", path.c_str(), 1);
      ::setenv("TMPDIR", path.c_str(), 1);
    }
    ~Home() {
      std::error_code ignored;
      std::filesystem::remove_all(path, ignored);
    }
    std::filesystem::path path;
  } home_;

 public:
  zunt::mac::HttpClient http;
  zunt::mac::KeychainStore keychain{"Ondrix Stop Bench"};
  std::unique_ptr<zunt::mac::SettingsStore> settings;
  std::unique_ptr<zunt::mac::EntitlementsClient> entitlements;
  zunt::mac::SelectionService selection;
};

// The feature's messages, read on the main thread.
class Messages {
 public:
  void record(const json& message) {
    std::lock_guard<std::mutex> guard(mutex_);
    messages_.push_back(message);
  }
  bool has(const std::string& type, const std::string& state = "") const {
    std::lock_guard<std::mutex> guard(mutex_);
    return std::any_of(messages_.begin(), messages_.end(), [&](const json& m) {
      return m.value("type", "") == type && (state.empty() || m["payload"].value("state", "") == state);
    });
  }
  std::optional<json> result() const {
    std::lock_guard<std::mutex> guard(mutex_);
    for (const auto& m : messages_) {
      if (m.value("type", "") == "ACTION_COMPLETE") return m["payload"];
    }
    return std::nullopt;
  }
  void clear() {
    std::lock_guard<std::mutex> guard(mutex_);
    messages_.clear();
  }

 private:
  mutable std::mutex mutex_;
  std::vector<json> messages_;
};

// From the stand-in's records: its time from the newest commit to the
// committed transcript that answered it, in ms; nullopt when none did.
std::optional<double> recogniser_commit_ms(ondrix::test::RealtimeSttPeer& realtime) {
  const json commits = realtime.messages("commit");
  if (!commits.is_array() || commits.empty()) return std::nullopt;
  const json& commit = commits.back();
  for (const auto& sent : realtime.sent(commit.value("connection", 0))) {
    if (sent.value("kind", "") == "committed_transcript" && sent.value("time_ms", 0.0) >= commit.value("time_ms", 0.0)) {
      return sent.value("time_ms", 0.0) - commit.value("time_ms", 0.0);
    }
  }
  return std::nullopt;
}

void BM_StopToPaste(benchmark::State& state) {
  auto& loop = os::MainLoop::instance();
  auto& desk = os::Desktop::instance();
  desk.reset();
  ondrix::test::PeerOptions options;
  options.token_key = ondrix::test::random_token_key();
  ondrix::test::AccountsPeer backend(options);
  ondrix::test::RealtimeSttPeer realtime(options);
  if (!backend.ok() || !realtime.ok()) {
    state.SkipWithError("the stand-ins did not start");
    return;
  }
  ::setenv("ONDRIX_STT_REALTIME_URL", realtime.base_url().c_str(), 1);
  ::setenv("ONDRIX_SPEECH_VENDOR_API_URL", realtime.api_url().c_str(), 1);
  for (const char* variable : {"ACCOUNTS_SERVICE_URL", "STT_SERVICE_URL", "COMMANDS_SERVICE_URL", "TTS_SERVICE_URL"}) {
    ::setenv(variable, backend.base_url().c_str(), 1);
  }
  json answers = json::array();
  for (int i = 0; i < kDictations + 10; ++i) answers.push_back({{"text", kText}});
  if (!realtime.script_commits(answers)) {
    state.SkipWithError("the recogniser refused its script");
    return;
  }

  auto editor = desk.applications().launch({.name = "TextEdit", .bundle_id = "com.example.edit"});
  desk.applications().bring_to_front(editor);
  std::atomic<bool> pasted{false};
  Clock::time_point pasted_at;
  editor.on_shortcut([&](char key) {
    if (key == 'v' && !pasted.exchange(true)) pasted_at = Clock::now();
  });

  Surroundings surroundings(backend.base_url());
  surroundings.entitlements->set_entitlement_jwt(backend.token());
  Messages messages;
  auto feature = std::make_unique<zunt::mac::VoiceToTextFeature>(*surroundings.settings, *surroundings.entitlements,
                                                                 surroundings.http, surroundings.selection);
  feature->set_message_callback([&](const json& message) {
    messages.record(message);
    loop.post([] {});  // the main loop looks at its condition again
  });

  std::vector<double> stop_to_paste;
  std::vector<double> recogniser;
  std::vector<double> overhead;
  std::string failure;
  for (auto _ : state) {
    editor.focus_text_field(kEditorText, {11, 0});
    messages.clear();
    pasted = false;
    desk.microphone().play(os::virtual_desktop::MicrophoneSource::tone(440, 0.3, kHold));
    bool ok = false;
    loop.run_until([&] { ok = feature->start(); return true; }, 5s);
    if (!ok || !loop.run_until([&] { return desk.microphone().finished_playing(); }, 10s)) {
      failure = "the recording did not run";
      break;
    }
    Clock::time_point stopped;
    loop.run_until([&] { stopped = Clock::now(); ok = feature->stop(); return true; }, 5s);
    if (!ok || !loop.run_until([&] { return pasted.load() && messages.result().has_value(); }, 15s)) {
      failure = "the dictation did not paste";
      break;
    }
    const auto result = messages.result();
    const auto commit_ms = recogniser_commit_ms(realtime);
    if (result->value("reason_code", "") != "ok" || !commit_ms || editor.text() != std::string(kEditorText) + kText) {
      failure = "the dictation ended with " + result->dump() + " and \"" + editor.text() + "\"";
      break;
    }
    // The stop's last steps (the recording, the session kept) end before
    // the next dictation begins, as they do between a user's dictations.
    support::ThreadManager::instance().join_all();
    stop_to_paste.push_back(ms_between(stopped, pasted_at));
    recogniser.push_back(*commit_ms);
    overhead.push_back(stop_to_paste.back() - *commit_ms);
  }

  surroundings.http.cancel_all_requests();
  feature.reset();
  support::ThreadManager::instance().join_all();
  desk.reset();
  if (!failure.empty()) {
    state.SkipWithError(failure.c_str());
    return;
  }
  state.counters["stop_to_paste_overhead_ms_median"] = percentile(overhead, 0.5);
  state.counters["stop_to_paste_overhead_ms_p95"] = percentile(overhead, 0.95);
  state.counters["stop_to_paste_ms_median"] = percentile(stop_to_paste, 0.5);
  state.counters["stop_to_paste_recogniser_commit_ms_median"] = percentile(recogniser, 0.5);
}
BENCHMARK(BM_StopToPaste)->Iterations(kDictations)->Unit(benchmark::kMillisecond);

}  // namespace
