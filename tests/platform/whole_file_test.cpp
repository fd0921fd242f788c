// Files that take their name only once whole: made in their folder with no name (or a
// hidden one where the file system makes no unnamed files), with the mode of any new file,
// and named without replacing what is there, or replacing it in one step when asked.
#include "platform/whole_file.h"

#include <gtest/gtest.h>
#include <dirent.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <set>
#include <sstream>
#include <string>

namespace {

std::set<std::string> Names(const std::string& dir) {
  std::set<std::string> names;
  if (DIR* d = ::opendir(dir.c_str())) {
    while (dirent* e = ::readdir(d))
      if (std::string(e->d_name) != "." && std::string(e->d_name) != "..") names.insert(e->d_name);
    ::closedir(d);
  }
  return names;
}

std::string Read(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

class PendingFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/whole-file-test-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir = tmpl;
    folder = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(folder, 0);
  }
  void TearDown() override {
    ::close(folder);
    for (const std::string& name : Names(dir)) ::unlink((dir + "/" + name).c_str());
    ::rmdir(dir.c_str());
  }
  std::string dir;
  int folder = -1;
};

// The ways of making a pending file: unnamed where it can be, under a hidden name, and
// unnamed always (for bytes written before their folder is known; these test folders lie
// on file systems that make unnamed files).
const struct Way {
  const char* name;
  bool (*open)(int, plat::PendingFile*);
  bool hidden;  // whether a hidden name shows while the file is pending
} kWays[] = {{"unnamed where it can be", plat::OpenPending, false},
             {"hidden", plat::OpenPendingHidden, true},
             {"unnamed", plat::OpenUnnamed, false}};

TEST_F(PendingFiles, ShowNoNameUntilNamedAndNeverReplaceOnNaming) {
  for (const Way& way : kWays) {
    SCOPED_TRACE(way.name);
    std::ofstream(dir + "/taken.eml") << "other";
    plat::PendingFile file;
    ASSERT_TRUE(way.open(folder, &file));
    ASSERT_EQ(::write(file.fd, "whole", 5), 5);
    EXPECT_EQ(Names(dir).size(), way.hidden ? 2u : 1u);
    EXPECT_EQ(file.hidden.empty(), !way.hidden);
    if (way.hidden) {
      EXPECT_EQ(file.hidden.rfind(".pst-part-", 0), 0u) << file.hidden;
    }
    // A taken name stays as it was; the file is still pending and takes the next one.
    EXPECT_EQ(plat::NamePending(folder, file, "taken.eml"), plat::Naming::kExists);
    EXPECT_EQ(Read(dir + "/taken.eml"), "other");
    EXPECT_EQ(plat::NamePending(folder, file, "free.eml"), plat::Naming::kNamed);
    EXPECT_TRUE(file.hidden.empty());
    EXPECT_EQ(::close(file.fd), 0);
    EXPECT_EQ(Names(dir), (std::set<std::string>{"taken.eml", "free.eml"}));
    EXPECT_EQ(Read(dir + "/free.eml"), "whole");
    ::unlink((dir + "/taken.eml").c_str());
    ::unlink((dir + "/free.eml").c_str());
  }
}

TEST_F(PendingFiles, ADroppedFileLeavesNothing) {
  for (const Way& way : kWays) {
    SCOPED_TRACE(way.name);
    plat::PendingFile file;
    ASSERT_TRUE(way.open(folder, &file));
    ASSERT_EQ(::write(file.fd, "part", 4), 4);
    plat::DropPending(folder, file);
    EXPECT_EQ(::close(file.fd), 0);
    EXPECT_EQ(Names(dir), std::set<std::string>());
  }
}

TEST_F(PendingFiles, NamingWithReplaceSwapsTheWholeFileIn) {
  for (const Way& way : kWays) {
    SCOPED_TRACE(way.name);
    std::ofstream(dir + "/out.eml") << "old";
    plat::PendingFile file;
    ASSERT_TRUE(way.open(folder, &file));
    ASSERT_EQ(::write(file.fd, "new", 3), 3);
    // Until then the old file is there as it was.
    EXPECT_EQ(Read(dir + "/out.eml"), "old");
    EXPECT_TRUE(plat::NamePendingReplacing(folder, file, "out.eml"));
    EXPECT_EQ(::close(file.fd), 0);
    EXPECT_EQ(Names(dir), std::set<std::string>{"out.eml"});
    EXPECT_EQ(Read(dir + "/out.eml"), "new");
    ::unlink((dir + "/out.eml").c_str());
  }
}

TEST_F(PendingFiles, TakeTheirModeFromTheUmask) {
  for (const Way& way : kWays) {
    SCOPED_TRACE(way.name);
    const mode_t before = ::umask(027);
    plat::PendingFile file;
    const bool opened = way.open(folder, &file);
    ::umask(before);
    ASSERT_TRUE(opened);
    ASSERT_EQ(plat::NamePending(folder, file, "moded"), plat::Naming::kNamed);
    ::close(file.fd);
    struct stat st {};
    ASSERT_EQ(::stat((dir + "/moded").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    ::unlink((dir + "/moded").c_str());
  }
}

TEST_F(PendingFiles, NoFileInAFolderThatIsNone) {
  plat::PendingFile file;
  EXPECT_FALSE(plat::OpenPending(-1, &file));
  EXPECT_EQ(file.fd, -1);
  EXPECT_FALSE(plat::OpenPendingHidden(-1, &file));
  EXPECT_FALSE(plat::OpenUnnamed(-1, &file));
  EXPECT_EQ(file.fd, -1);
  EXPECT_EQ(plat::NamePending(folder, file, "x"), plat::Naming::kFailed);
  EXPECT_FALSE(plat::NamePendingReplacing(folder, file, "x"));
  EXPECT_EQ(Names(dir), std::set<std::string>());
}

}  // namespace
