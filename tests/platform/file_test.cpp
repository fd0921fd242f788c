/*
 * Checks CFile against real files in a fresh folder under /tmp. It covers short reads at the end,
 * seeks beyond the end, exceptions for bad seeks and for writes to read-only or unopened files,
 * new-file modes taken from the umask, failed opens, and reopening a file for reading through
 * another CFile's descriptor after its name is removed.
 */
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/file.h"

namespace {
mode_t CurrentUmask() {
  // The umask can only be read by setting it, so it is set to 0 and put straight back.
  const mode_t mask = ::umask(0);
  ::umask(mask);
  return mask;
}
std::string MakeTempDir() {
  char tmpl[] = "/tmp/cfile-test-XXXXXX";
  return mkdtemp(tmpl);
}
}  // namespace

TEST(CFile, ReadsReportShortCountsAndSeeksPastTheEnd) {
  std::string dir = MakeTempDir();
  CString path(dir + "/data.bin");
  {
    CFile f;
    ASSERT_TRUE(f.Open(path, CFile::modeCreate | CFile::modeReadWrite));
    f.Write("0123456789", 10);
    f.Close();
  }
  CFile f;
  ASSERT_TRUE(f.Open(path, CFile::modeRead));
  EXPECT_EQ(f.GetLength(), 10u);
  char buf[8] = {};
  f.Seek(6, CFile::begin);
  // Only 4 bytes remain after position 6, so Read returns 4 instead of 8.
  EXPECT_EQ(f.Read(buf, 8), 4u);
  EXPECT_EQ(std::string(buf, 4), "6789");
  // Seeking past the end is allowed; the read there delivers nothing.
  EXPECT_EQ(f.Seek(0x100000000LL, CFile::begin), 0x100000000ULL);
  EXPECT_EQ(f.Read(buf, 8), 0u);
  EXPECT_THROW(f.Seek(-1, CFile::begin), CFileException);
  // Read-only: writing fails with an exception, the file is untouched.
  EXPECT_THROW(f.Write("x", 1), CFileException);
  f.Close();
  struct stat st;
  ASSERT_EQ(stat((dir + "/data.bin").c_str(), &st), 0);
  // With a umask of 022, for example, the new file gets 0644.
  EXPECT_EQ(st.st_mode & 0777, 0666u & ~CurrentUmask());
  unlink((dir + "/data.bin").c_str());
  rmdir(dir.c_str());
}

TEST(CFile, NewFilesTakeTheirModeFromTheUmask) {
  const mode_t saved = ::umask(0);
  for (mode_t mask : {mode_t{022}, mode_t{077}, mode_t{002}, mode_t{027}}) {
    SCOPED_TRACE(mask);
    ::umask(mask);
    std::string dir = MakeTempDir();
    CFile f;
    ASSERT_TRUE(f.Open(CString(dir + "/new.txt"), CFile::modeCreate | CFile::modeReadWrite));
    f.Close();
    struct stat st;
    ASSERT_EQ(stat((dir + "/new.txt").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0666u & ~mask);
    unlink((dir + "/new.txt").c_str());
    rmdir(dir.c_str());
  }
  ::umask(saved);
}

TEST(CFile, OpenFailsForMissingFilesAndFolders) {
  std::string dir = MakeTempDir();
  CFile f;
  int err = 0;
  EXPECT_FALSE(f.Open(CString(dir + "/missing.pst"), CFile::modeRead, &err));
  EXPECT_NE(err, 0);
  // A folder is not a file that can be opened for reading, so this open fails too.
  EXPECT_FALSE(f.Open(CString(dir), CFile::modeRead));
  EXPECT_FALSE(f.IsOpen());
  EXPECT_THROW(f.Read(&err, 1), CFileException);
  rmdir(dir.c_str());
}

// A file opened again through another's descriptor: the same bytes, a position of its
// own, and still there once its name is gone; nothing to open again when none is open.
TEST(CFile, OpensAgainTheFileAnotherHasOpenAfterItsNameIsGone) {
  const std::string dir = MakeTempDir();
  const CString path(dir + "/spill.bin");
  CFile writer;
  ASSERT_TRUE(writer.Open(path, CFile::modeCreate | CFile::modeReadWrite));
  writer.Write("0123456789", 10);
  ASSERT_EQ(unlink((dir + "/spill.bin").c_str()), 0);
  CFile again;
  ASSERT_TRUE(again.OpenAgainForReading(writer));
  EXPECT_EQ(again.GetFilePath(), path);
  char buf[4] = {};
  EXPECT_EQ(again.Read(buf, 4), 4u);
  EXPECT_EQ(std::string(buf, 4), "0123");
  // Reading through the second CFile leaves the writer's position at 10.
  EXPECT_EQ(writer.GetPosition(), 10u);
  EXPECT_THROW(again.Write("x", 1), CFileException);
  CFile none, other;
  EXPECT_FALSE(other.OpenAgainForReading(none));
  EXPECT_FALSE(other.IsOpen());
  rmdir(dir.c_str());
}
