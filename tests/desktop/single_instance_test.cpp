/*
 * Tests the single-instance lock. acquire_at opens and locks a file and returns a Guard whose fd
 * and primary fields tell whether this process holds the lock, and release closes it. The lock
 * belongs to the open file, so a second acquire in the same process contends just like one from
 * another process. When the lock file cannot be opened, the guard comes back primary with fd -1,
 * so the program still starts. acquire keeps the lock under HOME, so a different HOME gives a
 * separate instance.
 */
#include "desktop/single_instance.h"

#include <fcntl.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "common/captured_output.h"
#include "common/child_process.h"
#include "common/file_mode.h"
#include "common/temp_home.h"

namespace {

namespace si = platform::macos::single_instance;
using ondrix::test::ChildProcess;
using ondrix::test::TempDir;
using ondrix::test::TempHome;

TEST(SingleInstance, FirstAcquireIsPrimaryAndASecondIsNot) {
  TempDir dir;
  const auto lock = (dir.path() / "app.lock").string();
  si::Guard first = si::acquire_at(lock.c_str());
  EXPECT_GE(first.fd, 0);
  EXPECT_TRUE(first.primary);

  // A lock belongs to its open file, so a second open in this process
  // contends exactly like a second launch.
  si::Guard second = si::acquire_at(lock.c_str());
  // The losing guard carries no descriptor and is not primary.
  EXPECT_EQ(second.fd, -1);
  EXPECT_FALSE(second.primary);

  si::release(second);
  EXPECT_EQ(second.fd, -1);
  // Releasing a losing guard leaves fd at -1 and sets primary to true.
  EXPECT_TRUE(second.primary);

  si::release(first);
  EXPECT_EQ(first.fd, -1);
  // After the first holder releases, the same path can be locked again.
  si::Guard again = si::acquire_at(lock.c_str());
  EXPECT_TRUE(again.primary);
  EXPECT_GE(again.fd, 0);
  si::release(again);
  EXPECT_TRUE(std::filesystem::exists(lock));  // never deleted
}

TEST(SingleInstance, LockFileIsNotInheritedByChildProcesses) {
  TempDir dir;
  const auto lock = (dir.path() / "app.lock").string();
  si::Guard guard = si::acquire_at(lock.c_str());
  ASSERT_GE(guard.fd, 0);
  // With close-on-exec set, a program the app launches does not keep the lock alive after the app
  // exits.
  EXPECT_NE(::fcntl(guard.fd, F_GETFD) & FD_CLOEXEC, 0);
  si::release(guard);
}

TEST(SingleInstance, ALockHeldByAnotherProcessMakesThisOneSecondaryUntilThatProcessEnds) {
  TempDir dir;
  const auto lock = (dir.path() / "app.lock").string();
  // One pipe carries the child's lock state to the parent, the other tells the child when to exit.
  int to_child[2];
  int from_child[2];
  ASSERT_EQ(::pipe(to_child), 0);
  ASSERT_EQ(::pipe(from_child), 0);
  ChildProcess holder([&] {
    si::Guard held = si::acquire_at(lock.c_str());
    // The child reports 'P' only when it is primary and holds a valid descriptor.
    const char state = held.primary && held.fd >= 0 ? 'P' : 'S';
    (void)!::write(from_child[1], &state, 1);
    char go;
    (void)!::read(to_child[0], &go, 1);  // hold the lock until told to die
    return 0;
  });
  char state = 0;
  // The parent contends only after this report arrives, so the child is sure to hold the lock
  // first.
  ASSERT_EQ(::read(from_child[0], &state, 1), 1);
  ASSERT_EQ(state, 'P');

  si::Guard blocked = si::acquire_at(lock.c_str());
  EXPECT_FALSE(blocked.primary);

  (void)!::write(to_child[1], "x", 1);
  EXPECT_EQ(holder.wait(), 0);
  si::Guard after = si::acquire_at(lock.c_str());
  EXPECT_TRUE(after.primary);
  EXPECT_GE(after.fd, 0);
  si::release(after);
  for (int fd : {to_child[0], to_child[1], from_child[0], from_child[1]}) ::close(fd);
}

TEST(SingleInstance, AnUnopenableLockFileFailsOpenWithALogLine) {
  TempDir dir;
  // A regular file stands where the lock's folder should be, so opening the lock path fails.
  ondrix::test::write_text(dir.path() / "not-a-folder", "x");
  const auto lock = (dir.path() / "not-a-folder" / "app.lock").string();
  ondrix::test::CapturedOutput captured;
  si::Guard guard = si::acquire_at(lock.c_str());
  const std::string err = captured.stop();
  EXPECT_EQ(guard.fd, -1);
  EXPECT_TRUE(guard.primary);
  EXPECT_THAT(err, testing::StartsWith("[SingleInstance][macOS] open failed for " + lock + " (errno="));
  // The log line gives the path and errno, then says the run continues as primary.
  EXPECT_THAT(err, testing::HasSubstr("), continuing as primary instance"));
}

TEST(SingleInstance, ALinkPlantedAtTheLockPathIsNotFollowed) {
  TempDir dir;
  const auto target = dir.path() / "elsewhere";
  const auto lock = dir.path() / "app.lock";
  // The link points at a path that does not exist, so any follow would create it.
  std::filesystem::create_symlink(target, lock);
  ondrix::test::CapturedOutput captured;
  si::Guard guard = si::acquire_at(lock.c_str());
  captured.stop();
  EXPECT_EQ(guard.fd, -1);
  EXPECT_TRUE(guard.primary);
  EXPECT_FALSE(std::filesystem::exists(target));
}

TEST(SingleInstance, TheLockIsTakenInTheProgramsOwnFolderWhichOnlyItsUserMayEnter) {
  TempHome home;
  const auto folder = home.path() / "Library/Application Support/Zunt";
  // Left open to others by something else: narrowed before the lock is taken.
  std::filesystem::create_directories(folder);
  // Starts the folder at 0755, so the expectations below show acquire narrowing it to 0700.
  std::filesystem::permissions(folder, std::filesystem::perms(0755));

  si::Guard guard = si::acquire();
  EXPECT_TRUE(guard.primary);
  EXPECT_GE(guard.fd, 0);
  EXPECT_EQ(si::lock_file_path(), folder / "single_instance.lock");
  EXPECT_TRUE(std::filesystem::exists(folder / "single_instance.lock"));
  EXPECT_EQ(ondrix::test::mode_of(folder), 0700u);
  EXPECT_EQ(ondrix::test::mode_of(folder / "single_instance.lock"), 0600u);
  si::release(guard);
}

TEST(SingleInstance, ACopyWithAnotherHomeIsAnotherInstance) {
  TempDir first_home;
  TempDir second_home;
  auto acquire_in = [](const TempDir& home) {
    ::setenv("HOME", home.path().c_str(), 1);
    return si::acquire();
  };
  // Puts HOME back as it found it when the test ends.
  TempHome restored_afterwards;
  si::Guard first = acquire_in(first_home);
  ASSERT_TRUE(first.primary);
  si::Guard beside = acquire_in(second_home);
  EXPECT_TRUE(beside.primary);
  EXPECT_GE(beside.fd, 0);
  si::Guard same_home = acquire_in(first_home);
  EXPECT_FALSE(same_home.primary);
  // Every guard is released, including the one that lost.
  for (auto* guard : {&first, &beside, &same_home}) si::release(*guard);
}

TEST(SingleInstance, WithoutAHomeItRunsAsPrimaryAndSaysWhy) {
  TempHome restored_afterwards;
  ::unsetenv("HOME");
  ondrix::test::CapturedOutput captured;
  si::Guard guard = si::acquire();
  const std::string err = captured.stop();
  EXPECT_TRUE(guard.primary);
  EXPECT_EQ(guard.fd, -1);
  EXPECT_THAT(err, testing::HasSubstr("no HOME to keep the lock in, continuing as primary instance"));
}

}  // namespace
