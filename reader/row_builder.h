// Turns the entries of a heap walk into a PropertyRow list. The parsers of the reader
// differ only in the options below.
#pragma once
#include <functional>

#include "reader/heap_walk.h"
#include "reader/properties.h"

namespace heapwalk {

struct RowBuildOptions {
  bool mvUnicodeIsVariable = true;    // 0x101F materialised (not in the ANSI parsers)
  bool failOnUnknownType = false;     // a type outside both lists fails the whole read
  bool keepRawIds807F = false;        // 0x807F / string-named 0x800F keep their raw id
  bool emptyValueHasNoValue = false;  // multi-block heaps: a zero-length HID gives no value
  // A value in the heap is pointed at where it lies, not copied: the rows must be done with
  // before the heap's buffer goes or is read over.
  bool valuesInPlace = false;
  BodySubnodes* body = nullptr;    // records the subnodes of PidTagBody / PidTagBodyHtml
  std::function<void()> tableCut;  // called when a table's rows were refused or cut as damage
  // The table columns handed to the rows (null: all), so that a reader that takes a few
  // properties of each row does not have the others made. A property context hands all.
  bool (*wantsColumn)(uint16_t id) = nullptr;
  // The properties the rows are read for, by the id the name map gives (null: all). The
  // value of another property that lies in a subnode is read all the same (its text may
  // tell the item's code page), through readDroppedSubnode where one is given: what that
  // read cannot give is no loss to the rows' reader.
  bool (*keeps)(DWORD id) = nullptr;
  std::function<uint64_t(uint64_t nid, uint8_t** out)> readDroppedSubnode;
};

using SubnodeReader = std::function<uint64_t(uint64_t nid, uint8_t** out)>;

// The chunks one list's rows, records and small values are cut from: a few allocations
// per list in place of one per record and value. Chunks grow from 4 KiB to 64 KiB; a
// larger piece gets a chunk of its own. Freed whole, by FreeArena, with the list.
class RowArena {
 public:
  static constexpr size_t kFirstChunkBytes = 4096;

  RowArena() = default;
  ~RowArena() { FreeArena(m_first); }
  RowArena(const RowArena&) = delete;
  RowArena& operator=(const RowArena&) = delete;

  // n bytes, 8-byte aligned, not cleared; NULL when memory ran out.
  void* Take(size_t n);
  // Before the first Take: the list is known to need about n bytes, so that its first
  // chunk is no larger than that (a small table's rows are a small allocation).
  void ExpectAbout(size_t n);
  // What the rows hold to free the chunks later; the arena no longer frees them.
  void* Handle() const { return m_first; }
  void Disown() { m_first = nullptr, m_at = m_end = nullptr; }
  static void FreeArena(void* handle);

 private:
  struct Chunk {
    Chunk* next;
    size_t bytes;  // usable bytes behind the header
  };
  Chunk* NewChunk(size_t bytes);
  Chunk* m_first = nullptr;  // the others are linked behind it
  BYTE* m_at = nullptr;
  BYTE* m_end = nullptr;
  size_t m_nextSize = kFirstChunkBytes;
};

class RowListBuilder : public Visitor {
 public:
  RowListBuilder(const NamedPropertyNode* names, HeapSource& source, SubnodeReader readSubnode,
                 const RowBuildOptions& opt)
      : m_names(names), m_source(source), m_readSubnode(std::move(readSubnode)), m_opt(opt) {}
  ~RowListBuilder() override;
  RowListBuilder(const RowListBuilder&) = delete;
  RowListBuilder& operator=(const RowListBuilder&) = delete;

  bool BeginRow(uint32_t slots, uint32_t rowCount) override;
  Step OnEntry(const Entry& e) override;
  void TableCut() override {
    if (m_opt.tableCut) m_opt.tableCut();
  }
  bool Wants(uint16_t id) const override { return !m_opt.wantsColumn || m_opt.wantsColumn(id); }

  // Hands the list over (NULL when none was built).
  PropertyRow* Release();

 private:
  bool IsVariable(uint16_t type) const;
  // Fills rec's value; false when the record is to be dropped. kept: the reader keeps the
  // property (RowBuildOptions::keeps).
  bool Materialise(const Entry& e, bool kept, PropertyRecord* rec, bool* fromHeap);
  bool TakeSubnode(uint32_t nid, bool kept, PropertyRecord* rec);
  // A copy of n bytes (zeros when src is null) with two zero bytes behind, so that both
  // 8-bit and UTF-16 text end in a terminator: small ones in the arena, others malloc'ed.
  bool CopyValue(const uint8_t* src, size_t n, PropertyRecord* rec);

  const NamedPropertyNode* m_names;
  HeapSource& m_source;
  SubnodeReader m_readSubnode;
  RowBuildOptions m_opt;
  RowArena m_arena;
  PropertyRow* m_head = nullptr;
  uint32_t m_slots = 0;
};

// Builds the whole list from a source. NULL when the heap's structures are bad or a
// property failed the read; the rows built so far are released then.
PropertyRow* BuildRows(const NamedPropertyNode* names, HeapSource& source, const SubnodeReader& readSubnode,
                       const RowBuildOptions& opt);

}  // namespace heapwalk
