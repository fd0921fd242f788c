// The Standard run and the folder tree the main window shows, for pst-probe tree.
#pragma once
#include <memory>
#include <string>
#include <vector>

#include "reader/pst_class.h"

namespace probe {

// Runs the Standard recovery steps on an opened reader: header, node B-tree, spill file,
// block B-tree, named-property map, folder linking. On failure returns false with the
// failing step and its message in *error.
bool RunStandard(PstClass& reader, std::string* error);

// A reader for the file as Auto Detect chooses it, after the Standard run; null (with
// *error set) when it cannot be opened or the run fails.
std::unique_ptr<PstClass> OpenStandard(const std::string& path, std::string* error);

struct TreeLine {
  int depth = 0;        // 0 for the root item
  std::string name;     // UTF-8
  long long count = 0;  // message nodes directly in the folder
  int64_t index = -1;   // the folder's record in m_vecNodes (Lost & Found: its source record)
  bool deeper = false;  // nested too deep: listed under the deepest folder shown above it
};

// The tree a Standard (or Advanced) run shows, in display order (recovery/folder_tree.h):
// the root line (labelled rootLabel) first, then each folder after its parent.
std::vector<TreeLine> ShownTree(PstClass& reader, int mode, const std::string& rootLabel);
// The Standard run's tree.
std::vector<TreeLine> FolderTree(PstClass& reader, const std::string& rootLabel);

}  // namespace probe
