// The name-to-id map (node 0x61): which named property each local id 0x8000+ stands for.
#include <functional>
#include <new>
#include <optional>
#include <vector>
#include <cstdlib>
#include <cstring>

#include "reader/byte_view.h"
#include "reader/format.h"
#include "reader/pst_class.h"
#include "reader/pst_layout.h"

namespace {
constexpr DWORD kPidTagNameidStreamEntry = 0x0003;
constexpr DWORD kPidTagNameidStreamString = 0x0004;
constexpr size_t kNameIdSize = 8;
// A damaged map could claim millions of entries; no file holds more ids than this.
constexpr size_t kMaxNamedProps = 0x8000;

void InsertSorted(NamedPropertyNode** head, NamedPropertyNode* node) {
  NamedPropertyNode** at = head;
  while (*at && (*at)->propId < node->propId) at = &(*at)->pNext;
  // Of equal ids the one read last comes first, so resolving finds it.
  node->pNext = *at;
  *at = node;
}

// Deeper than any real node B-tree; a damaged tree that goes further finds nothing.
constexpr int kMaxDescent = 16;

struct NodeFound {
  UINT64 bidData = 0;
  UINT64 bidSub = 0;
};

// One node's record, found by descending the node B-tree from its root page: a page per
// level, each checked (inside the file, a node page, entry count and size as the layout
// has them, levels going down); nothing when any of them is not.
template <class L>
std::optional<NodeFound> NodeOnPages(const std::function<UINT(UINT64, void*, UINT)>& read, UINT64 root, UINT64 fileSize,
                                     UINT64 nid) {
  using namespace pstlayout;
  std::vector<BYTE> page(L::kPageSize);
  UINT64 at = root;
  int above = 256;  // the level of the page before: each page lies below it
  for (int depth = 0; depth < kMaxDescent; ++depth) {
    if (at == 0 || at > fileSize || L::kPageSize > fileSize - at) return std::nullopt;
    if (read(at, page.data(), static_cast<UINT>(L::kPageSize)) != L::kPageSize) return std::nullopt;
    const BTPAGEMETA meta = Meta<L>(page.data());
    if (meta.ptype != kPtypeNbt || meta.cLevel >= above) return std::nullopt;
    above = meta.cLevel;
    const ByteView v(page.data(), L::kMetaOffset);
    if (meta.cLevel == 0) {
      if (meta.cbEnt != NbtEntrySize<L>() || meta.cEnt > L::kNbtLeafMax) return std::nullopt;
      for (UINT k = 0; k < meta.cEnt; ++k) {
        const size_t e = k * NbtEntrySize<L>();
        const std::optional<UINT64> id = Id(v, e, L::kIdSize);
        if (!id || (*id & 0xFFFFFFFFu) != nid) continue;
        const std::optional<UINT64> data = Id(v, e + L::kIdSize, L::kIdSize);
        const std::optional<UINT64> sub = Id(v, e + 2 * L::kIdSize, L::kIdSize);
        if (!data || !sub) return std::nullopt;
        return NodeFound{*data, *sub};
      }
      return std::nullopt;
    }
    if (meta.cbEnt != 3 * L::kIdSize || meta.cEnt == 0 || meta.cEnt > L::kIndexMax) return std::nullopt;
    std::optional<UINT64> next;
    for (UINT k = 0; k < meta.cEnt; ++k) {
      const BTENTRY e = BtEntry<L>(v, k);
      if (e.btkey > nid) break;
      next = e.ib;
    }
    if (!next) return std::nullopt;
    at = *next;
  }
  return std::nullopt;
}
}  // namespace

char* PstClass::NarrowString(const BYTE* text, int cb) {
  int units = cb > 0 ? cb / 2 : 0;
  char* out = static_cast<char*>(std::malloc(static_cast<size_t>(units) + 1));
  if (!out) return nullptr;
  int n = 0;
  for (; n < units && text && text[2 * n] != 0; ++n) out[n] = static_cast<char>(text[2 * n]);
  out[n] = 0;
  return out;
}

int PstClass::FreeNamedPropertyList(NamedPropertyNode* head) {
  while (head) {
    NamedPropertyNode* next = head->pNext;
    std::free(head->pValue);
    std::free(head);
    head = next;
  }
  return 1;
}

void PstClass::FreeNamedPropertyList() {
  if (m_ppNamedProps) {
    FreeNamedPropertyList(*m_ppNamedProps);
    *m_ppNamedProps = nullptr;
  }
  for (NamedPropertyNode* old : m_vecOldNamedProps) FreeNamedPropertyList(old);
  m_vecOldNamedProps.clear();
}

NamedPropertyNode* PstClass::BuildNamedPropertyList(const BYTE* entries, UINT64 cbEntries, const BYTE* strings,
                                                    UINT64 cbStrings, bool lowWordIds) {
  ByteView es(entries, static_cast<size_t>(cbEntries));
  ByteView ss(strings, static_cast<size_t>(cbStrings));
  NamedPropertyNode* head = nullptr;
  for (size_t off = 0, count = 0; es.Has(off, kNameIdSize) && count < kMaxNamedProps; off += kNameIdSize, ++count) {
    DWORD dwPropertyID = *es.U32(off);
    WORD word = *es.U16(off + 4);
    WORD wPropIdx = *es.U16(off + 6);
    if (word == 0) break;
    if (lowWordIds) dwPropertyID &= 0xFFFF;
    auto* node = static_cast<NamedPropertyNode*>(std::calloc(1, sizeof(NamedPropertyNode)));
    if (!node) break;
    node->guidWord = word;
    node->propId = 0x8000u + wPropIdx;
    if (word & 1) {
      node->kind = NAMED_PROP_STRING;
      // The string stream holds a 32-bit byte length and that many bytes of UTF-16LE.
      auto len = ss.U32(dwPropertyID);
      if (len && static_cast<int32_t>(*len) > 0 && ss.Has(static_cast<size_t>(dwPropertyID) + 4, *len))
        node->pValue = NarrowString(ss.data() + dwPropertyID + 4, static_cast<int>(*len));
    } else {
      node->kind = NAMED_PROP_NUMERIC;
      auto* id = static_cast<DWORD*>(std::malloc(sizeof(DWORD)));
      if (id) *id = dwPropertyID;
      node->pValue = id;
    }
    InsertSorted(&head, node);
  }
  return head;
}

