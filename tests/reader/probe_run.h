// Runs the pst-probe executable with arguments and collects its exit status and output.
// The last line of tree, list and items (the check a folder click makes of the file) is
// taken out of the output into fileCheck, so that the lines before it parse alike.
#pragma once
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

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

inline RunResult RunProbe(const std::string& args) {
  char errPath[] = "/tmp/probe-err-XXXXXX";
  int fd = mkstemp(errPath);
  close(fd);
  std::string cmd = std::string(PST_PROBE_PATH) + " " + args + " 2>" + errPath;
  RunResult r{};
  FILE* p = popen(cmd.c_str(), "r");
  char buf[512];
  while (p && fgets(buf, sizeof buf, p)) r.out += buf;
  r.status = p ? pclose(p) : -1;
  TakeFileCheck(&r.out, &r.fileCheck);
  std::ifstream e(errPath);
  std::stringstream ss;
  ss << e.rdbuf();
  r.err = ss.str();
  unlink(errPath);
  return r;
}
