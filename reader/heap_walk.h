// The one walk over a heap-on-node (MS-PST HN) that every property reader of the reader
// shares: it finds the property context's BTH entries or the table context's rows and
// columns and hands each entry to a visitor. Where the heap's allocations live (one block,
// or the blocks of an XBLOCK) is the HeapSource's business; what becomes of an entry
// (a PropertyRecord, a folder name, the store's record key) is the visitor's.
#pragma once
#include <cstdint>
#include <functional>

#include "reader/byte_view.h"

namespace heapwalk {

constexpr uint16_t kSigPropertyContext = 0xBCEC;  // bSig 0xEC, bClientSig 0xBC
constexpr uint16_t kSigTableContext = 0x7CEC;     // bClientSig 0x7C
constexpr uint16_t kRowIndexBthWord = 0x04B5;     // BTHHEADER bType 0xB5, cbKey 4

// HNID: a subnode NID when its low 4 bits are all set, else a HID.
inline bool IsSubnodeNid(uint32_t hnid) { return (hnid & 0xF) == 0xF; }

// A property type whose value is held by HNID rather than inline.
inline bool IsVariableType(uint16_t type) {
  switch (type) {
    case 0x0005:
    case 0x000D:
    case 0x0014:
    case 0x001E:
    case 0x001F:
    case 0x0040:
    case 0x0048:
    case 0x0102:
    case 0x1003:
    case 0x1014:
    case 0x101E:
    case 0x101F:
    case 0x1102: return true;
    default: return false;
  }
}

// One allocation found by HID: the readable bytes from its start, and its length as the
// page map gives it (negative when the end lies before the start).
struct Alloc {
  ByteView view;
  int64_t length = 0;
};

// A variable-type value addressed by a HID.
struct Value {
  enum Kind { kDrop, kNoValue, kBytes } kind = kDrop;
  ByteView bytes;       // kBytes: the allocation's bytes...
  size_t zeroFill = 0;  // ...or, when they run past the heap, this many zero bytes
};

class HeapSource {
 public:
  virtual ~HeapSource() = default;
  // The HNHDR of the heap: ibHnpm, signature word, hidUserRoot.
  virtual bool Header(uint16_t* ibHnpm, uint16_t* signature, uint32_t* hidUserRoot) = 0;
  // A structure allocation (BTH header, BTH leaf, TCINFO, row index).
  virtual bool Struct(uint32_t hid, Alloc* out) = 0;
  // The row matrix, by HNID, of rows of rowSize bytes. The view stays valid until the
  // source is destroyed.
  virtual bool Rows(uint32_t hnid, uint32_t rowSize, ByteView* out) = 0;
  // A value HID.
  virtual Value ValueOf(uint32_t hid) = 0;
  // Property contexts must carry the BTHHEADER {0xB5, 2, 6, 0}.
  virtual bool StrictPcHeader() const { return false; }
  // Row count divisor: cbEnt alone, or the word of cbEnt and bIdxLevels.
  virtual bool RowIndexEntryWord() const { return false; }
};

// One BTH entry or one table cell.
struct Entry {
  uint16_t id = 0;
  uint16_t type = 0;
  uint32_t value = 0;  // dwValueHnid, or the table cell zero-extended to 32 bits
  bool wide = false;   // a table cell wider than 4 bytes: its bytes are in cell
  ByteView cell;
};

class Visitor {
 public:
  enum Step { kContinue, kStop, kFail };
  virtual ~Visitor() = default;
  // A new row with room for `slots` entries, of rowCount in all; false ends the walk (an
  // allocation failure, or a visitor that wants no more rows).
  virtual bool BeginRow(uint32_t slots, uint32_t rowCount) = 0;
  virtual Step OnEntry(const Entry& e) = 0;
  virtual void EndRow() {}
  // Whether a table's column of property `id` is handed to OnEntry at all: the cells of
  // columns a visitor has no use for are not read. A property context hands every entry.
  virtual bool Wants(uint16_t /*id*/) const { return true; }
  // The table's row index was refused as damage, or its rows were cut to what the row
  // matrix holds: the rows walked are not all the table names.
  virtual void TableCut() {}
};

enum class Result { kOk, kStopped, kBadHeap, kFailed };

// Walks the heap's property context or table context. kBadHeap: the structures could not
// be found (no rows were begun); kFailed: the visitor failed an entry.
Result Walk(HeapSource& source, Visitor& visitor);

// The heap of one decoded block.
class SingleBlockSource : public HeapSource {
 public:
  // readRows: reads a row matrix held in a subnode into a malloc'ed buffer, the whole rows
  // of each of its blocks (returns its size, 0 for none); null when a row matrix must lie
  // in the heap itself.
  using RowMatrixReader = std::function<uint64_t(uint64_t nid, uint32_t rowSize, uint8_t** out)>;
  SingleBlockSource(ByteView heap, RowMatrixReader readRows);
  ~SingleBlockSource() override;
  SingleBlockSource(const SingleBlockSource&) = delete;
  SingleBlockSource& operator=(const SingleBlockSource&) = delete;

  bool Header(uint16_t* ibHnpm, uint16_t* signature, uint32_t* hidUserRoot) override;
  bool Struct(uint32_t hid, Alloc* out) override;
  bool Rows(uint32_t hnid, uint32_t rowSize, ByteView* out) override;
  Value ValueOf(uint32_t hid) override;

 private:
  ByteView m_heap;
  uint16_t m_ibHnpm = 0;
  RowMatrixReader m_readRows;
  uint8_t* m_rowBuffer = nullptr;
};

}  // namespace heapwalk
