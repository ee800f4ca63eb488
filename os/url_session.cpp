// One libcurl multi handle per session, driven by a thread the session owns.
// Callers never touch curl: they hand tasks over (resume, cancel) through a
// mutex-protected inbox and wake the thread with curl_multi_wakeup.

#include "os/url_session.h"

#include <cstdlib>

#include <openssl/crypto.h>

#include <curl/curl.h>
#include <strings.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <thread>

#include "os/serial_queue.h"

namespace os {

namespace {

using Clock = std::chrono::steady_clock;

// The error text for a task that was cancelled, or that was ended because the session stopped. It
// is also reported in place of curl's own error whenever the task's cancelled flag is set.
constexpr const char* kCancelled = "cancelled";
// The limit on redirects curl follows through CURLOPT_MAXREDIRS before it fails the transfer.
constexpr long kMaxRedirects = 16;
// The thread looks at its inbox and the clock at least this often, even
// when curl asks for nothing sooner.
constexpr int kLongestPollMs = 1000;

// curl_global_init has to run before the first curl_multi_init. call_once makes it run once per
// process, even when sessions are created on several threads at the same time.
void init_curl_once() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Compares header field names without regard to letter case, so "expect" matches "Expect".
bool same_name(const std::string& a, const std::string& b) { return ::strcasecmp(a.c_str(), b.c_str()) == 0; }

// Strips spaces, tabs, CR and LF from both ends. curl hands over header lines with their CRLF, so
// " text/html\r\n" becomes "text/html".
std::string trim(std::string text) {
  auto not_space = [](unsigned char c) { return c != ' ' && c != '\t' && c != '\r' && c != '\n'; };
  text.erase(text.begin(), std::find_if(text.begin(), text.end(), not_space));
  text.erase(std::find_if(text.rbegin(), text.rend(), not_space).base(), text.end());
  return text;
}

Clock::duration seconds(double s) {
  // Converts fractional seconds to the clock's duration, truncating; for example, 0.5 becomes 500
  // ms.
  return std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(s));
}

}  // namespace

void UrlRequest::set_header(const std::string& name, const std::string& value) {
  // Only the first field with a matching name is replaced, and it keeps its position, so the order
  // in which fields are sent stays the same. The new name's letter case is the one stored.
  for (auto& field : headers) {
    if (same_name(field.first, name)) {
      field = {name, value};
      return;
    }
  }
  headers.emplace_back(name, value);
}

namespace detail {

// Shared through shared_ptr by task handles, the engine's lists and queued delegate closures. The
// curl callbacks receive only a raw pointer, so they use shared_from_this to keep the task alive
// inside work they post.
struct UrlTaskState : std::enable_shared_from_this<UrlTaskState> {
  UrlRequest request;
  std::function<void(UrlTaskResult)> completion;  // empty: report through the delegate
  // The task does not keep the engine alive. Once the engine is gone, resume and cancel have
  // nothing to hand the task to.
  std::weak_ptr<UrlSessionEngine> engine;
  // Set by cancel() on any thread, and read without a lock on the session's thread, both in the
  // curl callbacks and in finish.
  std::atomic<bool> cancelled{false};

  // Guards resumed, completed and response, which are used both by caller threads and by the
  // session's thread.
  mutable std::mutex mutex;
  bool resumed = false;
  bool completed = false;
  UrlResponse response;

  // From here on, only the session's thread touches these.
  UrlSessionEngine* owner = nullptr;
  // Non-null only while the transfer is registered with the multi handle. finish sets it back to
  // null, so the handle is never cleaned up twice.
  CURL* easy = nullptr;
  // curl keeps a pointer to this list rather than a copy, so the list is freed only in finish,
  // after the handle has been removed.
  curl_slist* header_list = nullptr;
  // curl writes its detailed failure text here. The buffer starts zeroed, so describe can tell
  // whether curl wrote anything.
  char error_buffer[CURL_ERROR_SIZE] = {};
  // Collects the body only for tasks that have a completion handler.
  std::string data;
  Clock::duration idle_timeout{};
  // A task expires when last_activity + idle_timeout is no longer in the future.
  Clock::time_point last_activity{};
  // The last upload byte count seen. Only a change in it counts as activity.
  curl_off_t uploaded = 0;
  UrlResponse incoming_head;  // the header block being received

