#pragma once
// The main thread's run loop: what the program posts to the main queue and
// where its timers fire.
//
// Work posted from any thread runs on the process's main thread, in posting
// order, while the loop runs; work posted while it does not run waits for the
// next run. The loop can be run, stopped and run again any number of times.
// A task that throws is logged under "[MainLoop]" and the loop goes on.
//
// `run_on_main_sync` never leaves a worker waiting for a main thread that has
// stopped serving: shut-down joins workers on the main thread, so a worker
// blocked on it would deadlock the process. Shut-down therefore calls `stop`
// before joining workers, also when it runs inside a task: from that moment
// no worker waits for the main thread.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

namespace os {

class MainLoop {
 public:
  using Task = std::function<void()>;
  using TimerId = std::uint64_t;  // 0 is never a timer

  // The process-wide loop. Never destroyed, so that workers still running
  // while the process exits can use it safely.
  static MainLoop& instance();

  // True on the process's main thread (recorded during static
  // initialisation, whichever thread first touches the loop).
  static bool is_main_thread();

  MainLoop(const MainLoop&) = delete;
  MainLoop& operator=(const MainLoop&) = delete;

  // Any thread. `fn` runs on the main thread after everything posted before it.
  void post(Task fn);
  // Any thread. `fn` runs on the main thread once `delay` has passed (at the
  // next turn of the loop when `delay` is not positive).
  void post_after(std::chrono::milliseconds delay, Task fn);
  // Any thread. `fn` runs on the main thread every `interval` (at least 1 ms)
  // until cancelled. Turns missed while the loop was busy or not running are
  // not made up for: the timer fires once and keeps its rhythm from then on.
  TimerId start_timer(std::chrono::milliseconds interval, Task fn);
  // Any thread. The timer never fires again, even when cancelled from inside
  // its own callback. Unknown or cancelled ids are ignored.
  void cancel_timer(TimerId id);

  // Main thread only. Runs posted work and timers until `stop`. Returns at
  // once (with a log line) when called off the main thread or while the loop
  // already runs.
  void run();
  // Main thread only. Runs the loop until `predicate` holds or `timeout` has
  // passed; `predicate` is checked on the main thread before the first task
  // and after every task and wake-up. True when it held. Also returns (with
  // the predicate's value) when `stop` is called. The loop sleeps while it has
  // nothing to do: another thread that changes what the predicate reads
  // should post (any task, even an empty-bodied one) to have it looked at.
  bool run_until(const std::function<bool()>& predicate, std::chrono::milliseconds timeout);
  // Main thread only, also from inside a task of a running loop: serves
  // posted work and timers until `predicate` holds, `timeout` passes or the
  // loop is stopped; the enclosing run then goes on. Shut-down uses it to
  // keep the main queue moving while it waits for workers that may need it.
  // Outside a run it behaves as `run_until`.
  bool run_nested_until(const std::function<bool()>& predicate, std::chrono::milliseconds timeout);
  // Any thread. Ends the current run after the task in progress; work still
  // queued stays for the next run. Releases every worker waiting in
  // `run_on_main_sync` with false. Does nothing while the loop is not running.
  void stop();
  bool is_running() const;

  // On the main thread runs `fn` inline and returns true. From any other
  // thread posts `fn` and waits until it has run (true); returns false at
  // once when the loop is not running or is stopping, and false as soon as
  // the run ends while still waiting. Once false is returned, `fn` never
  // runs: it may refer to the caller's stack.
  bool run_on_main_sync(Task fn);

  // For tests, from any thread: whether posted work or a due timer is
  // waiting to run now. Tests drain the main queue with
  // run_until(!has_ready_work_for_testing()), which also runs the work that
  // the drained work posts in turn.
  bool has_ready_work_for_testing() const;

  // For tests: workers waiting in `run_on_main_sync` whose work has not
  // started yet, and a bounded wait for that number to reach `count`.
  std::size_t waiting_sync_calls_for_testing() const;
  bool wait_for_waiting_sync_calls_for_testing(std::size_t count, std::chrono::milliseconds timeout);

 private:
  using Clock = std::chrono::steady_clock;

  struct Timer {
    Clock::time_point due;
    Clock::duration interval;  // zero for a one-shot
    std::shared_ptr<Task> fn;
  };
  struct SyncCall;

  MainLoop() = default;

  // Runs the loop on the calling (main) thread; `predicate` may be empty and
  // `deadline` may be Clock::time_point::max(). True when the predicate held.
  bool run_loop(const std::function<bool()>& predicate, Clock::time_point deadline);
  // The body of every run: serves work until the predicate holds, the
  // deadline passes or the loop is stopping.
  bool serve(const std::function<bool()>& predicate, Clock::time_point deadline);
  // With `mutex_` held: the next piece of work ready at `now`, or an empty task.
  Task take_ready_locked(Clock::time_point now);
  Clock::time_point next_timer_due_locked() const;
  TimerId add_timer(Clock::time_point due, Clock::duration interval, Task fn);
  void run_sync_call(const std::shared_ptr<SyncCall>& call);
  // With `mutex_` held: every waiting sync call gives up; its work is skipped.
  void release_sync_waiters_locked();

  mutable std::mutex mutex_;
  std::condition_variable wake_;       // the main thread's wait for work, timers or stop
  std::condition_variable sync_done_;  // workers waiting in run_on_main_sync
  std::deque<Task> posted_;
  std::map<TimerId, Timer> timers_;  // by id, so that equal due times fire in creation order
  TimerId next_timer_id_ = 1;
  bool running_ = false;
  bool stopping_ = false;
  bool prefer_timer_ = false;  // alternates posted work and due timers so that neither starves
  std::vector<std::shared_ptr<SyncCall>> waiting_sync_;  // posted, not started, not given up
};

}  // namespace os
