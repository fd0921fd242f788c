// The three recovery runs as the recovery threads make them, and the tree and list each
// mode shows, for pst-probe tree and list with --mode and --align.
#pragma once
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "probe_tree.h"
#include "reader/pst_class.h"

namespace probe {

struct RunOptions {
  int mode = RECOVERY_MODE_STANDARD;  // RECOVERY_MODE_*
  bool align = false;                 // find the adjustment factor first
};

// Takes --mode standard|advanced|deep and --align out of the subcommand's arguments.
// Returns false with one error line in *error on anything else.
bool ParseRunOptions(const std::vector<std::string>& args, RunOptions* out, std::string* error);

// Runs the mode's scan sequence on an opened reader. On failure returns false with the
// failing step (and its message box text) in *error.
bool RunRecovery(PstClass& reader, const RunOptions& opt, std::string* error);

// The tree the mode shows after a run. Standard: the store's folders. Advanced: the same
// with "Lost & Found" (the nodes whose parent was not found) as the root's first child, or
// only that when no root folder with children was found. Deep: "Lost & Found" with the
// number of listed hits, or nothing when no hit is listed.
std::vector<TreeLine> RecoveredTree(PstClass& reader, const RunOptions& opt, const std::string& rootLabel);

// The rows the mode lists: per folder of the tree "# PATH" and one tab-separated line per
// message (Deep: one "# Lost & Found" with a line per listed hit, its file offset first).
std::string RecoveredList(PstClass& reader, const RunOptions& opt);
// The same written to out as it is made.
void WriteRecoveredList(PstClass& reader, const RunOptions& opt, std::FILE* out);

// The Deep list's rows: hits with a summary that is not empty and not a system item.
struct DeepRow {
  size_t hit = 0;
  std::string line;  // the listed texts, tab-separated, as in RecoveredList
};
std::vector<DeepRow> DeepRows(PstClass& reader);

}  // namespace probe
