#include "os/main_loop.h"

#include <algorithm>
#include <exception>
#include <thread>

#include "os/system_log.h"

namespace os {

namespace {

std::thread::id main_thread_id() {
  static const std::thread::id id = std::this_thread::get_id();
  return id;
}

// Static initialisation runs on the main thread; taking the id here pins it
// there even when a worker is the first to use the loop.
[[maybe_unused]] const std::thread::id pinned_main_thread = main_thread_id();

// Far enough to mean "never", near enough that adding it to now cannot overflow.
constexpr std::chrono::milliseconds kLongest = std::chrono::hours(24 * 365 * 100);

void run_guarded(const MainLoop::Task& task) {
  // A task's failure is its own; the loop and the tasks behind it go on.
  try {
    task();
  } catch (const std::exception& error) {
    system_log("[MainLoop] A task on the main thread threw: ", escape_for_log(error.what()));
  } catch (...) {
    system_log("[MainLoop] A task on the main thread threw");
  }
}

}  // namespace

struct MainLoop::SyncCall {
  enum class State { waiting, running, done, given_up };
  // Guarded by the loop's mutex, except `fn`, which only the main thread
  // touches while running and only the caller touches once given up.
  State state = State::waiting;
  Task fn;
};

MainLoop& MainLoop::instance() {
  static MainLoop* const loop = new MainLoop;
  return *loop;
}

bool MainLoop::is_main_thread() { return std::this_thread::get_id() == main_thread_id(); }

void MainLoop::post(Task fn) {
  if (!fn) return;
  {
    std::lock_guard<std::mutex> guard(mutex_);
    posted_.push_back(std::move(fn));
  }
  wake_.notify_one();
}

void MainLoop::post_after(std::chrono::milliseconds delay, Task fn) {
  if (!fn) return;
  add_timer(Clock::now() + std::clamp(delay, std::chrono::milliseconds(0), kLongest), Clock::duration::zero(),
            std::move(fn));
}

MainLoop::TimerId MainLoop::start_timer(std::chrono::milliseconds interval, Task fn) {
  if (!fn) return 0;
  const Clock::duration period = std::clamp(interval, std::chrono::milliseconds(1), kLongest);
  return add_timer(Clock::now() + period, period, std::move(fn));
}

MainLoop::TimerId MainLoop::add_timer(Clock::time_point due, Clock::duration interval, Task fn) {
  TimerId id;
  {
    std::lock_guard<std::mutex> guard(mutex_);
    id = next_timer_id_++;
    timers_.emplace(id, Timer{due, interval, std::make_shared<Task>(std::move(fn))});
  }
  wake_.notify_one();
  return id;
}

void MainLoop::cancel_timer(TimerId id) {
  std::lock_guard<std::mutex> guard(mutex_);
  timers_.erase(id);
}

void MainLoop::run() { run_loop({}, Clock::time_point::max()); }

bool MainLoop::run_until(const std::function<bool()>& predicate, std::chrono::milliseconds timeout) {
  return run_loop(predicate, Clock::now() + std::clamp(timeout, std::chrono::milliseconds(0), kLongest));
}

void MainLoop::stop() {
  {
    std::lock_guard<std::mutex> guard(mutex_);
    if (!running_) return;
    stopping_ = true;
    release_sync_waiters_locked();
  }
  wake_.notify_one();
  sync_done_.notify_all();
}

bool MainLoop::is_running() const {
  std::lock_guard<std::mutex> guard(mutex_);
  return running_;
}

bool MainLoop::run_loop(const std::function<bool()>& predicate, Clock::time_point deadline) {
  if (!is_main_thread()) {
    system_log("[MainLoop] The loop can only run on the main thread");
    return false;
  }
  {
    std::lock_guard<std::mutex> guard(mutex_);
    if (running_) {
      system_log("[MainLoop] The loop is already running");
      return false;
    }
    running_ = true;
    stopping_ = false;
  }
  // However the run ends, nobody may be left waiting for it.
  struct RunEnd {
    MainLoop& loop;
    ~RunEnd() {
      {
        std::lock_guard<std::mutex> guard(loop.mutex_);
        loop.running_ = false;
        loop.stopping_ = false;
        loop.release_sync_waiters_locked();
      }
      loop.sync_done_.notify_all();
    }
  } run_end{*this};

  return serve(predicate, deadline);
}

bool MainLoop::serve(const std::function<bool()>& predicate, Clock::time_point deadline) {
  for (;;) {
    if (predicate && predicate()) return true;
    std::unique_lock<std::mutex> lock(mutex_);
    if (stopping_) return false;
    const auto now = Clock::now();
    if (now >= deadline) return false;
    if (Task task = take_ready_locked(now)) {
      lock.unlock();
      run_guarded(task);
      continue;
    }
    const auto wake_at = std::min(deadline, next_timer_due_locked());
    if (wake_at == Clock::time_point::max()) {
      wake_.wait(lock);
    } else {
      wake_.wait_until(lock, wake_at);
    }
  }
}

bool MainLoop::run_nested_until(const std::function<bool()>& predicate, std::chrono::milliseconds timeout) {
  if (!is_main_thread()) {
    system_log("[MainLoop] The loop can only run on the main thread");
    return false;
  }
  const auto deadline = Clock::now() + std::clamp(timeout, std::chrono::milliseconds(0), kLongest);
  if (!is_running()) return run_loop(predicate, deadline);  // only this thread could start it meanwhile
  return serve(predicate, deadline);
}

MainLoop::Task MainLoop::take_ready_locked(Clock::time_point now) {
  auto due = timers_.end();
  for (auto it = timers_.begin(); it != timers_.end(); ++it) {
    if (it->second.due <= now && (due == timers_.end() || it->second.due < due->second.due)) due = it;
  }
  if (due != timers_.end() && (posted_.empty() || prefer_timer_)) {
    prefer_timer_ = false;
    std::shared_ptr<Task> fn = due->second.fn;
    Timer& timer = due->second;
    if (timer.interval == Clock::duration::zero()) {
      timers_.erase(due);
    } else {
      // Rescheduled before it runs, so that cancelling from inside the
      // callback removes the next turn too.
      timer.due += timer.interval;
      if (timer.due <= now) timer.due = now + timer.interval;
    }
    return [fn] { (*fn)(); };
  }
  if (!posted_.empty()) {
    prefer_timer_ = true;
    Task task = std::move(posted_.front());
    posted_.pop_front();
    return task;
  }
  return {};
}

MainLoop::Clock::time_point MainLoop::next_timer_due_locked() const {
  auto next = Clock::time_point::max();
  for (const auto& [id, timer] : timers_) next = std::min(next, timer.due);
  return next;
}

bool MainLoop::run_on_main_sync(Task fn) {
  if (is_main_thread()) {
    if (fn) fn();
    return true;
  }
  auto call = std::make_shared<SyncCall>();
  call->fn = std::move(fn);
  std::unique_lock<std::mutex> lock(mutex_);
  if (!running_ || stopping_) {
    lock.unlock();
    return false;  // `call` and its work die here, never run
  }
  posted_.push_back([this, call] { run_sync_call(call); });
  waiting_sync_.push_back(call);
  wake_.notify_one();
  sync_done_.notify_all();
  sync_done_.wait(lock, [&] { return call->state == SyncCall::State::done || call->state == SyncCall::State::given_up; });
  if (call->state == SyncCall::State::done) return true;
  // Given up: the posted wrapper will find it so and skip it. The work is
  // destroyed here, by its owner, outside the lock.
  Task abandoned = std::move(call->fn);
  lock.unlock();
  return false;
}

void MainLoop::run_sync_call(const std::shared_ptr<SyncCall>& call) {
  {
    std::lock_guard<std::mutex> guard(mutex_);
    if (call->state != SyncCall::State::waiting) return;
    call->state = SyncCall::State::running;
    std::erase(waiting_sync_, call);
  }
  sync_done_.notify_all();
  // The waiter is released even when the work throws.
  struct Done {
    MainLoop& loop;
    SyncCall& call;
    ~Done() {
      {
        std::lock_guard<std::mutex> guard(loop.mutex_);
        call.state = SyncCall::State::done;
      }
      loop.sync_done_.notify_all();
    }
  } done{*this, *call};
  if (call->fn) call->fn();
}

void MainLoop::release_sync_waiters_locked() {
  for (auto& call : waiting_sync_) call->state = SyncCall::State::given_up;
  waiting_sync_.clear();
}

bool MainLoop::has_ready_work_for_testing() const {
  std::lock_guard<std::mutex> guard(mutex_);
  return !posted_.empty() || next_timer_due_locked() <= Clock::now();
}

std::size_t MainLoop::waiting_sync_calls_for_testing() const {
  std::lock_guard<std::mutex> guard(mutex_);
  return waiting_sync_.size();
}

bool MainLoop::wait_for_waiting_sync_calls_for_testing(std::size_t count, std::chrono::milliseconds timeout) {
  std::unique_lock<std::mutex> lock(mutex_);
  return sync_done_.wait_for(lock, timeout, [&] { return waiting_sync_.size() == count; });
}

}  // namespace os
