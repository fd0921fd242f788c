// Auto Detect on every shared sample, against the format and encoding that the samples'
// README lists, and the probe's answers for files that are no PST files.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <regex>
#include <sstream>

#include "probe/probe_common.h"
#include "probe_run.h"
#include "support/test_paths.h"

namespace {

struct Sample {
  std::string file;
  std::string format;
  std::string encoding;
};

std::vector<Sample> ReadSampleTable() {
  std::ifstream in(testpaths::SharedPstDir() + "/README.md");
  std::vector<Sample> out;
  std::string line;
  std::regex row(R"(^\| ([^ |]+\.(pst|ost)) \| ([^|]+) \| ([^|]+) \|)");
  while (std::getline(in, line)) {
    std::smatch m;
    if (!std::regex_search(line, m, row)) continue;
    auto trim = [](std::string s) {
      s.erase(0, s.find_first_not_of(' '));
      s.erase(s.find_last_not_of(' ') + 1);
      return s;
    };
    out.push_back({m[1], trim(m[3]), trim(m[4])});
  }
  return out;
}

}  // namespace

TEST(SampleDetection, EverySampleGetsItsListedFormatAndEncoding) {
  std::vector<Sample> samples = ReadSampleTable();
  ASSERT_GE(samples.size(), 40u);
  for (const Sample& s : samples) {
    SCOPED_TRACE(s.file);
    probe::Detection d = probe::Detect(testpaths::SharedPstDir() + "/" + s.file);
    ASSERT_TRUE(d.error.empty()) << d.error;
    bool ansi = s.format.rfind("ANSI", 0) == 0;
    bool fourK = s.format.find("4K") != std::string::npos;
    EXPECT_EQ(d.version, ansi ? PST_VERSION_ANSI : PST_VERSION_UNICODE);
    int expected = fourK                          ? ENCRYPTION_DEFLECT
                   : s.encoding == "none"         ? ENCRYPTION_NONE
                   : s.encoding == "compressible" ? ENCRYPTION_COMPRESSIBLE
                   : s.encoding == "high"         ? ENCRYPTION_HIGH
                                                  : -1;
    EXPECT_EQ(d.encryption, expected);
  }
}

TEST(ProbeDetect, PrintsOneLineForASample) {
  RunResult r = RunProbe("detect " + testpaths::SharedPstDir() + "/pstsdk__sample2.pst");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "version=ANSI encryption=COMPRESSIBLE\n");
  r = RunProbe("detect " + testpaths::SharedPstDir() + "/pst-extractor__enron.pst");
  EXPECT_EQ(r.out, "version=UNICODE encryption=COMPRESSIBLE\n");
}

TEST(ProbeDetect, GivesOneErrorLineForFilesItCannotUse) {
  char dir[] = "/tmp/probe-bad-XXXXXX";
  ASSERT_TRUE(mkdtemp(dir));
  std::string d = dir;
  std::ofstream(d + "/empty.pst").close();
  std::ofstream(d + "/short.pst") << "!BDN";
  std::ofstream(d + "/text.pst") << std::string(4000, 'x');
  const char* files[] = {"empty.pst", "short.pst", "text.pst", "missing.pst"};
  for (const char* f : files) {
    SCOPED_TRACE(f);
    RunResult r = RunProbe("detect " + d + "/" + f);
    EXPECT_NE(r.status, 0);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    EXPECT_EQ(r.err.rfind("error: ", 0), 0u) << r.err;
    unlink((d + "/" + f).c_str());
  }
  rmdir(dir);
  EXPECT_NE(RunProbe("detect").status, 0);
  EXPECT_NE(RunProbe("frobnicate x.pst").status, 0);
}
