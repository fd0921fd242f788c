#include "reader/heap_walk.h"

#include <algorithm>
#include <cstdlib>
#include <iterator>
#include <map>
#include <set>
#include <vector>

#include "reader/pst_class.h"
#include "reader/properties.h"

namespace heapwalk {

namespace {

constexpr size_t kEntrySize = 8;    // PC entry and TCOLDESC alike
constexpr size_t kTcInfoSize = 22;  // TCINFO up to the column descriptors

constexpr int kMaxIndexLevels = 8;
constexpr uint32_t kMaxRows = 1u << 20;

// The bytes of the row index's allocations met so far, by where they start in memory: two
// allocations of one heap never share bytes, so a second name for the same bytes is
// damage (a row index that counts one leaf many times).
class Claimed {
 public:
  bool Take(const Alloc& a) {
    if (a.length <= 0) return true;
    const uintptr_t start = reinterpret_cast<uintptr_t>(a.view.data());
    const uintptr_t end = start + static_cast<uintptr_t>(a.length);
    auto next = m_ranges.lower_bound(start);
    if (next != m_ranges.end() && next->first < end) return false;
    if (next != m_ranges.begin() && std::prev(next)->second > start) return false;
    m_ranges.emplace(start, end);
    return true;
  }

 private:
  std::map<uintptr_t, uintptr_t> m_ranges;
};

// Counts the leaf records below an intermediate level of the row index's BTH. Each
// intermediate record is a 4-byte key and the HID of the level below.
bool CountIndexLeaves(HeapSource& src, uint32_t hid, int level, uint8_t cbEnt, std::set<uint32_t>& seen,
                      Claimed& claimed, uint32_t* count) {
  if (level > kMaxIndexLevels || IsSubnodeNid(hid) || !seen.insert(hid).second) return false;
  Alloc a;
  if (!src.Struct(hid, &a) || a.length < 0) return false;
  if (!a.view.data() || !claimed.Take(a)) return false;
  if (level == 0) {
    *count = std::min<uint64_t>(kMaxRows, *count + static_cast<uint64_t>(a.length) / (4u + cbEnt));
    return true;
  }
  ByteView records = a.view.Sub(0, std::min<size_t>(a.view.size(), static_cast<size_t>(a.length)));
  for (size_t at = 0; records.Has(at, 8); at += 8)
    if (!CountIndexLeaves(src, *records.U32(at + 4), level - 1, cbEnt, seen, claimed, count)) return false;
  return true;
}

// A table column's descriptor (TCOLDESC): its property tag, where its cell lies in a row,
// and its bit in the cell-existence bitmap.
struct Column {
  uint32_t tag;
  uint16_t ibData;
  uint8_t cbData, iBit;
};

// The rows of a table context, walked in row-matrix order.
Result WalkTable(HeapSource& src, uint32_t hidUserRoot, Visitor& v) {
  Alloc root;
  if (!src.Struct(hidUserRoot, &root)) return Result::kBadHeap;
  auto bType = root.view.U8(0);
  auto cCols = root.view.U8(1);
  auto cebAt = root.view.U16(6);    // rgib[TCI_1b]: the start of the cell-existence bitmap
  auto rowSize = root.view.U16(8);  // rgib[TCI_bm]: the end of the cell-existence bitmap
  auto hidRowIndex = root.view.U32(10);
  auto hnidRows = root.view.U32(14);
  if (!bType || *bType != 0x7C || !cCols || !cebAt || !rowSize || !hidRowIndex || !hnidRows) return Result::kBadHeap;
  ByteView cols =
      root.view.Has(kTcInfoSize, 0) ? root.view.Sub(kTcInfoSize, root.view.size() - kTcInfoSize) : ByteView();

  Alloc index;
  if (!src.Struct(*hidRowIndex, &index)) return Result::kBadHeap;
  auto bthWord = index.view.U16(0);
  auto cbEnt = index.view.U8(2);
  auto entWord = index.view.U16(2);
  auto hidRoot = index.view.U32(4);
  if (!bthWord || *bthWord != kRowIndexBthWord || !cbEnt || !entWord || !hidRoot || *hidRoot == 0)
    return Result::kBadHeap;

  uint32_t rowCount = 0;
  auto levels = index.view.U8(3);
  if (levels && *levels > 0) {
    // A row index of more than one level (tables of more rows than one allocation holds):
    // the rows are the records of its leaves.
    std::set<uint32_t> seen;
    Claimed claimed;
    if (!CountIndexLeaves(src, *hidRoot, *levels, *cbEnt, seen, claimed, &rowCount)) {
      v.TableCut();
      return Result::kBadHeap;
    }
  } else {
    Alloc leaf;
    if (!src.Struct(*hidRoot, &leaf) || leaf.length < 0) return Result::kBadHeap;
    const int64_t recordSize = 4 + static_cast<int64_t>(src.RowIndexEntryWord() ? *entWord : *cbEnt);
    rowCount = static_cast<uint32_t>(leaf.length / recordSize);
  }

  ByteView rows;
  if (!src.Rows(*hnidRows, *rowSize, &rows)) return Result::kBadHeap;
  // No more rows than the row matrix holds: a sound row holds at least a byte per column
  // besides its bitmap, so rows are never shorter than the column count.
  const uint64_t rowBytes = std::max<uint64_t>({*rowSize, *cCols, 1});
  const uint64_t held = (rows.size() + rowBytes - 1) / rowBytes;
  if (rowCount > held) {
    rowCount = static_cast<uint32_t>(held);
    v.TableCut();
  }

  // The column descriptors are read once for all rows; one outside the heap ends every
  // row there. Columns the visitor does not want are left out.
  std::vector<Column> columns;
  columns.reserve(*cCols);
  for (uint32_t c = 0; c < *cCols; ++c) {
    const size_t at = static_cast<size_t>(c) * kEntrySize;
    auto tag = cols.U32(at);
    auto ibData = cols.U16(at + 4);
    auto cbData = cols.U8(at + 6);
    auto iBit = cols.U8(at + 7);
    if (!tag || !ibData || !cbData || !iBit) break;
    if (v.Wants(static_cast<uint16_t>(*tag >> 16))) columns.push_back({*tag, *ibData, *cbData, *iBit});
  }

  size_t rowPos = 0;
  for (uint32_t r = 0; r < rowCount; ++r) {
    if (!v.BeginRow(static_cast<uint32_t>(columns.size()), rowCount)) return Result::kStopped;
    for (const Column& col : columns) {
      // A cell whose existence bit is off holds no value, whatever its bytes say.
      const auto ceb = *cebAt + col.iBit / 8u < *rowSize ? rows.U8(rowPos + *cebAt + col.iBit / 8) : std::nullopt;
      if (ceb && !(*ceb & (0x80u >> (col.iBit % 8)))) continue;
      Entry e;
      e.type = static_cast<uint16_t>(col.tag & 0xFFFF);
      e.id = static_cast<uint16_t>(col.tag >> 16);
      // Cells outside the row data are not read: the value stays 0.
      if (rows.Has(rowPos + col.ibData, col.cbData)) {
        size_t cellAt = rowPos + col.ibData;
        if (col.cbData <= 4) {
          for (uint8_t k = 0; k < col.cbData; ++k) e.value |= static_cast<uint32_t>(*rows.U8(cellAt + k)) << (8 * k);
        } else {
          e.wide = true;
          e.cell = rows.Sub(cellAt, col.cbData);
        }
      }
      Visitor::Step s = v.OnEntry(e);
      if (s == Visitor::kFail) return Result::kFailed;
      if (s == Visitor::kStop) {
        v.EndRow();
        return Result::kStopped;
      }
    }
    v.EndRow();
    rowPos += *rowSize;
  }
  return Result::kOk;
}

Result WalkPropertyContext(HeapSource& src, uint32_t hidUserRoot, Visitor& v) {
  Alloc root;
  if (!src.Struct(hidUserRoot, &root)) return Result::kBadHeap;
  auto head = root.view.U32(0);
  auto hidRoot = root.view.U32(4);
  if (!head || !hidRoot) return Result::kBadHeap;
  // bType 0xB5, cbKey 2, cbEnt 6, bIdxLevels 0: a single leaf of 8-byte entries.
  if (src.StrictPcHeader() && *head != 0x000602B5) return Result::kBadHeap;
  Alloc leaf;
  if (!src.Struct(*hidRoot, &leaf) || leaf.length < 0) return Result::kBadHeap;
  const uint32_t n = static_cast<uint32_t>(leaf.length / kEntrySize);
  if (!v.BeginRow(n, 1)) return Result::kStopped;
  for (uint32_t i = 0; i < n; ++i) {
    size_t at = static_cast<size_t>(i) * kEntrySize;
    auto id = leaf.view.U16(at);
    auto type = leaf.view.U16(at + 2);
    auto value = leaf.view.U32(at + 4);
    if (!id || !type || !value) break;  // entry outside the heap: the node ends
    Entry e;
    e.id = *id;
    e.type = *type;
    e.value = *value;
    Visitor::Step s = v.OnEntry(e);
    if (s == Visitor::kFail) return Result::kFailed;
    if (s == Visitor::kStop) {
      v.EndRow();
      return Result::kStopped;
    }
  }
  v.EndRow();
  return Result::kOk;
}

}  // namespace

Result Walk(HeapSource& source, Visitor& visitor) {
  uint16_t ibHnpm = 0, sig = 0;
  uint32_t hidUserRoot = 0;
  if (!source.Header(&ibHnpm, &sig, &hidUserRoot)) return Result::kBadHeap;
  if (sig == kSigPropertyContext) return WalkPropertyContext(source, hidUserRoot, visitor);
  if (sig == kSigTableContext) return WalkTable(source, hidUserRoot, visitor);
  return Result::kBadHeap;
}

SingleBlockSource::SingleBlockSource(ByteView heap, RowMatrixReader readRows)
    : m_heap(heap), m_readRows(std::move(readRows)) {}

SingleBlockSource::~SingleBlockSource() { std::free(m_rowBuffer); }

bool SingleBlockSource::Header(uint16_t* ibHnpm, uint16_t* signature, uint32_t* hidUserRoot) {
  auto ib = m_heap.U16(0);
  auto sig = m_heap.U16(2);
  auto root = m_heap.U32(4);
  if (!ib || !sig || !root || *ib > m_heap.size()) return false;
  m_ibHnpm = *ib;
  *ibHnpm = *ib;
  *signature = *sig;
  *hidUserRoot = *root;
  return true;
}

bool SingleBlockSource::Struct(uint32_t hid, Alloc* out) {
  HeapAllocBounds b;
  if (PstClass::GetHeapAllocBounds(m_heap.data(), m_heap.size(), m_ibHnpm, static_cast<int32_t>(hid), &b) != 0)
    return false;
  if (static_cast<size_t>(b.start) > m_heap.size()) return false;
  out->view = m_heap.Sub(b.start, m_heap.size() - b.start);
  out->length = static_cast<int64_t>(b.end) - b.start;
  return true;
}

bool SingleBlockSource::Rows(uint32_t hnid, uint32_t rowSize, ByteView* out) {
  if (IsSubnodeNid(hnid)) {
    if (!m_readRows) return false;
    std::free(m_rowBuffer);
    m_rowBuffer = nullptr;
    uint64_t n = m_readRows(hnid, rowSize, &m_rowBuffer);
    *out = ByteView(m_rowBuffer, m_rowBuffer ? n : 0);
    return true;
  }
  Alloc a;
  if (!Struct(hnid, &a)) return false;
  // Cells must lie inside both the allocation and the heap buffer.
  *out = a.length > 0 ? a.view.Sub(0, std::min<size_t>(a.view.size(), static_cast<size_t>(a.length))) : ByteView();
  return true;
}

Value SingleBlockSource::ValueOf(uint32_t hid) {
  Value v;
  if ((hid >> 4) + static_cast<uint64_t>(m_ibHnpm) > m_heap.size()) return v;
  HeapAllocBounds b;
  if (PstClass::GetHeapAllocBounds(m_heap.data(), m_heap.size(), m_ibHnpm, static_cast<int32_t>(hid), &b) != 0)
    return v;
  size_t len = b.end > b.start ? static_cast<size_t>(b.end - b.start) : 0;
  v.kind = Value::kBytes;
  // An allocation that runs past the heap yields its length in zero bytes.
  if (m_heap.Has(static_cast<size_t>(b.start), len))
    v.bytes = m_heap.Sub(b.start, len);
  else
    v.zeroFill = len;
  return v;
}

}  // namespace heapwalk
