// The name-to-id map (node 0x61): which named property each local id 0x8000+ stands for.
#include <new>
#include <cstdlib>
#include <cstring>

#include "reader/byte_view.h"
#include "reader/format.h"
#include "reader/pst_class.h"

namespace {
// The property ids of the map node's entry stream and string stream, matched against each row's
// nPropId when the node is loaded.
constexpr DWORD kPidTagNameidStreamEntry = 0x0003;
constexpr DWORD kPidTagNameidStreamString = 0x0004;
// Each entry is 8 bytes: a 32-bit numeric id or string-stream offset, a 16-bit word whose low bit
// picks the kind, and a 16-bit index.
constexpr size_t kNameIdSize = 8;
// A damaged map could claim millions of entries; no file holds more ids than this.
constexpr size_t kMaxNamedProps = 0x8000;

// Keeps the list ascending by propId, inserting before the first node whose id is not lower; e.g.
// into 0x8000, 0x8002 a new 0x8001 goes between them.
void InsertSorted(NamedPropertyNode** head, NamedPropertyNode* node) {
  NamedPropertyNode** at = head;
  while (*at && (*at)->propId < node->propId) at = &(*at)->pNext;
  // Of equal ids the one read last comes first, so resolving finds it.
  node->pNext = *at;
  *at = node;
}
}  // namespace

// Keeps the low byte of each UTF-16 unit and stops after cb/2 units or at a unit whose low byte is
// zero. An odd trailing byte is dropped, and cb <= 0 or null text gives an empty string; e.g. cb 6
// over "A\0B\0C\0" gives "ABC". The result is malloc'd.
char* PstClass::NarrowString(const BYTE* text, int cb) {
  int units = cb > 0 ? cb / 2 : 0;
  char* out = static_cast<char*>(std::malloc(static_cast<size_t>(units) + 1));
  if (!out) return nullptr;
  int n = 0;
  for (; n < units && text && text[2 * n] != 0; ++n) out[n] = static_cast<char>(text[2 * n]);
  out[n] = 0;
  return out;
}

// Frees each node's value and then the node; always returns 1.
int PstClass::FreeNamedPropertyList(NamedPropertyNode* head) {
  while (head) {
    NamedPropertyNode* next = head->pNext;
    std::free(head->pValue);
    std::free(head);
    head = next;
  }
  return 1;
}

// Frees both the current list and every list kept aside by earlier loads.
void PstClass::FreeNamedPropertyList() {
  if (m_ppNamedProps) {
    FreeNamedPropertyList(*m_ppNamedProps);
    *m_ppNamedProps = nullptr;
  }
  for (NamedPropertyNode* old : m_vecOldNamedProps) FreeNamedPropertyList(old);
  m_vecOldNamedProps.clear();
}

// Reads entries until the entry bytes run out, a zero word, kMaxNamedProps entries, or a failed
// allocation. A node's pValue stays null (calloc) when its name cannot be read.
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
    // Only the low 16 bits are kept as the id or string offset when lowWordIds is set.
    if (lowWordIds) dwPropertyID &= 0xFFFF;
    auto* node = static_cast<NamedPropertyNode*>(std::calloc(1, sizeof(NamedPropertyNode)));
    if (!node) break;
    node->guidWord = word;
    // The local id comes from the index: index 5 gives 0x8005.
    node->propId = 0x8000u + wPropIdx;
    if (word & 1) {
      node->kind = NAMED_PROP_STRING;
      // The string stream holds a 32-bit byte length and that many bytes of UTF-16LE.
      auto len = ss.U32(dwPropertyID);
      // The length must be positive as a signed value and its bytes must fit after the 4-byte
      // length; e.g. offset 0x10 with length 8 reads bytes 0x14 to 0x1B.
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

// Returns 1 when a list was built, 0 when the node, its rows or its entry stream are missing, and
// -1 on a file or allocation exception. Subnodes and rows are freed on every path.
int PstClass::LoadNamedPropertyMapImpl(bool ansi) {
  SubnodeListEntry* subnodes = nullptr;
  PropertyRow* rows = nullptr;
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
      // The node counts only when its data block is in the block index, as in the ANSI search.
      if (index >= 0 && !m_blockIndex.Contains(m_vecNodes[index].bidData)) index = -1;
    }
    if (index < 0) {
      FreeSubnodeList(subnodes);
      return 0;
    }
    rows = ReadNodeProperties(m_ppNamedProps, m_vecNodes[index].bidData, subnodes);
    if (!rows) {
      FreeSubnodeList(subnodes);
      return 0;
    }
    const PropertyRecord* entries = nullptr;
    const PropertyRecord* strings = nullptr;
    // Scanning stops at the first null record; of repeated ids the last one wins.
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
    // A size is passed only with a non-null pointer, so a missing string stream leaves string
    // names null.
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

int PstClass::LoadNamedPropertyMap() { return LoadNamedPropertyMapImpl(false); }
// The ANSI class masks ids to 16 bits and searches the node list linearly.
int Pst32Class::LoadNamedPropertyMap() { return LoadNamedPropertyMapImpl(true); }
