// The desktop control socket over real sockets in a temporary folder.

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/file_mode.h"
#include "common/temp_home.h"
#include "desktop_control_client.h"
#include "os/virtual/desktop.h"
#include "os/virtual/desktop_control_server.h"

namespace {

using nlohmann::json;
using ondrix::test::ControlClient;
using ondrix::test::TempDir;
using os::virtual_desktop::DesktopControlServer;
using testing::HasSubstr;

// Each test gets a clean desktop and a socket whose parent folder, control, does not exist yet, so
// start must create it.
class DesktopControlServerTest : public ::testing::Test {
 protected:
  void SetUp() override { os::Desktop::instance().reset(); }
  void TearDown() override { os::Desktop::instance().reset(); }

  TempDir folder_;
  std::filesystem::path socket_ = folder_.path() / "control" / "desktop.sock";
};

// A socket file nobody listens on any more, as a killed run leaves it.
void leave_stale_socket(const std::filesystem::path& path) {
  std::filesystem::create_directories(path.parent_path());
  const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  path.native().copy(address.sun_path, sizeof(address.sun_path) - 1);
  // bind creates the socket file; closing without unlink leaves it on disk with nobody listening.
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
  ::close(fd);
}

TEST_F(DesktopControlServerTest, TheSocketIsItsOwnersAloneAndGoesAwayWithTheServer) {
  DesktopControlServer server;
  std::string error;
  ASSERT_TRUE(server.start(socket_, &error)) << error;
  // The folder the server makes must be 0700 and the socket 0600, and stop must remove the socket
  // file.
  EXPECT_EQ(ondrix::test::mode_of(socket_.parent_path()), 0700u);
  EXPECT_EQ(ondrix::test::mode_of(socket_), 0600u);
  server.stop();
  EXPECT_FALSE(std::filesystem::exists(socket_));
}

TEST_F(DesktopControlServerTest, AnswersEveryLineOfAConnectionInOrder) {
  DesktopControlServer server;
  ASSERT_TRUE(server.start(socket_, nullptr));
  ControlClient client(socket_);
  ASSERT_TRUE(client.connected());
  // Blank lines are skipped; a carriage return before the newline is not
  // part of the request. The second request arrives in two pieces.
  ASSERT_TRUE(client.send("\n{\"command\": \"launch\", \"name\": \"A\", \"front\": true}\r\n{\"comm"));
  ASSERT_TRUE(client.send("and\": \"field\"}\nnot json\n{\"command\": \"pasteboard\"}\n"));
  // Four answers for the four non-blank lines, in order: launch, the launched app's empty field,
  // the not-JSON refusal, then pasteboard.
  EXPECT_EQ(json::parse(client.read_line().value_or("{}")).value("ok", false), true);
  EXPECT_EQ(json::parse(client.read_line().value_or("{}"))["text"], "");
  EXPECT_THAT(client.read_line().value_or(""), HasSubstr("not JSON"));
  EXPECT_EQ(json::parse(client.read_line().value_or("{}"))["ok"], true);
}

TEST_F(DesktopControlServerTest, ALineTooLongIsRefusedAndEndsItsConnection) {
  DesktopControlServer server;
  ASSERT_TRUE(server.start(socket_, nullptr));
  for (const bool with_newline : {false, true}) {
    SCOPED_TRACE(with_newline ? "with its newline" : "without a newline yet");
    ControlClient client(socket_);
    // The name alone is kLongestRequest bytes, so the line is over the limit with or without its
    // newline, and both must be refused.
    std::string line = "{\"command\": \"launch\", \"name\": \"" +
                       std::string(DesktopControlServer::kLongestRequest, 'x') + "\"}";
    if (with_newline) line += "\n";
    ASSERT_TRUE(client.send(line));
    EXPECT_THAT(client.read_line().value_or(""), HasSubstr("request longer than 65536 bytes"));
    EXPECT_TRUE(client.closed_by_server());
  }
  // The server itself goes on.
  ControlClient next(socket_);
  ASSERT_TRUE(next.send("{\"command\": \"pasteboard\"}\n"));
  EXPECT_THAT(next.read_line().value_or(""), HasSubstr("\"ok\":true"));
}

TEST_F(DesktopControlServerTest, AStaleSocketIsReplacedButALiveOneOrAnotherFileIsLeftAlone) {
  // A stale socket at the path must not keep first from starting.
  leave_stale_socket(socket_);
  DesktopControlServer first;
  std::string error;
  ASSERT_TRUE(first.start(socket_, &error)) << error;

  DesktopControlServer second;
  // second must refuse while first still listens, and first must go on answering.
  EXPECT_FALSE(second.start(socket_, &error));
  EXPECT_THAT(error, HasSubstr("another running program serves"));
  ControlClient client(socket_);
  ASSERT_TRUE(client.send("{\"command\": \"pasteboard\"}\n"));
  EXPECT_THAT(client.read_line().value_or(""), HasSubstr("\"ok\":true"));  // still the first's

  first.stop();
  // After first stops, a plain file at the path must be refused and left with its contents.
  ondrix::test::write_text(socket_, "not a socket");
  EXPECT_FALSE(second.start(socket_, &error));
  EXPECT_THAT(error, HasSubstr("is no socket"));
  EXPECT_EQ(ondrix::test::read_text(socket_), "not a socket");
}

TEST_F(DesktopControlServerTest, OneConnectionTooManyIsToldSoAndTheOthersAreServed) {
  DesktopControlServer server(std::chrono::minutes(10));  // the idle ones keep their places here
  ASSERT_TRUE(server.start(socket_, nullptr));
  std::vector<std::unique_ptr<ControlClient>> idle;
  // Each connection is answered before the next opens, so all are being served when the extra one
  // connects.
  for (std::size_t i = 0; i < DesktopControlServer::kMostConnections; ++i) {
    idle.push_back(std::make_unique<ControlClient>(socket_));
    // Answered: its connection is being served.
    ASSERT_TRUE(idle.back()->send("{\"command\": \"pasteboard\"}\n"));
    ASSERT_TRUE(idle.back()->read_line());
  }
  ControlClient refused(socket_);
  EXPECT_THAT(refused.read_line().value_or(""), HasSubstr("too many connections"));
  EXPECT_TRUE(refused.closed_by_server());

  idle.pop_back();
  // The freed place is taken again, once the server has seen it go.
  bool served = false;
  // Up to 100 tries, since the dropped client's place frees only when the server notices the
  // close.
  for (int attempt = 0; attempt < 100 && !served; ++attempt) {
    ControlClient next(socket_);
    served = next.send("{\"command\": \"pasteboard\"}\n") && next.read_line().value_or("").find("\"ok\":true") !=
                                                                   std::string::npos;
  }
  EXPECT_TRUE(served);
}

TEST_F(DesktopControlServerTest, ConnectionsThatSendNoWholeRequestLoseTheirPlacesToTheNext) {
  DesktopControlServer server(std::chrono::seconds(2));
  ASSERT_TRUE(server.start(socket_, nullptr));
  std::vector<std::unique_ptr<ControlClient>> idle;
  for (std::size_t i = 0; i < DesktopControlServer::kMostConnections; ++i) {
    idle.push_back(std::make_unique<ControlClient>(socket_));
    ASSERT_TRUE(idle.back()->connected());
    // Silent from the start, half a request, or silent after an answer.
    if (i % 3 == 1) {
      ASSERT_TRUE(idle.back()->send("{\"command\": \"paste"));
    }
    if (i % 3 == 2) {
      ASSERT_TRUE(idle.back()->send("{\"command\": \"pasteboard\"}\n"));
      ASSERT_THAT(idle.back()->read_line().value_or(""), HasSubstr("\"ok\":true"));
    }
  }
  // Whatever each sent, all are closed by the 2 s limit, and a new connection is then served.
  for (std::size_t i = 0; i < idle.size(); ++i) {
    SCOPED_TRACE("connection " + std::to_string(i));
    EXPECT_THAT(idle[i]->read_line().value_or(""), HasSubstr("no whole request line within 2000 ms"));
    EXPECT_TRUE(idle[i]->closed_by_server());
  }
  ControlClient next(socket_);
  ASSERT_TRUE(next.send("{\"command\": \"pasteboard\"}\n"));
  EXPECT_THAT(next.read_line().value_or(""), HasSubstr("\"ok\":true"));
}

TEST_F(DesktopControlServerTest, AConnectionThatTakesNoAnswersLosesItsPlace) {
  // A short limit so the server gives up quickly on the connection that never reads.
  DesktopControlServer server(std::chrono::milliseconds(300));
  ASSERT_TRUE(server.start(socket_, nullptr));
  ControlClient greedy(socket_);
  // Requests and never a read: the answers fill both sides' buffers, the
  // server's send waits, and then the requests too.
  auto sending = std::async(std::launch::async, [&] {
    const std::string requests = [] {
      std::string many;
      for (int i = 0; i < 1000; ++i) many += "{\"command\": \"pasteboard\"}\n";
      return many;
    }();
    // Sends until a send fails, which happens once the server closes the connection.
    while (greedy.send(requests)) {
    }
  });
  // Once the server gives up on it, the connection is closed, and the
  // client's sending fails.
  const bool closed = sending.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
  // Shutting this side down makes a send still waiting fail, so the task ends and its future's
  // destructor does not wait forever.
  if (!closed) greedy.shut_down();
  EXPECT_TRUE(closed);
}

}  // namespace
