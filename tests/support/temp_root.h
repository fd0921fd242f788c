// A fixture whose temporary folder, as the user would choose it, is a fresh folder that
// goes away afterwards with the work folder made in it.
#pragma once
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>

#include "platform/app_core.h"

namespace testsupport {

class TempRootTest : public ::testing::Test {
 protected:
  explicit TempRootTest(const char* prefix) : prefix_(prefix) {}
  void SetUp() override {
    std::string tmpl = "/tmp/" + prefix_ + "-XXXXXX";
    root = ::mkdtemp(&tmpl[0]);
    before = theApp.m_strTempPath;
    theApp.m_strTempPath = CString(root);
  }
  void TearDown() override {
    theApp.ClearWorkFolder();
    theApp.m_strTempPath = before;
    ::rmdir(root.c_str());
  }
  std::string root;
  CString before;

 private:
  std::string prefix_;
};

}  // namespace testsupport