  // True for exactly one caller: the one that gets to report the end.
  bool mark_completed() {
    std::lock_guard<std::mutex> guard(mutex);
    if (completed) return false;
    completed = true;
    return true;
  }
};

// Owns the multi handle and the thread that drives it. Caller threads touch only the fields
// guarded by mutex_ and call curl_multi_wakeup; all curl work, active_, and each task's
// thread-only fields are handled on the session's thread.
class UrlSessionEngine {
 public:
  UrlSessionEngine(UrlSessionConfiguration configuration, std::shared_ptr<const UrlSessionDelegate> delegate,
                   SerialQueue* delegate_queue)
      : configuration_(configuration), delegate_(std::move(delegate)), delegate_queue_(delegate_queue) {
    init_curl_once();
    multi_ = curl_multi_init();
    // Zero or less leaves curl's own per-host limit in place.
    if (configuration_.max_connections_per_host > 0)
      curl_multi_setopt(multi_, CURLMOPT_MAX_HOST_CONNECTIONS, static_cast<long>(configuration_.max_connections_per_host));
    // The thread starts only once multi_ is set, because run() uses it at once.
    thread_ = std::thread([this] {
      run();
      // TLS work leaves per-thread state in OpenSSL that only this call
      // frees; without it every finished session leaks it.
      OPENSSL_thread_stop();
    });
  }

  ~UrlSessionEngine() {
    // The thread is joined before the multi handle is cleaned up, because the thread still uses
    // that handle until it returns.
    invalidate();
    curl_multi_cleanup(multi_);
  }

  void submit(const std::shared_ptr<UrlTaskState>& task) {
    {
      std::lock_guard<std::mutex> guard(mutex_);
      if (!stopping_) {
        inbox_.push_back(task);
        // Waking the thread breaks it out of curl_multi_poll, so the inbox is read without waiting
        // up to kLongestPollMs.
        curl_multi_wakeup(multi_);
        return;
      }
    }
    // Once the session is stopping, the task ends at once, as cancelled, on the calling thread.
    finish_unstarted(task);
  }

  void cancel(const std::shared_ptr<UrlTaskState>& task) {
    {
      std::lock_guard<std::mutex> guard(mutex_);
      if (!stopping_) {
        // Cancellation goes through the thread because only that thread may remove the curl
        // handle.
        cancels_.push_back(task);
        curl_multi_wakeup(multi_);
        return;
      }
    }
    finish_unstarted(task);
  }

  void invalidate() {
    {
      std::lock_guard<std::mutex> guard(mutex_);
      // run() sees this on its next turn, cancels everything still active, and returns.
      stopping_ = true;
      curl_multi_wakeup(multi_);
    }
    // The thread cannot join itself, so when invalidate runs on the session's own thread it only
    // sets the flag.
    if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
  }

  // After this the engine posts nothing more to the delegate queue.
  void detach_queue() {
    // This takes the same lock as post, so a post cannot be using the queue pointer while it is
    // cleared.
    std::lock_guard<std::mutex> guard(mutex_);
    delegate_queue_ = nullptr;
  }

