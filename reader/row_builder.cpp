#include "reader/row_builder.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

#include "reader/pst_class.h"

namespace heapwalk {

namespace {

bool IsFixed32(uint16_t type) { return type == 0x0002 || type == 0x0003 || type == 0x000B; }

// Values up to this size go in the arena; larger ones (bodies, big binaries) are
// allocated on their own, so that releasing one early gives its memory back.
constexpr size_t kArenaValueMost = 2048;
constexpr size_t kChunkMost = 64 * 1024;
constexpr size_t kAlign = 8;
constexpr size_t kSmallestChunk = 256;

}  // namespace

RowArena::Chunk* RowArena::NewChunk(size_t bytes) {
  Chunk* c = static_cast<Chunk*>(std::malloc(sizeof(Chunk) + bytes));
  if (!c) return nullptr;
  c->bytes = bytes;
  if (!m_first) {
    c->next = nullptr;
    m_first = c;
  } else {
    c->next = m_first->next;
    m_first->next = c;
  }
  return c;
}

void RowArena::ExpectAbout(size_t n) {
  if (m_first) return;
  m_nextSize = std::min(std::max((n + kAlign - 1) / kAlign * kAlign, kSmallestChunk), kFirstChunkBytes);
}

void* RowArena::Take(size_t n) {
  n = (n + kAlign - 1) / kAlign * kAlign;
  if (n == 0) n = kAlign;
  if (static_cast<size_t>(m_end - m_at) >= n) {
    void* p = m_at;
    m_at += n;
    return p;
  }
  if (n > m_nextSize / 4) {
    // A chunk of its own; what is left of the current one stays in use.
    Chunk* c = NewChunk(n);
    return c ? c + 1 : nullptr;
  }
  Chunk* c = NewChunk(m_nextSize);
  if (!c) return nullptr;
  m_at = reinterpret_cast<BYTE*>(c + 1);
  m_end = m_at + m_nextSize;
  m_nextSize = std::min(2 * m_nextSize, kChunkMost);
  void* p = m_at;
  m_at += n;
  return p;
}

void RowArena::FreeArena(void* handle) {
  Chunk* first = static_cast<Chunk*>(handle);
  if (!first) return;
  for (Chunk* c = first->next; c;) {
    Chunk* next = c->next;
    std::free(c);
    c = next;
  }
  std::free(first);
}

RowListBuilder::~RowListBuilder() {
  // Rows not handed over hold the arena: freeing them frees it.
  if (m_head) m_arena.Disown();
  PstClass::FreePropertyRows(m_head);
}

PropertyRow* RowListBuilder::Release() {
  PropertyRow* h = m_head;
  m_head = nullptr;
  if (h) m_arena.Disown();
  return h;
}

bool RowListBuilder::IsVariable(uint16_t type) const {
  if (type == 0x101F) return m_opt.mvUnicodeIsVariable;
  return heapwalk::IsVariableType(type);
}

bool RowListBuilder::CopyValue(const uint8_t* src, size_t n, PropertyRecord* rec) {
  BYTE* p = nullptr;
  if (n + 2 <= kArenaValueMost) {
    p = static_cast<BYTE*>(m_arena.Take(n + 2));
    rec->bValueInArena = 1;
  } else {
    p = static_cast<BYTE*>(std::malloc(n + 2));
    rec->bValueInArena = 0;
  }
  if (!p) {
    rec->bValueInArena = 0;
    return false;
  }
  if (src && n)
    std::memcpy(p, src, n);
  else
    std::memset(p, 0, n);
  p[n] = 0;
  p[n + 1] = 0;
  rec->pValue = p;
  rec->nSize = n;
  return true;
}

bool RowListBuilder::BeginRow(uint32_t slots, uint32_t rowCount) {
  // An empty row keeps one slot, so that it is a row with a slot array.
  const size_t n = slots ? slots : 1;
  // Values in place: the rows need their records and the fixed values' copies alone.
  if (!m_head && m_opt.valuesInPlace)
    m_arena.ExpectAbout(std::max<size_t>(rowCount, 1) *
                        (sizeof(PropertyRow) + n * (sizeof(PropertyRecord*) + sizeof(PropertyRecord) + 8)));
  void* rowAt = m_arena.Take(sizeof(PropertyRow));
  void* slotsAt = rowAt ? m_arena.Take(n * sizeof(PropertyRecord*)) : nullptr;
  if (!slotsAt) return false;  // what was taken goes with the arena
  PropertyRow* row = new (rowAt) PropertyRow();
  row->ppRecords = static_cast<PropertyRecord**>(std::memset(slotsAt, 0, n * sizeof(PropertyRecord*)));
  row->pArena = m_arena.Handle();
  // Table rows go in front: the list runs from the last row to the first.
  row->nRowCount = rowCount;
  row->pNext = m_head;
  m_head = row;
  m_slots = slots;
  return true;
}

bool RowListBuilder::TakeSubnode(uint32_t nid, bool kept, PropertyRecord* rec) {
  const SubnodeReader& read = kept || !m_opt.readDroppedSubnode ? m_readSubnode : m_opt.readDroppedSubnode;
  if (!read) return false;
  uint8_t* data = nullptr;
  uint64_t n = read(nid, &data);
  if (!data) return false;
  if (n == 0) {
    std::free(data);
    return false;
  }
  if (n + 2 > kArenaValueMost) {
    // The data read leaves spare bytes behind the data (a tree's read room for four): the
    // four zeros an item's field keeps behind its value are put where it lies, in place of
    // a copy.
    BYTE* v = static_cast<BYTE*>(std::realloc(data, static_cast<size_t>(n) + 4));
    if (!v) {
      std::free(data);
      return false;
    }
    std::memset(v + n, 0, 4);
    rec->pValue = v;
    rec->nSize = n;
    rec->bValueInArena = 0;
    return true;
  }
  const bool made = CopyValue(data, static_cast<size_t>(n), rec);
  std::free(data);
  return made;
}

bool RowListBuilder::Materialise(const Entry& e, bool kept, PropertyRecord* rec, bool* fromHeap) {
  *fromHeap = false;
  rec->nPropType = e.type;
  if (IsFixed32(e.type)) {
    uint8_t le[4];
    for (int k = 0; k < 4; ++k) le[k] = static_cast<uint8_t>(e.value >> (8 * k));
    CopyValue(le, 4, rec);
    return true;
  }
  if (!IsVariable(e.type)) return true;  // no value
  if (e.wide) {
    CopyValue(e.cell.data(), e.cell.size(), rec);
    return true;
  }
  if (IsSubnodeNid(e.value)) {
    if (m_opt.body && e.id == 0x1000) m_opt.body->nidBody = e.value;
    if (m_opt.body && e.id == 0x1013) m_opt.body->nidHtml = e.value;
    // Undelivered: the NID stays in the type, so that the data can be fetched later.
    if (!TakeSubnode(e.value, kept, rec)) rec->nPropType = e.value;
    return true;
  }
  if (e.value == 0) return false;
  Value v = m_source.ValueOf(e.value);
  if (v.kind == Value::kDrop) return false;
  if (v.kind == Value::kNoValue) return true;
  size_t len = v.bytes.data() ? v.bytes.size() : v.zeroFill;
  if (len == 0 && m_opt.emptyValueHasNoValue) return true;
  if (e.type == 0x000D) {
    // An object reference: the first word names the subnode holding the object.
    // Undelivered (no subnode list, as for attachment objects): the object's NID stays in
    // the type, as for any subnode value, so that the object can be found later.
    ByteView ref = v.bytes;
    auto nid = ref.U32(0);
    if (nid && !TakeSubnode(*nid, kept, rec)) rec->nPropType = *nid;
    return true;
  }
  if (m_opt.valuesInPlace && v.bytes.data()) {
    // Rows only read their values.
    rec->pValue = const_cast<uint8_t*>(v.bytes.data());
    rec->nSize = len;
    rec->bValueInArena = 1;  // not the record's own
  } else {
    CopyValue(v.bytes.data(), len, rec);
  }
  *fromHeap = true;
  return true;
}

Visitor::Step RowListBuilder::OnEntry(const Entry& e) {
  PropertyRow* row = m_head;
  if (!row || row->nCount >= m_slots) return kContinue;
  if (m_opt.failOnUnknownType && !IsFixed32(e.type) && !IsVariable(e.type)) return kFail;
  const char* name = nullptr;
  const DWORD id = ResolveNamedPropertyId(m_names, e.id, &name);
  // The item builder splits these two multi-valued strings by their raw ids.
  const bool rawId = m_opt.keepRawIds807F && (e.id == 0x807F || (e.id == 0x800F && id == PROP_ID_STRING_NAMED));
  const bool kept = !m_opt.keeps || m_opt.keeps(id) || (rawId && m_opt.keeps(e.id));
  PropertyRecord made;
  bool fromHeap = false;
  if (!Materialise(e, kept, &made, &fromHeap)) return kContinue;  // dropped: the slot stays free for the next record
  void* at = m_arena.Take(sizeof(PropertyRecord));
  if (!at) {
    if (!made.bValueInArena) std::free(made.pValue);
    return kStop;
  }
  PropertyRecord* rec = new (at) PropertyRecord(made);
  rec->nPropId = id;
  rec->pszName = rec->nPropId == PROP_ID_STRING_NAMED ? name : nullptr;
  if (rawId && fromHeap) {
    rec->nPropId = e.id;
    rec->pszName = nullptr;
  }
  row->ppRecords[row->nCount++] = rec;
  return kContinue;
}

PropertyRow* BuildRows(const NamedPropertyNode* names, HeapSource& source, const SubnodeReader& readSubnode,
                       const RowBuildOptions& opt) {
  RowListBuilder b(names, source, readSubnode, opt);
  Result r = Walk(source, b);
  if (r == Result::kBadHeap || r == Result::kFailed) return nullptr;
  return b.Release();
}

}  // namespace heapwalk

DWORD ResolveNamedPropertyId(const NamedPropertyNode* head, DWORD id, const char** name) {
  const NamedPropertyNode* n = head;
  while (n && static_cast<int32_t>(n->propId) < static_cast<int32_t>(id)) n = n->pNext;
  if (!n || n->propId != id) return id;
  if (n->kind == NAMED_PROP_NUMERIC) return n->pValue ? *static_cast<const DWORD*>(n->pValue) : id;
  if (n->kind == NAMED_PROP_STRING) {
    *name = static_cast<const char*>(n->pValue);
    return PROP_ID_STRING_NAMED;
  }
  return id;
}
