// Opens arbitrary bytes as a whole PST file, loads its indexes, then reads data trees and
// multi-block heaps straight from the block index: every internal block as a data tree
// (into a buffer and into the collect buffer), and every node's data block as a heap, a
// folder name and a summary, each with a small bound on how many. Run it with
// -malloc_limit_mb and -rss_limit_mb: a tree or heap that names one block many times must
// stay within what the file can hold. The first byte picks the reader (bit 0: ANSI) and
// the encoding setting (bits 1-2); the rest is the file.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "fuzz_input.h"
#include "reader/pst_class.h"

namespace {

constexpr size_t kMaxTrees = 32;  // internal blocks read as data trees
constexpr size_t kMaxNodes = 32;  // nodes whose data block is read as a heap

// One collect buffer for every input, as a writer lends it.
std::vector<BYTE>& CollectBuffer() {
  static std::vector<BYTE> buffer(COLLECT_LIMIT);
  return buffer;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const fuzzinput::WholePst env("datatree.pst");
  std::unique_ptr<PstClass> reader = env.Open(data, size);
  if (!reader) return 0;

  volatile UINT64 sink = 0;
  std::vector<BlockDescriptor> trees;
  for (const NodeRecord& n : reader->Nodes()) {
    if (trees.size() >= kMaxTrees) break;
    if (n.bidData & 2) {
      if (const BlockDescriptor* b = reader->LookupBlock(n.bidData)) trees.push_back(*b);
    }
  }
  for (const BlockDescriptor& b : trees) {
    BYTE* out = nullptr;
    DataSink into;
    into.ppOut = &out;
    sink = sink + static_cast<UINT64>(reader->ReadBlockData(b, &into));
    std::free(out);
    reader->SetCollectState({CollectBuffer().data(), 0, 1});
    DataSink collect;
    collect.fCollect = 1;
    sink = sink + static_cast<UINT64>(reader->ReadBlockData(b, &collect));
    reader->SetCollectState({});
  }
  size_t nodes = 0;
  for (const NodeRecord& n : reader->Nodes()) {
    if (n.nid == 0 || ++nodes > kMaxNodes) break;
    if (const BlockDescriptor* b = reader->LookupBlock(n.bidData)) {
      const BlockDescriptor block = *b;
      PropertyRow* rows = reader->ReadHeapRows(reader->NamedProps(), block, nullptr);
      sink = sink + (rows ? 1 : 0);
      PstClass::FreePropertyRows(rows);
    }
    sink = sink + reader->GetFolderName(n.nid).GetLength();
    if (const ItemSummary* s = reader->GetItemSummary(n.nid)) sink = sink + s->m_strSubject.GetLength();
  }
  (void)sink;
  return 0;
}