 private:
  void run() {
    for (;;) {
      std::vector<std::shared_ptr<UrlTaskState>> inbox;
      std::vector<std::shared_ptr<UrlTaskState>> cancels;
      bool stopping;
      {
        std::lock_guard<std::mutex> guard(mutex_);
        // The lists are swapped out under the lock so that start and finish run without holding
        // mutex_, and callers can keep submitting in the meantime.
        inbox.swap(inbox_);
        cancels.swap(cancels_);
        stopping = stopping_;
      }
      // New tasks start before the cancels are handled. A task that is both resumed and cancelled
      // in one turn ends in start(), because its flag is already set, and its later finish reports
      // nothing.
      for (auto& task : inbox) start(task);
      for (auto& task : cancels) finish(task, kCancelled);
      if (stopping) {
        // finish erases from active_, so the loop works on a copy.
        auto remaining = active_;
        for (auto& task : remaining) finish(task, kCancelled);
        return;
      }

      int running = 0;
      curl_multi_perform(multi_, &running);
      int left = 0;
      // Reads every queued message. Each finished transfer shows up as CURLMSG_DONE.
      while (CURLMsg* message = curl_multi_info_read(multi_, &left)) {
        if (message->msg != CURLMSG_DONE) continue;
        UrlTaskState* raw = nullptr;
        // Recovers the task pointer that start() stored in CURLOPT_PRIVATE.
        curl_easy_getinfo(message->easy_handle, CURLINFO_PRIVATE, &raw);
        auto it = std::find_if(active_.begin(), active_.end(), [raw](const auto& t) { return t.get() == raw; });
        // A transfer that is no longer in active_ has already been finished, so its message is
        // skipped.
        if (it == active_.end()) continue;
        auto task = *it;
        CURLcode code = message->data.result;
        // A successful transfer is reported with an empty error.
        finish(task, code == CURLE_OK ? std::string() : describe(code, task->error_buffer));
      }

      // Sleeps until socket activity, a wakeup, or the computed wait runs out, whichever comes
      // first.
      curl_multi_poll(multi_, nullptr, 0, expire_idle_and_next_wait_ms(), nullptr);
    }
  }

  static std::string describe(CURLcode code, const char* error_buffer) {
    // Prefers curl's detailed text and falls back to the generic text for the code.
    return error_buffer[0] != '\0' ? std::string(error_buffer) : std::string(curl_easy_strerror(code));
  }

  // Ends the tasks that have been silent too long; returns how long the
  // thread may sleep in curl_multi_poll.
  int expire_idle_and_next_wait_ms() {
    const auto now = Clock::now();
    auto wait = std::chrono::milliseconds(kLongestPollMs);
    long curl_wants = -1;
    curl_multi_timeout(multi_, &curl_wants);
    // -1 means curl has no timeout pending, so the 1000 ms cap stays.
    if (curl_wants >= 0) wait = std::min(wait, std::chrono::milliseconds(curl_wants));

    auto snapshot = active_;
    for (auto& task : snapshot) {
      const auto deadline = task->last_activity + task->idle_timeout;
      if (deadline <= now) {
        finish(task, curl_easy_strerror(CURLE_OPERATION_TIMEDOUT));
        continue;
      }
      // The wait is rounded up so the thread does not wake just before a deadline and then spin
      // with zero waits. For example, 0.4 ms left becomes 1 ms.
      auto until = std::chrono::ceil<std::chrono::milliseconds>(deadline - now);
      wait = std::min(wait, until);
    }
    // The result is never negative and never more than kLongestPollMs, so it fits in an int.
    return static_cast<int>(std::max<long long>(0, wait.count()));
  }

