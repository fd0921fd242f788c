// The folder hierarchy: every node hung under the record of its parent NID.
#include <algorithm>
#include <memory>
#include <vector>

#include "reader/format.h"
#include "reader/pst_class.h"

namespace {

const char* const kNidTypeNames[32] = {
    "NID_TYPE_NONE",
    "NID_TYPE_INTERNAL",
    "NID_TYPE_NORMAL_FOLDER",
    "NID_TYPE_SEARCH_FOLDER",
    "NID_TYPE_NORMAL_MESSAGE",
    "NID_TYPE_ATTACHMENT",
    "NID_TYPE_SEARCH_UPDATE_QUEUE",
    "NID_TYPE_SEARCH_CRITERIA_OBJECT",
    "NID_TYPE_ASSOC_MESSAGE",
    "NID_TYPE_STORAGE",
    "NID_TYPE_CONTENTS_TABLE_INDEX",
    "NID_TYPE_RECEIVE_FOLDER_TABLE",
    "NID_TYPE_OUTGOING_QUEUE_TABLE",
    "NID_TYPE_HIERARCHY_TABLE",
    "NID_TYPE_CONTENTS_TABLE",
    "NID_TYPE_ASSOC_CONTENTS_TABLE",
    "NID_TYPE_SEARCH_CONTENTS_TABLE",
    "NID_TYPE_ATTACHMENT_TABLE",
    "NID_TYPE_RECIPIENT_TABLE",
    "NID_TYPE_SEARCH_TABLE_INDEX",
    "NID_TYPE_CONTENTS_SMP",
    "NID_TYPE_ASSOC_CONTENTS_SMP",
    "NID_TYPE_CHANGE_HISTORY_TABLE",
    "NID_TYPE_TOMBSTONE_TABLE",
    "NID_TYPE_TOMBSTONE_DATE_TABLE",
    "NID_TYPE_LREP_DUPS_TABLE",
    "Unknown Type 1A",
    "Unknown Type 1B",
    "Unknown Type 1C",
    "Unknown Type 1D",
    "Unknown Type 1E",
    "NID_TYPE_LTP",
};

// A root folder is its own parent; record 0 heads the orphans and is never linked.
bool IsLinked(const std::vector<NodeRecord>& nodes, size_t i) {
  return i != 0 && nodes[i].nid != static_cast<UINT64>(nodes[i].nidParent);
}

// A damaged file can name parents in a ring (A under B, B under A): such nodes would
// hang below each other and be reachable from no root. Each ring is cut at its lowest
// index, which then goes under record 0 with the rest of the ring below it.
void BreakParentCycles(std::vector<NodeRecord>& nodes, size_t visited) {
  std::vector<uint8_t> state(visited, 0);  // 0 new, 1 on the current path, 2 done
  std::vector<size_t> path;
  for (size_t s = 0; s < visited; ++s) {
    if (state[s]) continue;
    path.clear();
    size_t cur = s;
    for (;;) {
      state[cur] = 1;
      path.push_back(cur);
      if (!IsLinked(nodes, cur)) break;
      int64_t p = nodes[cur].Parent();
      if (p < 0 || static_cast<size_t>(p) >= visited || static_cast<size_t>(p) == cur) break;
      size_t up = static_cast<size_t>(p);
      if (state[up] == 2) break;
      if (state[up] == 1) {
        size_t lowest = up;
        for (size_t k = path.size(); k-- > 0 && path[k] != up;) lowest = std::min(lowest, path[k]);
        nodes[lowest].SetParent(0);
        break;
      }
      cur = up;
    }
    for (size_t k : path) state[k] = 2;
  }
}
}  // namespace

CString PstClass::GetNidTypeName(UINT64 nid) { return CString(kNidTypeNames[GetNidType(nid)]); }

int PstClass::LinkNodeToParent(UINT64 index) {
  if (index >= m_vecNodes.size() || !IsLinked(m_vecNodes, static_cast<size_t>(index))) return 1;
  std::vector<NodeRecord>& nodes = m_vecNodes.Edit();
  NodeRecord& node = nodes[index];
  int64_t p = node.Parent();
  // A parent index that points nowhere, or at the node itself, leaves it an orphan.
  if (p < 0 || static_cast<UINT64>(p) >= nodes.size() || static_cast<UINT64>(p) == index) {
    p = 0;
    node.SetParent(0);
  }
  NodeRecord& parent = nodes[static_cast<size_t>(p)];
  // New children go in front: a chain lists them latest record first.
  if (parent.FirstChild() != -1) node.SetNextSibling(parent.FirstChild());
  parent.SetFirstChild(static_cast<int64_t>(index));
  return 1;
}

SharedVector<NodeRecord> PstClass::BuildFolderTree() {
  m_pRun->ProgressRange(100);
  m_pRun->Progress(0);
  const UINT64 count = m_vecNodes.size();
  size_t visited = 0;
  for (UINT64 i = 0; i < count && Running(); ++i) {
    m_pRun->Progress(static_cast<INT64>(static_cast<DWORD>(i * 100 / count)));
    if (m_vecNodes[i].nid == kNidDeletedItems) m_nDeletedItemsIndex = i;
    NodeRecord& node = m_vecNodes.Edit()[i];
    auto it = m_mapNodes.find(static_cast<UINT64>(node.nidParent));
    if (it != m_mapNodes.end()) {
      if (node.Parent() == -1) node.SetParent(it->second);
    } else {
      node.SetParent(0);
    }
    visited = static_cast<size_t>(i + 1);
  }
  // Parents are all known before any link is made, so that rings can be cut first.
  BreakParentCycles(m_vecNodes.Edit(), visited);
  for (size_t i = 0; i < visited; ++i) LinkNodeToParent(i);
  m_pRun->Progress(100);
  m_mapNodes.clear();
  // Frozen, so that the reader and the result hold one array.
  return m_vecNodes.Share();
}

const std::vector<uint32_t>& PstClass::NodeOrder() {
  if (!m_nodeOrder || m_nNodeOrderStamp != m_vecNodes.Stamp()) {
    const std::vector<NodeRecord>& nodes = m_vecNodes;
    auto order = std::make_shared<std::vector<uint32_t>>(nodes.size());
    for (size_t i = 0; i < nodes.size(); ++i) (*order)[i] = static_cast<uint32_t>(i);
    // Stable: the first record of a NID comes first.
    std::stable_sort(order->begin(), order->end(), [&](uint32_t a, uint32_t b) { return nodes[a].nid < nodes[b].nid; });
    m_nodeOrder = std::move(order);
    m_nNodeOrderStamp = m_vecNodes.Stamp();
  }
  return *m_nodeOrder;
}

int64_t PstClass::FindNodeIndex(UINT64 nid) {
  const std::vector<NodeRecord>& nodes = m_vecNodes;
  if (nodes.size() > UINT32_MAX) {  // beyond what the ordered indexes hold
    for (size_t i = 0; i < nodes.size(); ++i)
      if (nodes[i].nid == nid) return static_cast<int64_t>(i);
    return -1;
  }
  const std::vector<uint32_t>& order = NodeOrder();
  auto it = std::lower_bound(order.begin(), order.end(), nid, [&](uint32_t i, UINT64 n) { return nodes[i].nid < n; });
  return it != order.end() && nodes[*it].nid == nid ? static_cast<int64_t>(*it) : -1;
}
