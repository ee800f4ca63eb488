// Warm-ups of the slow first paths (backend, accessibility, audio), once at
// start and again after a long idle spell, stepping aside as soon as the user
// becomes active or dictation starts.
//
// Every wait here is a wait on `idle_cv` that ends the moment `stop` sets
// `idle_stop`, so that quitting never waits for a warm-up or the idle loop.
// Log lines go out in one piece, as other threads write at the same time.

#include <string>

#include "app/app_controller.h"
#include "os/accessibility.h"
#include "os/audio_engine.h"
#include "os/system_log.h"
#include "os/url.h"
#include "os/url_session.h"
#include "support/thread_manager.h"

namespace zunt::mac {

namespace {

constexpr uint32_t kMicrophoneTapFrames = 512;

// Waits until `done` holds or `stop` was asked, at most `timeout`; true when
// `done` held. `done` is read under `idle_mutex`.
template <typename Predicate>
bool wait_unless_stopped(AppController& c, std::chrono::milliseconds timeout, Predicate done) {
  std::unique_lock<std::mutex> lock(c.idle_mutex);
  c.idle_cv.wait_for(lock, timeout, [&] { return done() || c.idle_stop.load(); });
  return done();
}

// One short request to the backend's health path; the answer is ignored.
void warm_up_backend_path(AppController& c) {
  const auto base = c.entitlements_client.get_backend_url();
  if (!base) return;
  const std::string url = *base + "/health";
  if (!os::url::parse(url)) return;

  os::UrlSessionConfiguration configuration;
  configuration.request_timeout_seconds = c.timings.health_request_timeout_s;
  configuration.resource_timeout_seconds = c.timings.health_request_timeout_s;
  os::UrlSession session(configuration);
  bool answered = false;  // guarded by `idle_mutex`
  os::UrlRequest request;
  request.url = url;
  auto task = session.data_task(request, [&c, &answered](const os::UrlTaskResult&) {
    {
      std::lock_guard<std::mutex> guard(c.idle_mutex);
      answered = true;
    }
    c.idle_cv.notify_all();
  });
  task.resume();
  wait_unless_stopped(c, c.timings.health_wait, [&] { return answered; });
  // Joins the session's thread: the completion, which refers to this frame,
  // has run or never will.
  session.invalidate_and_cancel();
}

// Opens the microphone input for a moment and closes it again.
void warm_up_microphone(AppController& c) {
  os::AudioEngine engine;
  const os::AudioFormat format = engine.input_format(0);
  engine.install_input_tap(0, kMicrophoneTapFrames, format, [](const os::AudioBuffer&) {});
  engine.prepare();
  if (engine.start()) {
    wait_unless_stopped(c, c.timings.microphone_warmup, [] { return false; });
    engine.remove_input_tap(0);
    engine.stop();
  } else {
    engine.remove_input_tap(0);
  }
}

}  // namespace

void AppController::mark_user_activity_for_testing() { last_user_activity_ms = now_ms(); }

void AppController::run_cold_start_warmups(const std::string& reason) {
  if (warmup_in_progress.exchange(true)) return;
  os::system_log("[Warmup] Starting (", reason, ")");
  const int64_t activity0 = last_user_activity_ms;
  // The user, dictation or shut-down take precedence over warming up.
  auto still_quiet = [&] { return last_user_activity_ms == activity0 && !recording_state_active && !idle_stop; };

  warm_up_backend_path(*this);
  bool completed = false;
  if (still_quiet()) {
    os::accessibility::is_process_trusted();  // wakes the accessibility service
    if (still_quiet()) {
      warm_up_microphone(*this);
      completed = true;
    }
  }
  warmup_in_progress = false;
  os::system_log(completed ? "[Warmup] Completed (" : "[Warmup] Aborted (", reason, ")");
}

void AppController::start_idle_warmup_thread() {
  if (idle_thread_started.exchange(true)) return;
  support::ThreadManager::instance().spawn([this] {
    int64_t last_warmup = now_ms();
    while (!idle_stop) {
      if (wait_unless_stopped(*this, timings.idle_period, [this] { return idle_stop.load(); })) return;
      const int64_t now = now_ms();
      if (now - last_user_activity_ms > timings.idle_threshold_ms && now - last_warmup > timings.idle_threshold_ms) {
        run_cold_start_warmups("idle");
        last_warmup = now_ms();
      }
    }
  });
}

}  // namespace zunt::mac
