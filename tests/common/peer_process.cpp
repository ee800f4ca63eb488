#include "common/peer_process.h"

#include "common/process_wait.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <random>

extern char** environ;

namespace ondrix::test {

namespace {

using Clock = std::chrono::steady_clock;

constexpr const char* kPython = "/usr/bin/python3";

nlohmann::json failure(const std::string& error) { return {{"ok", false}, {"error", error}}; }

// The loop is needed because send may write only part of the text; MSG_NOSIGNAL makes a closed
// peer give a failed send instead of SIGPIPE.
bool send_all(int fd, const std::string& text) {
  std::size_t sent = 0;
  while (sent < text.size()) {
    ssize_t n = ::send(fd, text.data() + sent, text.size() - sent, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    sent += static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace

std::vector<std::string> PeerOptions::arguments() const {
  std::vector<std::string> args;
  // Certificate and key are sent only when a certificate is set; an empty token_key adds no
  // argument.
  if (secure()) args.insert(args.end(), {"--cert", certificate.string(), "--key", private_key.string()});
  if (!token_key.empty()) args.insert(args.end(), {"--token-key", token_key});
  return args;
}

std::string random_token_key() {
  std::random_device random;
  std::string key;
  for (int i = 0; i < 32; ++i) key += "0123456789abcdef"[random() % 16];
  return key;
}

PeerProcess::PeerProcess(const std::string& script, const std::vector<std::string>& args,
                         std::chrono::milliseconds startup_timeout) {
  int in_pair[2] = {-1, -1};
  int out_pipe[2] = {-1, -1};
  // Both ends are close-on-exec; the dup2 actions below still hand the child its stdin and stdout,
  // because dup2 clears that flag on the new descriptor.
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, in_pair) != 0 || ::pipe2(out_pipe, O_CLOEXEC) != 0) {
    ready_ = {{"error", std::string("cannot make pipes: ") + std::strerror(errno)}};
    for (int fd : {in_pair[0], in_pair[1], out_pipe[0], out_pipe[1]})
      if (fd >= 0) ::close(fd);
    return;
  }

  std::string path = std::string(ONDRIX_PEERS_DIR) + "/" + script;
  std::vector<std::string> argv_text = {kPython, "-B", path};
  argv_text.insert(argv_text.end(), args.begin(), args.end());
  auto argv = exec_argv(argv_text);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in_pair[1], STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&actions, out_pipe[1], STDOUT_FILENO);
  int rc = ::posix_spawn(&pid_, kPython, &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(in_pair[1]);
  ::close(out_pipe[1]);
  // With the child's ends closed in this process, a read on from_child_ returns end of file once
  // the child's stdout closes, instead of blocking.
  to_child_ = in_pair[0];
  from_child_ = out_pipe[0];
  if (rc != 0) {
    pid_ = -1;
    ready_ = {{"error", std::string("cannot start ") + kPython + ": " + std::strerror(rc)}};
    return;
  }

  std::string error;
  std::string line = read_line(Clock::now() + startup_timeout, error);
  if (line.empty()) {
    ready_ = {{"error", script + " did not start: " + error}};
    return;
  }
  ready_ = nlohmann::json::parse(line, nullptr, /*allow_exceptions=*/false);
  // The ready line must be an object with event "ready" and a positive port, e.g.
  // {"event":"ready","port":8443} sets port_ to 8443; a line that does not parse takes the error
  // branch.
  if (ready_.is_object() && ready_.value("event", "") == "ready" && ready_.value("port", 0) > 0) {
    port_ = ready_["port"].get<int>();
  } else {
    ready_ = {{"error", script + " said '" + line + "' instead of its ready line"}};
  }
}

PeerProcess::~PeerProcess() { stop(); }

void PeerProcess::stop() {
  if (to_child_ >= 0) ::close(to_child_);  // end of input: the service stops
  to_child_ = -1;
  // The child gets three seconds to exit after its input closes; after that it is killed with
  // SIGKILL and given up to ten more seconds to be reaped.
  if (pid_ > 0 && !reap_by(pid_, Clock::now() + std::chrono::seconds(3)).has_value()) {
    ::kill(pid_, SIGKILL);
    reap_by(pid_, Clock::now() + std::chrono::seconds(10));
  }
  pid_ = -1;
  if (from_child_ >= 0) ::close(from_child_);
  from_child_ = -1;
}

std::string PeerProcess::read_line(Clock::time_point deadline, std::string& error) {
  for (;;) {
    // Lines already in the buffer are served before polling, so one read that carries several
    // lines yields them on successive calls.
    auto end = buffered_.find('\n');
    if (end != std::string::npos) {
      std::string line = buffered_.substr(0, end);
      buffered_.erase(0, end + 1);
      return line;
    }
    pollfd p{from_child_, POLLIN, 0};
    // The poll timeout shrinks on each pass, so the whole wait stays within `deadline`; once the
    // deadline passes it is 0 and poll returns at once.
    int ready = ::poll(&p, 1, remaining_ms(deadline));
    if (ready < 0 && errno == EINTR) continue;
    if (ready == 0) {
      error = "no answer in time";
      return {};
    }
    char chunk[65536];
    ssize_t n = ::read(from_child_, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      error = "the service exited";
      return {};
    }
    buffered_.append(chunk, static_cast<std::size_t>(n));
  }
}

nlohmann::json PeerProcess::command(const std::string& name, nlohmann::json fields,
                                    std::chrono::milliseconds timeout) {
  // The mutex covers the whole command, so one caller's reply lines are never consumed by another
  // caller.
  std::lock_guard<std::mutex> guard(mutex_);
  if (!ok()) return failure("the service is not running");
  const long long id = next_id_++;
  fields["cmd"] = name;
  fields["id"] = id;
  if (!send_all(to_child_, fields.dump() + "\n")) return failure("cannot write to the service");

  const auto deadline = Clock::now() + timeout;
  for (;;) {
    std::string error;
    std::string line = read_line(deadline, error);
    if (line.empty() && !error.empty()) return failure(name + ": " + error);
    auto reply = nlohmann::json::parse(line, nullptr, /*allow_exceptions=*/false);
    // Replies to earlier commands that timed out are skipped.
    if (!reply.is_object() || reply.value("id", -1LL) != id) continue;
    // This keeps the header's promise: a missing or non-boolean "ok" becomes false, and a false
    // reply without an "error" gets "refused".
    if (!reply["ok"].is_boolean()) reply["ok"] = false;
    if (reply["ok"] == false && !reply.contains("error")) reply["error"] = "refused";
    return reply;
  }
}

}  // namespace ondrix::test
