#include <gtest/gtest.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include "platform/app_core.h"

namespace {
class WorkFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/workfolder-test-XXXXXX";
    m_root = mkdtemp(tmpl);
    m_app.m_strTempPath = CString(m_root);  // no trailing '/': the folder goes inside
  }
  void TearDown() override {
    m_app.DeleteFolderContents(CString(m_root));
    rmdir(m_root.c_str());
  }
  bool Exists(const std::string& p) {
    struct stat st;
    return lstat(p.c_str(), &st) == 0;
  }
  std::string m_root;
  CPellitonApp m_app;
};
}  // namespace

TEST_F(WorkFolder, IsCreatedPrivateInsideTheTempFolder) {
  CString path = m_app.GetWorkFolderPath();
  EXPECT_EQ(path, CString(m_root + "/DovranePSTRecTmpv6/"));
  struct stat st;
  ASSERT_EQ(stat((m_root + "/DovranePSTRecTmpv6").c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  // A second call finds the folder as it is.
  EXPECT_EQ(m_app.GetWorkFolderPath(), path);
}

TEST_F(WorkFolder, ClearRemovesNestedContentButNeverFollowsLinks) {
  std::string outside = m_root + "/outside.txt";
  std::ofstream(outside) << "keep me";
  std::string work = m_app.GetWorkFolderPath().ToUtf8();
  mkdir((work + "a").c_str(), 0700);
  mkdir((work + "a/b").c_str(), 0700);
  std::ofstream(work + "a/b/file.mht") << "x";
  std::ofstream(work + "stdTmp.txt") << "y";
  ASSERT_EQ(symlink(m_root.c_str(), (work + "link").c_str()), 0);
  m_app.ClearWorkFolder();
  EXPECT_FALSE(Exists(m_root + "/DovranePSTRecTmpv6"));
  EXPECT_TRUE(Exists(outside));
  // On a missing folder, clearing creates and removes it again without complaint.
  m_app.ClearWorkFolder();
  EXPECT_FALSE(Exists(m_root + "/DovranePSTRecTmpv6"));
}

TEST_F(WorkFolder, APlantedSymbolicLinkIsNotUsed) {
  std::string target = m_root + "/elsewhere";
  mkdir(target.c_str(), 0700);
  std::ofstream(target + "/precious") << "data";
  ASSERT_EQ(symlink(target.c_str(), (m_root + "/DovranePSTRecTmpv6").c_str()), 0);
  EXPECT_TRUE(m_app.GetWorkFolderPath().IsEmpty());
  m_app.ClearWorkFolder();
  EXPECT_TRUE(Exists(target + "/precious"));
  unlink((m_root + "/DovranePSTRecTmpv6").c_str());
}

TEST(RunFlag, StartsClearAndIsSharedThroughTheApplication) {
  CPellitonApp app;
  EXPECT_EQ(app.IsProcessRunning(), 0);
  app.SetProcessRunning(1);
  EXPECT_EQ(app.IsProcessRunning(), 1);
  app.SetProcessRunning(0);
  EXPECT_EQ(app.IsProcessRunning(), 0);
}

// The flag is the shown run's context: a Stop of that run clears it, and setting it begins
// or ends that run, so that the two never disagree.
TEST(RunFlag, IsTheShownRunsContext) {
  CPellitonApp app;
  RunContext shown;
  app.ShowRun(&shown);
  app.SetProcessRunning(1);
  EXPECT_TRUE(shown.Active());
  EXPECT_EQ(app.IsProcessRunning(), 1);
  shown.Stop();
  EXPECT_EQ(app.IsProcessRunning(), 0);
  EXPECT_FALSE(shown.Running());
  // The next run starts unstopped.
  app.SetProcessRunning(1);
  EXPECT_TRUE(shown.Running());
  EXPECT_EQ(app.IsProcessRunning(), 1);
  shown.End();
  EXPECT_EQ(app.IsProcessRunning(), 0);
  shown.Begin();
  EXPECT_EQ(app.IsProcessRunning(), 1);
  // Once that window is gone the application's own context answers, clear.
  RunContext other;
  app.ForgetRun(&other);
  EXPECT_EQ(app.IsProcessRunning(), 1);
  app.ForgetRun(&shown);
  EXPECT_EQ(app.IsProcessRunning(), 0);
  EXPECT_TRUE(shown.Active());
}

TEST(UserTempPath, ComesFromTmpdirElseTmp) {
  const char* old = getenv("TMPDIR");
  std::string saved = old ? old : "";
  setenv("TMPDIR", "/var/tmp", 1);
  EXPECT_EQ(CPellitonApp::GetUserTempPath(), CString("/var/tmp/"));
  unsetenv("TMPDIR");
  EXPECT_EQ(CPellitonApp::GetUserTempPath(), CString("/tmp/"));
  if (old) setenv("TMPDIR", saved.c_str(), 1);
}
