// Heap-on-node parsing: property contexts and table contexts into PropertyRow lists.
#include <algorithm>
#include <cstdlib>
#include <vector>

#include "reader/heap_walk.h"
#include "reader/pst_class.h"
#include "reader/row_builder.h"

int PstClass::GetHeapAllocBounds(const BYTE* heap, UINT64 size, int ibHnpm, int32_t hid, HeapAllocBounds* out) {
  if (!heap || !out || hid <= 0 || ibHnpm < 0) return -1;
  // For hidType 0, HID >> 4 is twice hidIndex: rgibAlloc[hidIndex - 1] and [hidIndex].
  ByteView v(heap, static_cast<size_t>(size));
  size_t i = static_cast<size_t>(hid) >> 4;
  auto start = v.U16(static_cast<size_t>(ibHnpm) + 2 + i);
  auto end = v.U16(static_cast<size_t>(ibHnpm) + 4 + i);
  if (!start || !end) return -1;
  int16_t s = static_cast<int16_t>(*start);
  int16_t e = static_cast<int16_t>(*end);
  if (s < 0 || e < 0) return -1;
  out->start = s;
  out->end = e;
  return 0;
}

void PropertyRowsDeleter::operator()(PropertyRow* rows) const { PstClass::FreePropertyRows(rows); }

int PstClass::FreePropertyRows(PropertyRow* head) {
  // Rows of an arena are in it: the arenas go once the walk is over. A list has one.
  void* arena = nullptr;
  std::vector<void*> more;
  while (head) {
    PropertyRow* next = head->pNext;
    if (head->ppRecords) {
      for (DWORD i = 0; i < head->nCount; ++i) {
        PropertyRecord* r = head->ppRecords[i];
        if (!r) continue;
        ReleasePropertyValue(r);  // pszName belongs to the name map
        if (!head->pArena) std::free(r);
      }
      if (!head->pArena) std::free(head->ppRecords);
    }
    if (!head->pArena) {
      std::free(head);
    } else if (!arena) {
      arena = head->pArena;
    } else if (head->pArena != arena && std::find(more.begin(), more.end(), head->pArena) == more.end()) {
      more.push_back(head->pArena);
    }
    head = next;
  }
  heapwalk::RowArena::FreeArena(arena);
  for (void* a : more) heapwalk::RowArena::FreeArena(a);
  return 1;
}

void ReleasePropertyValue(PropertyRecord* r) {
  if (!r) return;
  if (!r->bValueInArena) std::free(r->pValue);
  r->pValue = nullptr;
  r->bValueInArena = 0;
}

PropertyRow* PstClass::ParseHeapBuffer(NamedPropertyNode** ppNamed, const BYTE* heap, WORD size,
                                       SubnodeListEntry* subnodes, HeapParse flavour, BodySubnodes* body,
                                       bool valuesInPlace, bool (*wantsColumn)(uint16_t id)) {
  if (!heap) return nullptr;
  // The reader's state reached through one pointer: a callable that small is held inside
  // each std::function made of it, with no allocation (four lists per item).
  struct Context {
    PstClass* self;
    NamedPropertyNode** ppNamed;
    SubnodeListEntry* subnodes;
  } const context{this, ppNamed, subnodes};
  heapwalk::SubnodeReader readSubnode = [&context](uint64_t nid, uint8_t** out) -> uint64_t {
    return context.self->ReadSubnodeData(context.ppNamed, nid, context.subnodes, out);
  };
  const bool item = flavour == HeapParse::kItem || flavour == HeapParse::kItemAnsi;
  // Only the item parsers read a row matrix that lives in a subnode.
  heapwalk::SingleBlockSource::RowMatrixReader readRows = [&context](uint64_t nid, uint32_t rowSize,
                                                                     uint8_t** out) -> uint64_t {
    return context.self->ReadRowMatrix(nid, context.subnodes, rowSize, out);
  };
  heapwalk::SingleBlockSource source(ByteView(heap, size), item ? readRows : nullptr);
  heapwalk::RowBuildOptions opt;
  opt.mvUnicodeIsVariable = flavour == HeapParse::kItem;
  opt.keepRawIds807F = flavour == HeapParse::kItem;
  opt.failOnUnknownType = flavour == HeapParse::kNodeProperties;
  opt.body = body;
  opt.valuesInPlace = valuesInPlace;
  opt.tableCut = [this] { NoteTableCut(); };
  opt.wantsColumn = wantsColumn;
  // An item's property context: a value the item drops costs it nothing when lost, as its
  // row's mark has it (reader/deep_marks.cpp, reader/kept_values.cpp).
  if (item && m_keepsProperty && ByteView(heap, size).U16(2) == heapwalk::kSigPropertyContext) {
    opt.keeps = m_keepsProperty;
    opt.readDroppedSubnode = [&context](uint64_t nid, uint8_t** out) -> uint64_t {
      return context.self->ReadDroppedSubnodeData(nid, context.subnodes, out);
    };
  }
  return heapwalk::BuildRows(ppNamed ? *ppNamed : nullptr, source, readSubnode, opt);
}

PropertyRow* PstClass::ParseHeapOnNode(NamedPropertyNode** ppNamed, BYTE* heap, WORD size, SubnodeListEntry* subnodes) {
  PropertyRow* rows = ParseHeapBuffer(ppNamed, heap, size, subnodes, PstClass::ItemHeapParse(), nullptr);
  std::free(heap);
  return rows;
}

PropertyRow* Pst32Class::ParseHeapOnNode(NamedPropertyNode** ppNamed, BYTE* heap, WORD size,
                                         SubnodeListEntry* subnodes) {
  PropertyRow* rows = ParseHeapBuffer(ppNamed, heap, size, subnodes, Pst32Class::ItemHeapParse(), nullptr);
  std::free(heap);
  return rows;
}

PropertyRow* PstClass::ParseMessageHeap(NamedPropertyNode** ppNamed, const BYTE* heap, WORD size,
                                        SubnodeListEntry* subnodes, BodySubnodes* body) {
  BodySubnodes scratch;
  return ParseHeapBuffer(ppNamed, heap, size, subnodes, HeapParse::kMessage, body ? body : &scratch);
}
