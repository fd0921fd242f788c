// A test whose store image is written to a scratch folder of its own, with the program's
// work folder there too and every message box answered OK.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>

#include "platform/app_core.h"
#include "platform/msgbox.h"

class ImageDirTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char dir[] = "/tmp/pst-image-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    m_dir = dir;
    m_tempBefore = theApp.m_strTempPath;
    theApp.m_strTempPath = CString(m_dir);
    m_previous = plat::SetMessageBoxHandler([](const MessageBoxRequest&) { return IDOK; });
    theApp.SetProcessRunning(1);
  }
  void TearDown() override {
    theApp.SetProcessRunning(0);
    plat::SetMessageBoxHandler(m_previous);
    theApp.ClearWorkFolder();
    unlink(Path().c_str());
    rmdir(m_dir.c_str());
    theApp.m_strTempPath = m_tempBefore;
  }
  // Where the test writes its image.
  std::string Path() const { return m_dir + "/image.pst"; }

  std::string m_dir;
  CString m_tempBefore;
  MessageBoxHandler m_previous;
};
