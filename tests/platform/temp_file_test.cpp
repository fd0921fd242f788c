// Temporary files: unlinked, private, and in the folder asked for; the program's own in
// the work folder under the temporary folder the user chose.
#include "platform/temp_file.h"

#include <gtest/gtest.h>
#include <dirent.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "platform/app_core.h"
#include "tests/support/temp_root.h"

namespace {

// Where the descriptor's file lives, as the system names it.
std::string WhereIs(int fd) {
  char link[4096];
  const ssize_t n = ::readlink(("/proc/self/fd/" + std::to_string(fd)).c_str(), link, sizeof link - 1);
  return n > 0 ? std::string(link, static_cast<size_t>(n)) : std::string();
}

size_t Entries(const std::string& dir) {
  size_t n = 0;
  if (DIR* d = ::opendir(dir.c_str())) {
    while (dirent* e = ::readdir(d)) n += std::string(e->d_name) != "." && std::string(e->d_name) != "..";
    ::closedir(d);
  }
  return n;
}

class TemporaryFiles : public testsupport::TempRootTest {
 protected:
  TemporaryFiles() : TempRootTest("temp-file-test") {}
  void TearDown() override {
    ::unlink((root + "/file").c_str());
    TempRootTest::TearDown();
  }
};

TEST_F(TemporaryFiles, AreUnlinkedPrivateFilesInTheFolderAskedFor) {
  const int fd = plat::OpenTemporaryIn(CString(root + "/"), "runs");
  ASSERT_GE(fd, 0);
  EXPECT_EQ(WhereIs(fd).rfind(root + "/", 0), 0u) << WhereIs(fd);
  EXPECT_EQ(Entries(root), 0u) << "no name is left behind";
  struct stat st {};
  ASSERT_EQ(::fstat(fd, &st), 0);
  EXPECT_EQ(st.st_mode & 0077, 0u);
  EXPECT_EQ(::pwrite(fd, "abc", 3, 0), 3);
  char back[3] = {};
  EXPECT_EQ(::pread(fd, back, 3, 0), 3);
  EXPECT_EQ(std::string(back, 3), "abc");
  ::close(fd);
  EXPECT_EQ(plat::OpenTemporaryIn(CString(), "runs"), -1);
  EXPECT_EQ(plat::OpenTemporaryIn(CString(root + "/missing"), "runs"), -1);
}

TEST_F(TemporaryFiles, TheProgramsOwnGoToTheWorkFolderUnderTheChosenFolder) {
  const std::string work = root + "/DovranePSTRecTmpv6/";
  int fd = plat::OpenWorkTemporary("spool");
  ASSERT_GE(fd, 0);
  EXPECT_EQ(WhereIs(fd).rfind(work, 0), 0u) << WhereIs(fd);
  ::close(fd);
  // The work folder is removed between operations: the next file makes it again.
  theApp.ClearWorkFolder();
  fd = plat::OpenWorkTemporary("spool");
  ASSERT_GE(fd, 0);
  EXPECT_EQ(WhereIs(fd).rfind(work, 0), 0u) << WhereIs(fd);
  ::close(fd);
  // A chosen folder that cannot hold a work folder gives none: the caller keeps its
  // records in memory rather than put them elsewhere.
  std::ofstream(root + "/file") << "x";
  theApp.m_strTempPath = CString(root + "/file");
  EXPECT_EQ(plat::OpenWorkTemporary("spool"), -1);
}

}  // namespace
