/*
 * Exercises the file helpers of os/files.h in a real temporary folder. replace_file_atomically
 * writes a temporary whose name has a ".tmp-" part and then renames it over the target, so several
 * tests check both the final bytes and that no such temporary remains. A failure reports the step
 * that broke. Modes are checked with stat, and a DeferredFileSyncs collector lets the sync run
 * after the call has returned. read_file and read_regular_file are covered with their refusals,
 * along with the removal of temporaries left by exited processes and the creation of owner-only
 * folders.
 */
#include "os/files.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "common/temp_home.h"

namespace {

using ondrix::test::read_text;
using ondrix::test::TempDir;
using ondrix::test::write_text;

// Counts any entry whose name contains ".tmp-", the form temporaries take, as in
// notes.json.tmp-4242-0. The scan is not recursive, so only entries directly in the folder are
// seen.
bool has_leftovers(const std::filesystem::path& folder) {
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    if (entry.path().filename().string().find(".tmp-") != std::string::npos) return true;
  }
  return false;
}

TEST(ReplaceFileAtomically, ReplacesTheWholeFileAndLeavesNoTemporaryFile) {
  TempDir dir;
  const auto file = dir.path() / "settings.json";
  // The old contents are longer than "new", so a write that kept the old length would leave
  // trailing bytes and fail the comparison below.
  write_text(file, "old and longer contents");
  ASSERT_TRUE(os::replace_file_atomically(file, "new").ok);
  EXPECT_EQ(read_text(file), "new");
  EXPECT_FALSE(has_leftovers(dir.path()));
}

TEST(ReplaceFileAtomically, FailureLeavesTheOldTargetAndSaysWhichStepFailed) {
  TempDir dir;
  // A folder where the file should be: the rename cannot replace it.
  std::filesystem::create_directories(dir.path() / "target" / "inside");
  // The non-empty "target" folder stands where the file should go. Afterwards, the surviving
  // "inside" folder shows the old target is untouched, and the error text must name the path.
  auto result = os::replace_file_atomically(dir.path() / "target", "x");
  EXPECT_FALSE(result.ok);
  EXPECT_EQ(result.failed_step, os::FileWriteStep::rename);
  EXPECT_NE(result.error.find("target"), std::string::npos);
  EXPECT_TRUE(std::filesystem::is_directory(dir.path() / "target" / "inside"));
  EXPECT_FALSE(has_leftovers(dir.path()));

  // A missing folder: the temporary file cannot even be created.
  result = os::replace_file_atomically(dir.path() / "missing" / "file", "x");
  // With no parent folder the temporary cannot be created, so the failure is reported at the open
  // step, before any rename is tried.
  EXPECT_FALSE(result.ok);
  EXPECT_EQ(result.failed_step, os::FileWriteStep::open);
}

