/*
 * Tests os::DistributedNotificationCenter: observers registered by name run on the main loop when
 * the name is posted, empty names and names with a slash or ".." are refused, a post from a forked
 * child reaches the parent, and a leftover socket file with no listener is removed by a post of
 * its name. Names carry the process id so concurrent test runs do not see each other's posts.
 */
#include "os/distributed_notifications.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>

#include "common/child_process.h"
#include "os/main_loop.h"

namespace {

using namespace std::chrono_literals;

std::string unique_name(const char* base) { return std::string(base) + "." + std::to_string(::getpid()); }

TEST(DistributedNotifications, ObserversOfANameAreCalledOnTheMainLoop) {
  auto& center = os::DistributedNotificationCenter::default_center();
  auto& loop = os::MainLoop::instance();
  const std::string name = unique_name("test.ping");
  int received = 0;
  int other_received = 0;
  bool on_main = true;
  // on_main stays true only if every call ran on the main thread.
  auto id = center.add_observer(name, [&] {
    on_main = on_main && os::MainLoop::is_main_thread();
    ++received;
  });
  auto other = center.add_observer(unique_name("test.other"), [&] { ++other_received; });
  ASSERT_NE(id, 0u);
  ASSERT_NE(other, 0u);

  EXPECT_TRUE(center.post(name));
  EXPECT_TRUE(center.post(name));
  EXPECT_TRUE(loop.run_until([&] { return received == 2; }, 5s));
  EXPECT_TRUE(on_main);
  EXPECT_EQ(other_received, 0);

  center.remove_observer(id);
  EXPECT_TRUE(center.post(name));
  // Once removed, the observer must not run within 100 ms, so run_until returns false.
  EXPECT_FALSE(loop.run_until([&] { return received > 2; }, 100ms));
  center.remove_observer(other);
}

TEST(DistributedNotifications, NamesThatCannotNameANotificationAreRefused) {
  auto& center = os::DistributedNotificationCenter::default_center();
  EXPECT_FALSE(center.post(""));
  EXPECT_FALSE(center.post("a/b"));
  EXPECT_FALSE(center.post(".."));
  EXPECT_EQ(center.add_observer("a/b", [] {}), 0u);
}

TEST(DistributedNotifications, AnotherProcessPostReachesThisProcess) {
  const std::string name = unique_name("test.cross");
  int go[2];
  ASSERT_EQ(::pipe(go), 0);
  // Forked before this test starts any thread, so the child may post freely.
  ondrix::test::ChildProcess poster([&] {
    char byte;
    if (::read(go[0], &byte, 1) != 1) return 2;
    return os::DistributedNotificationCenter::default_center().post(name) ? 0 : 1;
  });
  auto& center = os::DistributedNotificationCenter::default_center();
  int received = 0;
  auto id = center.add_observer(name, [&] { ++received; });
  ASSERT_NE(id, 0u);
  (void)!::write(go[1], "x", 1);
  EXPECT_EQ(poster.wait(), 0);
  EXPECT_TRUE(os::MainLoop::instance().run_until([&] { return received == 1; }, 5s));
  center.remove_observer(id);
  ::close(go[0]);
  ::close(go[1]);
}

TEST(DistributedNotifications, ObserversLeftBehindByDeadProcessesAreCleanedUp) {
  const std::string name = unique_name("test.stale");
  const auto folder = std::filesystem::temp_directory_path() /
                      ("ondrix-distributed-notifications-" + std::to_string(::getuid()));
  std::filesystem::create_directories(folder);
  // A file named like an observer's socket for this name, bound and then closed so nothing listens
  // on it.
  const auto stale = folder / (name + ".99999.0.sock");
  const int fd = ::socket(AF_UNIX, SOCK_DGRAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  stale.string().copy(address.sun_path, sizeof(address.sun_path) - 1);
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
  ::close(fd);  // the socket file stays, nobody listens
  ASSERT_TRUE(std::filesystem::exists(stale));
  // The post must succeed and remove the file it cannot deliver to.
  EXPECT_TRUE(os::DistributedNotificationCenter::default_center().post(name));
  EXPECT_FALSE(std::filesystem::exists(stale));
}

}  // namespace