  void start(const std::shared_ptr<UrlTaskState>& task) {
    // A task cancelled before it reached the thread ends here, without a curl handle being
    // created.
    if (task->cancelled) return finish(task, kCancelled);
    {
      std::lock_guard<std::mutex> guard(task->mutex);
      // A task that has already ended some other way is not started.
      if (task->completed) return;
    }
    const UrlRequest& request = task->request;
    CURL* easy = curl_easy_init();
    task->easy = easy;
    task->owner = this;
    const double idle = request.timeout_seconds > 0 ? request.timeout_seconds : configuration_.request_timeout_seconds;
    // The request's value wins when it is positive, then the session's; when both are zero or
    // less, 60 s is used.
    task->idle_timeout = seconds(idle > 0 ? idle : 60);
    // Idle time counts from the start, so a connection that never yields a byte still times out.
    task->last_activity = Clock::now();

    curl_easy_setopt(easy, CURLOPT_URL, request.url.c_str());
    // The raw pointer is valid while active_ holds the task, which covers the whole time the
    // handle is registered.
    curl_easy_setopt(easy, CURLOPT_PRIVATE, task.get());
    curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, task->error_buffer);
    // Keeps curl from using signals, which a program with several threads cannot direct to a
    // particular thread.
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    // The empty string makes curl offer every encoding it supports and decode the body itself.
    curl_easy_setopt(easy, CURLOPT_ACCEPT_ENCODING, "");
    curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(easy, CURLOPT_MAXREDIRS, kMaxRedirects);
    // The system trust store is OpenSSL's, which honours SSL_CERT_FILE; this
    // libcurl was built with a fixed bundle path instead, so pass it on.
    if (const char* trust = std::getenv("SSL_CERT_FILE"); trust != nullptr && *trust != '\0') {
      curl_easy_setopt(easy, CURLOPT_CAINFO, trust);
    }
    if (configuration_.resource_timeout_seconds > 0) {
      // At least 1 ms, because 0 would turn the timeout off; for example, 0.0004 s becomes 1 ms.
      curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS,
                       static_cast<long>(std::max(1.0, configuration_.resource_timeout_seconds * 1000.0)));
    }
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &UrlSessionEngine::on_body);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, task.get());
    curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &UrlSessionEngine::on_header);
    curl_easy_setopt(easy, CURLOPT_HEADERDATA, task.get());
    curl_easy_setopt(easy, CURLOPT_XFERINFOFUNCTION, &UrlSessionEngine::on_progress);
    curl_easy_setopt(easy, CURLOPT_XFERINFODATA, task.get());
    // Without this, curl never calls on_progress, so neither cancellation nor upload activity
    // would be seen there.
    curl_easy_setopt(easy, CURLOPT_NOPROGRESS, 0L);

    bool caller_set_expect = false;
    for (const auto& [name, value] : request.headers) {
      // "Name;" is how curl is told to send a field with an empty value.
      std::string line = value.empty() ? name + ";" : name + ": " + value;
      task->header_list = curl_slist_append(task->header_list, line.c_str());
      // Remembers an Expect field in any letter case, so the automatic empty one below is not
      // added.
      caller_set_expect = caller_set_expect || same_name(name, "Expect");
    }
    // The platform never waits for "100 Continue" before sending a body.
    if (!caller_set_expect) task->header_list = curl_slist_append(task->header_list, "Expect:");
    curl_easy_setopt(easy, CURLOPT_HTTPHEADER, task->header_list);

    if (request.method == "GET") {
      curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
    } else {
      // POST always sends its body, even an empty one. Other methods send a body only when it is
      // not empty; for example, PUT with a body sets these fields and then overrides the method.
      if (request.method == "POST" || !request.body.empty()) {
        // Passing the size lets the body contain NUL bytes. curl does not copy POSTFIELDS, and the
        // body lives in the task for the whole transfer.
        curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
        curl_easy_setopt(easy, CURLOPT_POSTFIELDS, request.body.data());
      }
      // CUSTOMREQUEST changes only the method word, for example DELETE, while curl otherwise keeps
      // the GET or POST behaviour chosen above.
      if (request.method != "POST") curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, request.method.c_str());
    }

    // The task goes into active_ before the handle is added, so that finish, if adding fails, both
    // releases the handle and removes the task.
    active_.push_back(task);
    CURLMcode added = curl_multi_add_handle(multi_, easy);
    if (added != CURLM_OK) finish(task, curl_multi_strerror(added));
  }

  // Ends the task once: releases its transfer and reports the outcome.
  void finish(const std::shared_ptr<UrlTaskState>& task, const std::string& error) {
    if (task->easy != nullptr) {
      // The handle must leave the multi handle before it is cleaned up.
      curl_multi_remove_handle(multi_, task->easy);
      curl_easy_cleanup(task->easy);
      task->easy = nullptr;
      curl_slist_free_all(task->header_list);
      task->header_list = nullptr;
    }
    // The task leaves active_ even when another path has already reported its end.
    active_.erase(std::remove(active_.begin(), active_.end(), task), active_.end());
    // When a cancel and curl's done message arrive for the same task, the second call releases
    // nothing and reports nothing.
    if (!task->mark_completed()) return;
    report(task, task->cancelled ? std::string(kCancelled) : error);
  }

  // For a task that never reached the thread (the session was invalidated).
  void finish_unstarted(const std::shared_ptr<UrlTaskState>& task) {
    if (!task->mark_completed()) return;
    report(task, kCancelled);
  }

  void report(const std::shared_ptr<UrlTaskState>& task, const std::string& error) {
    // A completion handler is called right away on the finishing thread: the session's thread, or
    // the caller's thread when the task ends through finish_unstarted.
    if (task->completion) {
      UrlTaskResult result;
      result.response = UrlSessionTask(task).response();
      // The body is moved out, so the task state no longer holds it after the report.
      result.data = std::move(task->data);
      result.error = error;
      task->completion(std::move(result));
      return;
    }
    // The closure keeps the delegate and the task alive until it runs on the queue.
    post([delegate = delegate_, task, error] {
      if (!delegate->did_complete) return;
      UrlSessionTask handle(task);
      delegate->did_complete(handle, error);
    });
  }

  void post(std::function<void()> work) {
    std::lock_guard<std::mutex> guard(mutex_);
    // On a session made without a delegate the queue pointer is null, so the work is dropped;
    // after detach_queue, work is dropped the same way.
    if (delegate_queue_ != nullptr) delegate_queue_->async(std::move(work));
  }

  // -- curl callbacks, on the session's thread inside curl_multi_perform --

  static size_t on_body(char* data, size_t size, size_t count, void* user) {
    auto* task = static_cast<UrlTaskState*>(user);
    // The total number of bytes in this call; returning any other count fails the transfer.
    const size_t bytes = size * count;
    // A short count makes curl abort the transfer; it is reported as cancelled.
    if (task->cancelled) return 0;
    task->last_activity = Clock::now();
    // Completion tasks collect the body. Delegate tasks post a copy of each chunk, because curl
    // reuses its buffer once this call returns.
    if (task->completion) {
      task->data.append(data, bytes);
    } else if (bytes > 0) {
      task->owner->post([delegate = task->owner->delegate_, task = task->shared_from_this(), chunk = std::string(data, bytes)] {
        // Checked again on the queue, because a cancel may arrive after the chunk was posted.
        if (task->cancelled || !delegate->did_receive_data) return;
        UrlSessionTask handle(task);
        delegate->did_receive_data(handle, chunk.data(), chunk.size());
      });
    }
    return bytes;
  }

  // curl calls this once per header line, including the status line and the empty line that ends a
  // block. A response can bring several blocks, with redirects and 1xx replies.
  static size_t on_header(char* data, size_t size, size_t count, void* user) {
    auto* task = static_cast<UrlTaskState*>(user);
    const size_t bytes = size * count;
    task->last_activity = Clock::now();
    std::string line(data, bytes);
    // A status line starts a new block. "HTTP/1.1 404 Not Found" gives atoi("404 Not Found"),
    // which is 404, and "HTTP/2 200" gives 200.
    if (line.rfind("HTTP/", 0) == 0) {
      task->incoming_head = UrlResponse{};
      auto space = line.find(' ');
      if (space != std::string::npos) task->incoming_head.status_code = std::atoi(line.c_str() + space + 1);
    } else if (trim(line).empty()) {
      // End of a header block: an interim (1xx) one is not the response.
      if (task->incoming_head.status_code >= 200) {
        std::lock_guard<std::mutex> guard(task->mutex);
        // Published under the task's mutex because response() reads it from other threads. Each
        // finished block of status 200 or more, including a redirect that curl then follows,
        // replaces what was published before.
        task->response = task->incoming_head;
      }
    } else if (auto colon = line.find(':'); colon != std::string::npos) {
      std::string name = trim(line.substr(0, colon));
      std::string value = trim(line.substr(colon + 1));
      auto& headers = task->incoming_head.headers;
      // The map's keys match case-sensitively, so a case-insensitive search finds the field. Two
      // Vary lines "a" and "b" become "a, b".
      auto it = std::find_if(headers.begin(), headers.end(), [&](const auto& h) { return same_name(h.first, name); });
      if (it == headers.end()) {
        headers.emplace(name, value);
      } else {
        it->second += ", " + value;
      }
    }
    return bytes;
  }

  // Only the upload count is used, because download activity is already recorded in on_body.
  static int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t uploaded) {
    auto* task = static_cast<UrlTaskState*>(user);
    // This callback also runs while nothing moves, so only a change in the count counts as
    // activity.
    if (uploaded != task->uploaded) {
      task->uploaded = uploaded;
      task->last_activity = Clock::now();
    }
    // Non-zero aborts the transfer at once; the end is reported as cancelled.
    return task->cancelled ? 1 : 0;
  }

  const UrlSessionConfiguration configuration_;
  const std::shared_ptr<const UrlSessionDelegate> delegate_;

  // Guards delegate_queue_, stopping_, inbox_ and cancels_, which is everything that caller
  // threads touch.
  std::mutex mutex_;
  SerialQueue* delegate_queue_;
  bool stopping_ = false;
  std::vector<std::shared_ptr<UrlTaskState>> inbox_;
  std::vector<std::shared_ptr<UrlTaskState>> cancels_;

  // Caller threads use it only through curl_multi_wakeup, which libcurl allows from any thread.
  CURLM* multi_ = nullptr;
  std::vector<std::shared_ptr<UrlTaskState>> active_;  // the session's thread only
  std::thread thread_;
};

}  // namespace detail

