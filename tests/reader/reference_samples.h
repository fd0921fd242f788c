// The shared samples that have a per-item reference TSV.
#pragma once
#include <dirent.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include "support/test_paths.h"

namespace refsamples {

// Neither reader opens this file: its block B-tree is damaged (the reference's exporter
// reports a header checksum mismatch and exports nothing).
constexpr char kUnreadable[] = "aspose-net__AddingBulkMessagesWithImprovedPerformance.pst";

// File names of the samples, sorted.
inline std::vector<std::string> Samples() {
  std::vector<std::string> out;
  std::string dir = testpaths::SharedPstDir() + "/reference";
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* e = readdir(d)) {
      std::string n = e->d_name;
      if (n.size() > 4 && n.compare(n.size() - 4, 4, ".tsv") == 0) out.push_back(n.substr(0, n.size() - 4));
    }
    closedir(d);
  }
  std::sort(out.begin(), out.end());
  return out;
}

// The cells of a TSV line (or the elements of a list cell), empty last cell included.
inline std::vector<std::string> SplitCells(const std::string& line, char sep = '\t') {
  std::vector<std::string> cells;
  std::string cell;
  std::istringstream in(line);
  while (std::getline(in, cell, sep)) cells.push_back(cell);
  if (!line.empty() && line.back() == sep) cells.push_back("");
  return cells;
}

// The reference's exporter writes these characters of folder and attachment names as '_'.
inline std::string Sanitise(const std::string& name) {
  std::string out;
  for (unsigned char c : name) {
    bool bad =
        c < 0x20 || c == 0x7F || std::string("/\\!$%&*+:;<>?@|~").find(static_cast<char>(c)) != std::string::npos;
    out += bad ? '_' : static_cast<char>(c);
  }
  return out;
}

}  // namespace refsamples