int PstClass::LoadNamedPropertyMapImpl(bool ansi) {
  SubnodeListEntry* subnodes = nullptr;
  try {
    if (std::optional<BlockDescriptor> sub = AnySubnodeBlockOfNid(kNidNameToIdMap))
      subnodes = ReadSubnodeList(&*sub, nullptr);
    int64_t index = -1;
    if (ansi) {
      // The ANSI reader searches the node list record by record, polling the run flag.
      for (size_t i = 0; i < m_vecNodes.size(); ++i) {
        if (!Running()) break;
        if (m_vecNodes[i].nid == kNidNameToIdMap && m_blockIndex.Contains(m_vecNodes[i].bidData)) {
          index = static_cast<int64_t>(i);
          break;
        }
      }
    } else {
      index = FindNodeIndex(kNidNameToIdMap);
      if (index >= 0 && !m_blockIndex.Contains(m_vecNodes[index].bidData)) index = -1;
    }
    if (index < 0) {
      FreeSubnodeList(subnodes);
      return 0;
    }
    return NamedPropertyMapFrom(m_vecNodes[index].bidData, subnodes, ansi);
  } catch (const CFileException&) {
    FreeSubnodeList(subnodes);
    return -1;
  } catch (const std::bad_alloc&) {
    FreeSubnodeList(subnodes);
    return -1;
  }
}

int PstClass::NamedPropertyMapFrom(UINT64 bidData, SubnodeListEntry* subnodes, bool ansi) {
  PropertyRow* rows = nullptr;
  try {
    rows = ReadNodeProperties(m_ppNamedProps, bidData, subnodes);
    if (!rows) {
      FreeSubnodeList(subnodes);
      return 0;
    }
    const PropertyRecord* entries = nullptr;
    const PropertyRecord* strings = nullptr;
    for (DWORD i = 0; i < rows->nCount; ++i) {
      const PropertyRecord* r = rows->ppRecords[i];
      if (!r) break;
      if (r->nPropId == kPidTagNameidStreamEntry) entries = r;
      if (r->nPropId == kPidTagNameidStreamString) strings = r;
    }
    if (!entries) {
      FreeSubnodeList(subnodes);
      FreePropertyRows(rows);
      return 0;
    }
    NamedPropertyNode* head = BuildNamedPropertyList(entries->pValue, entries->pValue ? entries->nSize : 0,
                                                     strings ? strings->pValue : nullptr,
                                                     strings && strings->pValue ? strings->nSize : 0, ansi);
    FreeSubnodeList(subnodes);
    FreePropertyRows(rows);
    // An earlier list is not freed: records read with it still point at its names.
    if (*m_ppNamedProps) m_vecOldNamedProps.push_back(*m_ppNamedProps);
    *m_ppNamedProps = head;
    return 1;
  } catch (const CFileException&) {
    FreeSubnodeList(subnodes);
    FreePropertyRows(rows);
    return -1;
  } catch (const std::bad_alloc&) {
    FreeSubnodeList(subnodes);
    FreePropertyRows(rows);
    return -1;
  }
}

int PstClass::LoadDeepNamedPropertyMap() {
  // Only where the Deep scan indexed the blocks by their trailers: the map's blocks are
  // read through that index, never through a loaded block B-tree.
  if (m_b4KPages || !m_deepBlocks) return 0;
  const bool ansi = m_nPstType == PST_TYPE_ANSI;
  SubnodeListEntry* subnodes = nullptr;
  try {
    BYTE root[8] = {};
    const UINT64 rootAt = ansi ? 188 : 224;
    const UINT width = ansi ? 4 : 8;
    if (ReadAt(rootAt, root, width) != width) return 0;
    const UINT64 ib = ansi ? le::Get32(root) : le::Get64(root);
    const UINT64 size = m_filePst.GetLength();
    const std::optional<NodeFound> node =
        ansi ? NodeOnPages<pstlayout::Ansi>(FileReads(), ib, size, kNidNameToIdMap)
             : NodeOnPages<pstlayout::Unicode512>(FileReads(), ib, size, kNidNameToIdMap);
    if (!node || !FindBlock(node->bidData)) return 0;
    if (node->bidSub)
      if (std::optional<BlockDescriptor> sub = FindBlock(node->bidSub)) subnodes = ReadSubnodeList(&*sub, nullptr);
    return NamedPropertyMapFrom(node->bidData, subnodes, ansi) == 1 ? 1 : 0;
  } catch (const CFileException&) {
    FreeSubnodeList(subnodes);
    return 0;
  } catch (const std::bad_alloc&) {
    FreeSubnodeList(subnodes);
    return 0;
  }
}

int PstClass::LoadNamedPropertyMap() { return LoadNamedPropertyMapImpl(false); }
int Pst32Class::LoadNamedPropertyMap() { return LoadNamedPropertyMapImpl(true); }
