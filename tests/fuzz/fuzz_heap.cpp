// Feeds arbitrary bytes to the heap-on-node parsers. The first byte picks the parser,
// the rest is the heap.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "reader/pst_class.h"

namespace {

BYTE* Copy(const uint8_t* data, size_t size) {
  BYTE* p = static_cast<BYTE*>(std::malloc(size ? size : 1));
  if (size) std::memcpy(p, data, size);
  return p;
}

// A small name map, so that the translation of ids 0x8000 and up is exercised too.
void InstallNames(PstClass& reader, NamedPropertyNode (&nodes)[2], DWORD& lid) {
  lid = 0x8216;
  nodes[0].kind = NAMED_PROP_NUMERIC;
  nodes[0].propId = 0x8003;
  nodes[0].pValue = &lid;
  nodes[0].pNext = &nodes[1];
  nodes[1].kind = NAMED_PROP_STRING;
  nodes[1].propId = 0x800F;
  nodes[1].pValue = const_cast<char*>("Keywords");
  *reader.NamedProps() = &nodes[0];
}

void Walk(PropertyRow* rows) {
  // Touch every value so that a wrong size shows up under the sanitizer.
  volatile uint8_t sink = 0;
  for (PropertyRow* r = rows; r; r = r->pNext)
    for (DWORD i = 0; i < r->nCount; ++i)
      if (r->ppRecords[i] && r->ppRecords[i]->pValue)
        for (UINT64 k = 0; k < r->ppRecords[i]->nSize; ++k) sink = sink ^ r->ppRecords[i]->pValue[k];
  PstClass::FreePropertyRows(rows);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > 0x10000) return 0;
  const uint8_t mode = data[0];
  const uint8_t* heap = data + 1;
  const WORD cb = static_cast<WORD>(size - 1);
  NamedPropertyNode nodes[2];
  DWORD lid = 0;
  switch (mode % 5) {
    case 0: {
      PstClass r;
      InstallNames(r, nodes, lid);
      Walk(r.ParseHeapOnNode(r.NamedProps(), Copy(heap, cb), cb, nullptr));
      *r.NamedProps() = nullptr;
      break;
    }
    case 1: {
      Pst32Class r;
      InstallNames(r, nodes, lid);
      Walk(r.ParseHeapOnNode(r.NamedProps(), Copy(heap, cb), cb, nullptr));
      *r.NamedProps() = nullptr;
      break;
    }
    case 2: {
      PstClass r;
      BodySubnodes body;
      BYTE* buf = Copy(heap, cb);
      Walk(r.ParseMessageHeap(r.NamedProps(), buf, cb, nullptr, &body));
      std::free(buf);
      break;
    }
    case 3: {
      PstClass r;
      r.ParseStoreRecordKey(Copy(heap, cb), cb);
      break;
    }
    default: {
      PstClass r;
      HeapAllocBounds b;
      for (int32_t hid = 0x20; hid < 0x400; hid += 0x20)
        PstClass::GetHeapAllocBounds(heap, cb, cb ? heap[0] % 64 : 0, hid, &b);
      Walk(r.ParseHeapOnNode(r.NamedProps(), Copy(heap, cb), cb, nullptr));
      break;
    }
  }
  return 0;
}