TEST(ReplaceFileAtomically, ExactModeIsAppliedAndAnExistingModeIsKept) {
  TempDir dir;
  const auto secret = dir.path() / "secret";
  // A mode given explicitly is applied exactly: owner read and write only shows as 0600 in the low
  // nine bits.
  ASSERT_TRUE(os::replace_file_atomically(secret, "s", std::filesystem::perms::owner_read |
                                                           std::filesystem::perms::owner_write)
                  .ok);
  struct stat st {};
  ASSERT_EQ(::stat(secret.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // The second call passes no mode, so the 0640 set here by hand must carry over to the
  // replacement.
  ASSERT_EQ(::chmod(secret.c_str(), 0640), 0);
  ASSERT_TRUE(os::replace_file_atomically(secret, "t").ok);
  ASSERT_EQ(::stat(secret.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
}

// A writer that must not wait for the disk has its file in place, whole and
// alone, the moment the call returns; the sync comes later, and a file or
// folder gone by then has nothing left to sync.
TEST(DeferredFileSyncs, ReplacementsAreInPlaceAtOnceAndSyncedLaterWithOnlyRealFailuresReported) {
  TempDir dir;
  const auto kept = dir.path() / "history.json";
  write_text(kept, "old");
  const auto removed_folder = dir.path() / "queue";
  std::filesystem::create_directories(removed_folder);
  const auto fifo = dir.path() / "became-a-pipe";
  // Passing the collector as the fourth argument lets each call return with its file already in
  // place. Its sync waits until later.sync() runs, so the collector is not empty yet.
  os::DeferredFileSyncs later;
  ASSERT_TRUE(os::replace_file_atomically(kept, "new", std::nullopt, &later).ok);
  ASSERT_TRUE(os::replace_file_atomically(removed_folder / "job.json", "report", std::nullopt, &later).ok);
  ASSERT_TRUE(os::replace_file_atomically(fifo, "x", std::nullopt, &later).ok);
  EXPECT_EQ(read_text(kept), "new");
  EXPECT_FALSE(has_leftovers(dir.path()));
  EXPECT_FALSE(later.empty());

  // Between write and sync, one folder is deleted with its file and the other file is replaced by
  // a named pipe. Only the pipe counts as a failure, since a path that no longer exists has
  // nothing to sync.
  std::filesystem::remove_all(removed_folder);
  std::filesystem::remove(fifo);
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // sync() returns one message per real failure, naming the path. It leaves the collector empty,
  // so a second call reports nothing.
  const auto failures = later.sync();
  ASSERT_EQ(failures.size(), 1u);
  EXPECT_NE(failures[0].find("became-a-pipe"), std::string::npos) << failures[0];
  EXPECT_TRUE(later.empty());
  EXPECT_TRUE(later.sync().empty());
  EXPECT_EQ(read_text(kept), "new");
}

TEST(ReadFile, ReturnsBytesOrNothing) {
  TempDir dir;
  // The bytes have a NUL in the middle, built with an explicit length of 3, so a read that stopped
  // at the first zero byte would fail.
  write_text(dir.path() / "f", std::string("a\0b", 3));
  EXPECT_EQ(os::read_file(dir.path() / "f"), std::string("a\0b", 3));
  EXPECT_FALSE(os::read_file(dir.path() / "absent").has_value());
}

TEST(ReadRegularFile, ReadsOnlyRegularFilesUpToTheLimitAndNeverWaits) {
  TempDir dir;
  write_text(dir.path() / "four", "abcd");
  write_text(dir.path() / "five", "abcde");
  ASSERT_EQ(::mkfifo((dir.path() / "fifo").c_str(), 0600), 0);  // nobody ever writes to it
  struct Case {
    std::filesystem::path path;
    std::optional<std::string> bytes;
    std::string error;
  };
  // With a limit of 4 bytes, "four" is read whole and "five" is refused by size. The fifo,
  // /dev/zero and the folder are refused as not regular, so the test finishes even though the fifo
  // never gets a writer. A missing path reports the system's error text.
  const Case cases[] = {
      {dir.path() / "four", "abcd", ""},
      {dir.path() / "five", std::nullopt, (dir.path() / "five").string() + " is larger than 4 bytes"},
      {dir.path() / "fifo", std::nullopt, (dir.path() / "fifo").string() + " is not a regular file"},
      {"/dev/zero", std::nullopt, "/dev/zero is not a regular file"},
      {dir.path(), std::nullopt, dir.path().string() + " is not a regular file"},
      {dir.path() / "absent", std::nullopt,
       "cannot open " + (dir.path() / "absent").string() + ": No such file or directory"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path.string());
    const auto read = os::read_regular_file(c.path, 4);
    EXPECT_EQ(read.bytes, c.bytes);
    EXPECT_EQ(read.error, c.error);
  }
}

}  // namespace

namespace {

// A process id that no longer runs: a child that has exited and been reaped.
pid_t finished_process() {
  const pid_t child = ::fork();
  // The child leaves at once through _exit, so it runs none of the exit handlers it shares with
  // the parent.
  if (child == 0) ::_exit(0);
  int status = 0;
  ::waitpid(child, &status, 0);
  // Once waitpid has reaped it, the returned id names no running process.
  return child;
}

TEST(ReplaceFileAtomically, TemporariesOfProcessesThatNoLongerRunGoWithTheNextSave) {
  TempDir dir;
  const auto file = dir.path() / "notes.json";
  const std::string dead = std::to_string(finished_process());
  const std::string self = std::to_string(::getpid());
  // Two temporaries of the exited process, with counters 0 and 12, must both go at the next save
  // of notes.json.
  write_text(dir.path() / ("notes.json.tmp-" + dead + "-0"), "a killed save");
  write_text(dir.path() / ("notes.json.tmp-" + dead + "-12"), "another");
  // Each kept name fails one condition for removal: pid 1 is running, the second belongs to
  // another target, and the third has no numeric pid.
  const char* kept[] = {"notes.json.tmp-1-0",             // a process that runs
                        "other.json.tmp-999999999-0",      // another file's
                        "notes.json.tmp-x-0"};             // not a writer's name
  for (const char* name : kept) write_text(dir.path() / name, "x");
  const auto own = dir.path() / ("notes.json.tmp-" + self + "-3");  // this process may be writing it
  write_text(own, "x");

  // Cleanup happens as part of this save; no other call runs between setup and the checks below.
  ASSERT_TRUE(os::replace_file_atomically(file, "{}").ok);

  EXPECT_FALSE(std::filesystem::exists(dir.path() / ("notes.json.tmp-" + dead + "-0")));
  EXPECT_FALSE(std::filesystem::exists(dir.path() / ("notes.json.tmp-" + dead + "-12")));
  for (const char* name : kept) EXPECT_TRUE(std::filesystem::exists(dir.path() / name)) << name;
  EXPECT_TRUE(std::filesystem::exists(own));
}

TEST(ReplaceFileAtomically, ReadersAndDeletersRemoveAbandonedTemporariesToo) {
  TempDir dir;
  const auto file = dir.path() / "user_config.json";
  // Named after notes of a reaped child, so the leftover counts as abandoned even though no save
  // follows.
  const auto leftover = dir.path() / ("user_config.json.tmp-" + std::to_string(finished_process()) + "-0");
  write_text(leftover, "{\"auth\":{\"sessionId\":\"s\"}}");
  os::remove_abandoned_temporaries(file);  // the file itself need not exist
  EXPECT_FALSE(std::filesystem::exists(leftover));
}

// Keeps setuid, setgid and sticky as well as the nine permission bits (07777), so a stray special
// bit also fails an equality check.
mode_t mode_of(const std::filesystem::path& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

TEST(PrivateFolder, IsCreatedOwnerOnlyAndAWiderOneIsNarrowed) {
  TempDir dir;
  // With umask 022, the parents created on the way get 0755. This shows that only the last folder
  // is made owner-only; the previous mask is restored after.
  const mode_t previous = ::umask(022);
  const auto folder = dir.path() / "Library" / "Application Support" / "Zunt";
  EXPECT_TRUE(os::ensure_private_folder(folder));
  EXPECT_EQ(mode_of(folder), 0700u);
  EXPECT_EQ(mode_of(folder.parent_path()), 0755u) << "parents keep the usual permissions";

  // Widened by hand, the existing folder must be narrowed back to 0700, not merely accepted
  // because it exists.
  ASSERT_EQ(::chmod(folder.c_str(), 0755), 0);
  EXPECT_TRUE(os::ensure_private_folder(folder));
  EXPECT_EQ(mode_of(folder), 0700u);
  ::umask(previous);

  write_text(dir.path() / "plain-file", "x");
  std::string error;
  // A plain file cannot become the folder. The call returns false and writes a message naming the
  // path into the optional error string.
  EXPECT_FALSE(os::ensure_private_folder(dir.path() / "plain-file", &error));
  EXPECT_NE(error.find("plain-file"), std::string::npos) << error;
}

}  // namespace
