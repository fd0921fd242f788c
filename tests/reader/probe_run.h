// Runs the pst-probe executable with arguments and collects its exit status and output.
// The last line of tree, list and items (the check a folder click makes of the file) is
// taken out of the output into fileCheck, so that the lines before it parse alike.
#pragma once
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "support/bounded_child.h"
#include "support/text_lines.h"

struct RunResult {
  int status;
  std::string out;
  std::string err;
  std::string fileCheck;  // "file: ..." without its line end; empty when there was none
};

// Moves a last line "file: ..." of out into *check.
inline void TakeFileCheck(std::string* out, std::string* check) {
  const size_t end = out->size() && out->back() == '\n' ? out->size() - 1 : out->size();
  const size_t start = out->rfind('\n', end == 0 ? 0 : end - 1);
  const size_t line = start == std::string::npos ? 0 : start + 1;
  if (out->compare(line, 6, "file: ") != 0) return;
  *check = out->substr(line, end - line);
  out->erase(line);
}

// The probe's time limit is generous (testsupport::kChildLimit): one still running then is
// killed and its test fails, saying so.
inline RunResult RunProbe(const std::string& args) {
  char errPath[] = "/tmp/probe-err-XXXXXX";
  int fd = mkstemp(errPath);
  close(fd);
  std::string cmd = std::string(PST_PROBE_PATH) + " " + args + " 2>" + errPath;
  RunResult r{};
  testsupport::CommandRun run = testsupport::RunCommand(cmd);
  r.out = std::move(run.out);
  r.status = run.end.timedOut ? -1 : run.end.status;
  if (run.end.timedOut) ADD_FAILURE() << "pst-probe " << args << ": " << run.end.Describe();
  TakeFileCheck(&r.out, &r.fileCheck);
  std::ifstream e(errPath);
  std::stringstream ss;
  ss << e.rdbuf();
  r.err = ss.str();
  unlink(errPath);
  return r;
}

// The ids (first cell) of the rows that a list (pst-probe list's lines) shows in more
// than one place.
inline std::vector<std::string> ListedTwice(const std::string& list) {
  std::map<std::string, int> seen;
  std::vector<std::string> twice;
  ForEachLine(list, [&](const std::string& line) {
    if (line.empty() || line[0] == '#' || line.find('\t') == std::string::npos) return;
    const std::string id = line.substr(0, line.find('\t'));
    if (++seen[id] == 2) twice.push_back(id);
  });
  return twice;
}
