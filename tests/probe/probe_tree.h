// The Standard run and the folder tree as the main window fills it, for pst-probe tree.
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
  int64_t index = -1;   // the folder's record in m_vecNodes
  bool deeper = false;  // nested too deep: listed under the deepest folder shown above it
};

// The tree below the store's root folder, in display order: the root line (labelled
// rootLabel) first, then each folder after its parent, siblings in record order.
std::vector<TreeLine> FolderTree(PstClass& reader, const std::string& rootLabel);

// The folder record `index` labelled `label` at `depth`, with the folders below it.
std::vector<TreeLine> SubTree(PstClass& reader, int64_t index, const std::string& label, int depth);

}  // namespace probe