void UrlSessionTask::resume() {
  if (!state_) return;
  {
    std::lock_guard<std::mutex> guard(state_->mutex);
    // Only the first resume gets past here and submits the task.
    if (state_->resumed) return;
    state_->resumed = true;
  }
  // When the engine no longer exists, nothing is submitted.
  if (auto engine = state_->engine.lock()) {
    engine->submit(state_);
  }
}

void UrlSessionTask::cancel() {
  if (!state_) return;
  // The flag is set before the cancel is queued, so callbacks already running on the session's
  // thread stop the transfer even before the queued cancel is handled.
  state_->cancelled = true;
  if (auto engine = state_->engine.lock()) engine->cancel(state_);
}

// Returns a copy taken under the task's mutex.
UrlResponse UrlSessionTask::response() const {
  if (!state_) return {};
  std::lock_guard<std::mutex> guard(state_->mutex);
  return state_->response;
}

// Without a delegate there is also no queue, so tasks that report through the delegate have
// nowhere to report.
UrlSession::UrlSession(UrlSessionConfiguration configuration)
    : engine_(std::make_shared<detail::UrlSessionEngine>(configuration, nullptr, nullptr)) {}

// delegate_queue_ is declared before engine_, so it already exists when its pointer is passed to
// the engine.
UrlSession::UrlSession(UrlSessionConfiguration configuration, UrlSessionDelegate delegate)
    : delegate_queue_(std::make_unique<SerialQueue>("url-session-delegate")),
      engine_(std::make_shared<detail::UrlSessionEngine>(
          configuration, std::make_shared<const UrlSessionDelegate>(std::move(delegate)), delegate_queue_.get())) {}

// The engine is destroyed before the queue, after both have been stopped here.
UrlSession::~UrlSession() { invalidate_and_cancel(); }

UrlSessionTask UrlSession::data_task(UrlRequest request, std::function<void(UrlTaskResult)> completion) {
  auto state = std::make_shared<detail::UrlTaskState>();
  state->request = std::move(request);
  state->completion = std::move(completion);
  state->engine = engine_;
  return UrlSessionTask(std::move(state));
}

UrlSessionTask UrlSession::data_task(UrlRequest request) { return data_task(std::move(request), nullptr); }

// The lock makes concurrent calls take turns. Later calls find the thread no longer joinable and
// the queue already gone, so they change nothing.
void UrlSession::invalidate_and_cancel() {
  std::lock_guard<std::mutex> guard(invalidate_mutex_);
  // The thread is stopped before the queue is detached. Completions it posted while cancelling are
  // already queued and still run when the queue is reset.
  engine_->invalidate();
  engine_->detach_queue();
  // Runs the callbacks already queued (the completions of the cancelled
  // tasks among them), then joins the queue's thread.
  delegate_queue_.reset();
}

}  // namespace os
