/*
 * Starts a real shell script through DetachedLauncher and reads back the line the InstallerProbe
 * script appended, to check that the started process leads a session of its own and holds no
 * descriptor it inherited from the test. The second test checks that an exec failure comes back
 * from start() itself, as rejection text ending in the system's error message.
 */
#include "update/launcher.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "update/helpers.h"

namespace velmora::update {
namespace {

using testing::InstallerProbe;
using testing::TempDir;
using testing::write_file;

TEST(LauncherTest, StartsTheProgramDetached) {
  const TempDir dir;
  InstallerProbe probe(dir.path());
  const std::filesystem::path program = dir.path() / "setup.sh";
  write_file(program, probe.script());
  std::filesystem::permissions(program, std::filesystem::perms::owner_all);
  // A descriptor this process holds open without close-on-exec must not reach the installer.
  const int open_fd = ::open("/dev/null", O_RDONLY);
  ASSERT_GE(open_fd, 0);
  // dup2 leaves the new descriptor without close-on-exec, so fd 200 reaches the child unless the
  // launcher itself closes it.
  ASSERT_EQ(::dup2(open_fd, 200), 200);
  ::close(open_fd);

  DetachedLauncher launcher;
  const Expected<void> started = launcher.start(program);
  ::close(200);
  ASSERT_TRUE(started) << started.error().rejection_text();
  ASSERT_TRUE(probe.wait_for_run());

  const std::vector<std::string> lines = probe.marker_lines();
  ASSERT_EQ(lines.size(), 1U);
  int pid = 0;
  int sid = 0;
  char fd_state[16] = {};
  // %15s leaves room for the terminator in the 16-byte buffer, and all three fields must convert
  // for the line to count.
  ASSERT_EQ(std::sscanf(lines[0].c_str(), "pid=%d sid=%d fd200=%15s", &pid, &sid, fd_state), 3)
      << lines[0];
  EXPECT_EQ(sid, pid) << "leads a session of its own";
  EXPECT_NE(sid, ::getsid(0));
  EXPECT_STREQ(fd_state, "absent");
}

TEST(LauncherTest, ReportsAProgramThatCannotStart) {
  const TempDir dir;
  const std::filesystem::path missing = dir.path() / "missing";
  const std::filesystem::path not_executable = dir.path() / "setup.sh";
  write_file(not_executable, "#!/bin/sh\n");
  std::filesystem::permissions(not_executable, std::filesystem::perms::owner_read);

  DetachedLauncher launcher;
  EXPECT_EQ(launcher.start(missing).error().rejection_text(),
            "cannot start the installer `" + missing.string() + "`: No such file or directory");
  EXPECT_EQ(launcher.start(not_executable).error().rejection_text(),
            "cannot start the installer `" + not_executable.string() + "`: Permission denied");
}

}  // namespace
}  // namespace velmora::update
