#include "probe_tree.h"

#include <algorithm>
#include <memory>
#include <set>

#include "probe_common.h"
#include "probe_modes.h"
#include "recovery/item_filter.h"

namespace probe {

namespace {

struct Folder {
  std::string name;
  long long count = 0;
  int64_t index = -1;
  bool deeper = false;                            // listed under the deepest folder shown above it
  std::vector<std::unique_ptr<Folder>> children;  // in the order they were met
};

class TreeFiller {
 public:
  explicit TreeFiller(PstClass& r) : m_r(r) {}

  // Adds the folders below record index to top, each with the messages directly in it,
  // walking the child chains as the main window's tree filling does: in pre-order, with a
  // stack of its own, and the folders below the deepest level listed under their
  // ancestor there.
  void Fill(Folder* top, int64_t index) {
    const auto& nodes = m_r.m_vecNodes;
    const int64_t size = static_cast<int64_t>(nodes.size());
    // A damaged chain must not loop: each chain ends at the first record it meets again.
    // The records a chain has met are marked with its frame's number; a frame above it
    // that marks one of them again gives the mark back when it ends.
    std::vector<uint32_t> metBy(static_cast<size_t>(size), 0);
    struct Marked {
      int64_t record;
      uint32_t before;
    };
    std::vector<Marked> marked;
    struct Frame {
      Folder* folder;
      int64_t next;
      uint32_t number;
      size_t markedFrom;  // its marks in `marked` begin here
    };
    uint32_t frames = 0;
    std::vector<Frame> stack;
    auto push = [&](Folder* folder, int64_t first) { stack.push_back(Frame{folder, first, ++frames, marked.size()}); };
    auto pop = [&] {
      for (size_t k = marked.size(); k > stack.back().markedFrom; --k)
        metBy[static_cast<size_t>(marked[k - 1].record)] = marked[k - 1].before;
      marked.resize(stack.back().markedFrom);
      stack.pop_back();
    };
    push(top, nodes[index].FirstChild());
    while (!stack.empty()) {
      Frame& frame = stack.back();
      const int64_t child = frame.next;
      if (child < 0 || child >= size || metBy[static_cast<size_t>(child)] == frame.number ||
          !theApp.IsProcessRunning()) {
        pop();
        continue;
      }
      marked.push_back(Marked{child, metBy[static_cast<size_t>(child)]});
      metBy[static_cast<size_t>(child)] = frame.number;
      frame.next = nodes[child].NextSibling();
      UINT64 nid = nodes[child].nid;
      DWORD type = PstClass::GetNidType(nid);
      if (type != 2 && type != 3) {
        if (type == 4) ++frame.folder->count;
        continue;
      }
      CString name = m_r.GetFolderName(nid);
      if (name.IsEmpty()) name.Format("Folder #%u", ++m_unnamed);
      if (name == "NID_TYPE_NORMAL_MESSAGE") {
        ++frame.folder->count;
        continue;
      }
      if (IsSkippedTypeName(name)) continue;
      if (name == "NID_TYPE_NORMAL_FOLDER") name.Format("Folder #%u", ++m_unnamed);
      name.TrimRight();
      auto f = std::make_unique<Folder>();
      f->name = name.ToUtf8();
      f->index = child;
      Folder* added = f.get();
      const size_t level = stack.size() - 1;  // the frame's folder's
      f->deeper = level >= kDeepestFolderLevel;
      stack[std::min(level, kDeepestFolderLevel)].folder->children.push_back(std::move(f));
      if (m_visited.insert(child).second) push(added, nodes[child].FirstChild());
    }
  }

 private:
  PstClass& m_r;
  unsigned m_unnamed = 0;
  std::set<int64_t> m_visited;
};

void Flatten(const Folder& f, int depth, std::vector<TreeLine>* out) {
  out->push_back({depth, f.name, f.count, f.index, f.deeper});
  // Each child is inserted as the first item, so the tree shows the chain reversed.
  for (auto it = f.children.rbegin(); it != f.children.rend(); ++it) Flatten(**it, depth + 1, out);
}

}  // namespace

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

std::vector<TreeLine> FolderTree(PstClass& reader, const std::string& rootLabel) {
  std::vector<TreeLine> lines;
  const auto& nodes = reader.m_vecNodes;
  for (size_t i = 0; i < nodes.size(); ++i) {
    if (nodes[i].nid == 0 || nodes[i].nid != static_cast<UINT64>(nodes[i].nidParent)) continue;
    lines = SubTree(reader, static_cast<int64_t>(i), rootLabel, 0);
    break;
  }
  return lines;
}

std::vector<TreeLine> SubTree(PstClass& reader, int64_t index, const std::string& label, int depth) {
  std::vector<TreeLine> lines;
  if (index < 0 || static_cast<size_t>(index) >= reader.m_vecNodes.size()) return lines;
  Folder top;
  top.name = label;
  top.index = index;
  TreeFiller(reader).Fill(&top, index);
  Flatten(top, depth, &lines);
  return lines;
}

}  // namespace probe
