// The message rows of a folder as the folder listing makes them, for pst-probe list.
#pragma once
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "probe_tree.h"
#include "reader/pst_class.h"

namespace probe {

struct ListRow {
  UINT64 nid = 0;
  std::string messageClass;  // UTF-8, as the grid shows the texts
  std::string sender;
  std::string subject;
  std::string date;  // the delivery time
  bool attachment = false;
  bool damaged = false;  // the mark the window draws when it lists the row
};

// The rows of the folder record `index`: the children that are normal messages by name or
// contacts, notes or distribution lists by class, and whose summary could be read.
std::vector<ListRow> ListFolder(PstClass& reader, int64_t index);
// The same rows handed over one at a time, none kept.
void ForEachListRow(PstClass& reader, int64_t index, const std::function<void(const ListRow&)>& row);

// "# path" and one tab-separated line per row, for every folder of the tree.
std::string ListTree(PstClass& reader);
// The same for the folders of a tree made elsewhere (the root line's label is left out).
std::string ListLines(PstClass& reader, const std::vector<TreeLine>& lines);
// ListLines written to out line by line, so that a big file's listing is never held whole.
void WriteListLines(PstClass& reader, const std::vector<TreeLine>& lines, std::FILE* out);

}  // namespace probe
