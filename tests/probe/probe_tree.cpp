#include "probe_tree.h"

#include "probe_common.h"
#include "probe_modes.h"
#include "recovery/folder_tree.h"

namespace probe {

bool RunStandard(PstClass& reader, std::string* error) {
  RunOptions opt;
  return RunRecovery(reader, opt, error);
}

std::unique_ptr<PstClass> OpenStandard(const std::string& path, std::string* error) {
  Options opt;
  opt.file = path;
  std::unique_ptr<PstClass> reader = OpenReader(opt);
  if (!reader) {
    *error = "cannot open " + path;
    return nullptr;
  }
  if (!RunStandard(*reader, error)) reader.reset();
  return reader;
}

std::vector<TreeLine> ShownTree(PstClass& reader, int mode, const std::string& rootLabel) {
  std::vector<TreeLine> lines;
  for (FolderTreeLine& l : ShownFolderTree(reader, mode, CString(rootLabel)))
    lines.push_back({l.depth, l.name.ToUtf8(), l.count, l.record, l.deeper});
  return lines;
}

std::vector<TreeLine> FolderTree(PstClass& reader, const std::string& rootLabel) {
  return ShownTree(reader, RECOVERY_MODE_STANDARD, rootLabel);
}

}  // namespace probe
