// The lock file: one holder at a time, a second one refused at once with
// its own error code, and (natively) a holder that dies without releasing
// does not keep the lock.
#include "platform/lock_file.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/process.h"
#include "support/test_util.h"

#if !defined(_WIN32)
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace {

TEST(LockFile, OneHolderAtATime) {
  testutil::TempDir dir;
  const std::string path = dir.File("tellurio.lock");
  plat::LockFile first;
  ASSERT_TRUE(first.TryAcquire(path)) << plat::LastError();
  EXPECT_TRUE(first.held());
  plat::LockFile second;
  EXPECT_FALSE(second.TryAcquire(path));
  EXPECT_EQ(plat::LastError(), plat::kErrLockHeld);
  EXPECT_FALSE(second.held());
  first.Release();
  EXPECT_TRUE(second.TryAcquire(path)) << plat::LastError();
  EXPECT_TRUE(testutil::FileExists(dir.File("tellurio.lock")));

  // A folder that is not there is an error of its own, not a held lock.
  plat::LockFile third;
  EXPECT_FALSE(third.TryAcquire(dir.File("missing") + plat::kPathSep + "tellurio.lock"));
  EXPECT_NE(plat::LastError(), plat::kErrLockHeld);
}

#if !defined(_WIN32)
TEST(LockFile, HolderThatDiesLeavesItFree) {
  testutil::TempDir dir;
  const std::string path = dir.File("tellurio.lock");
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  std::fflush(stdout);
  pid_t pid = fork();
  if (pid == 0) {
    plat::LockFile held;
    char ok = held.TryAcquire(path) ? 1 : 0;
    if (write(ready[1], &ok, 1) != 1) _exit(1);
    pause();
    _exit(0);
  }
  ASSERT_GT(pid, 0);
  char ok = 0;
  ASSERT_EQ(read(ready[0], &ok, 1), 1);
  ASSERT_EQ(ok, 1);
  plat::LockFile mine;
  EXPECT_FALSE(mine.TryAcquire(path));
  EXPECT_EQ(plat::LastError(), plat::kErrLockHeld);
  kill(pid, SIGKILL);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(mine.TryAcquire(path)) << plat::LastError();
  close(ready[0]);
  close(ready[1]);
}
#endif

}  // namespace
