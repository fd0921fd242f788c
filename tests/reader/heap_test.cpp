// Heap-on-node parsing of property and table contexts held in memory.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "reader/heap_image.h"
#include "reader/heap_walk.h"
#include "reader/pst_class.h"
#include "reader/row_builder.h"
#include "reader/table_keys.h"

using heapimg::Bytes;

namespace {

// The parsers take ownership of a malloc'ed heap.
BYTE* HeapCopy(const Bytes& b) {
  BYTE* p = static_cast<BYTE*>(std::malloc(b.size() ? b.size() : 1));
  if (!b.empty()) std::memcpy(p, b.data(), b.size());
  return p;
}

using Rows = PropertyRows;

std::vector<PropertyRow*> AsVector(PropertyRow* head) {
  std::vector<PropertyRow*> v;
  for (PropertyRow* r = head; r; r = r->pNext) v.push_back(r);
  return v;
}

const PropertyRecord* Find(const PropertyRow* row, DWORD id) {
  for (DWORD i = 0; row && i < row->nCount; ++i)
    if (row->ppRecords[i] && row->ppRecords[i]->nPropId == id) return row->ppRecords[i];
  return nullptr;
}

DWORD Value32(const PropertyRecord* r) {
  return r->pValue[0] | (r->pValue[1] << 8) | (r->pValue[2] << 16) | (static_cast<DWORD>(r->pValue[3]) << 24);
}

class HeapParse : public ::testing::Test {
 protected:
  Rows Parse(const Bytes& heap, PstClass& reader) {
    return Rows(reader.ParseHeapOnNode(reader.NamedProps(), HeapCopy(heap), static_cast<WORD>(heap.size()), nullptr));
  }
  Rows Parse(const Bytes& heap) { return Parse(heap, m_unicode); }

  // Puts a name map in the reader's cell: 0x8049 numeric 0x8216, 0x800F and 0x8050 string-named.
  void InstallNames(PstClass& reader) {
    auto numeric = new NamedPropertyNode;
    numeric->kind = NAMED_PROP_NUMERIC;
    numeric->propId = 0x8049;
    DWORD* lid = static_cast<DWORD*>(std::malloc(sizeof(DWORD)));
    *lid = 0x8216;
    numeric->pValue = lid;
    auto str = new NamedPropertyNode;
    str->kind = NAMED_PROP_STRING;
    str->propId = 0x8050;
    str->pValue = strdup("Keywords");
    auto str0f = new NamedPropertyNode;
    str0f->kind = NAMED_PROP_STRING;
    str0f->propId = 0x800F;
    str0f->pValue = strdup("Categories");
    str0f->pNext = numeric;
    numeric->pNext = str;
    m_owned.insert(m_owned.end(), {str0f, numeric, str});
    *reader.NamedProps() = str0f;
  }
  void TearDown() override {
    for (auto* r : {static_cast<PstClass*>(&m_unicode), static_cast<PstClass*>(&m_ansi)}) *r->NamedProps() = nullptr;
    for (NamedPropertyNode* n : m_owned) {
      std::free(n->pValue);
      delete n;
    }
  }

  PstClass m_unicode;
  Pst32Class m_ansi;
  std::vector<NamedPropertyNode*> m_owned;
};

TEST_F(HeapParse, PropertyContextKeepsEntryOrder) {
  heapimg::Heap h;
  uint32_t hidName = h.Add(heapimg::Utf16("Inbox"));  // 10 bytes
  Bytes heap =
      heapimg::PropertyContext({{0x0E07, 0x0003, 7}, {0x3001, 0x001F, hidName}, {0x3602, 0x000B, 1}}, h).Build();
  Rows rows = Parse(heap);
  ASSERT_TRUE(rows);
  EXPECT_EQ(rows->pNext, nullptr);
  EXPECT_EQ(rows->nCount, 3u);
  EXPECT_EQ(rows->nRowCount, 1u);
  EXPECT_EQ(rows->ppRecords[0]->nPropId, 0x0E07u);
  EXPECT_EQ(Value32(rows->ppRecords[0]), 7u);
  EXPECT_EQ(rows->ppRecords[0]->nSize, 4u);
  const PropertyRecord* name = rows->ppRecords[1];
  EXPECT_EQ(name->nPropId, 0x3001u);
  EXPECT_EQ(name->nSize, 10u);
  EXPECT_EQ(std::memcmp(name->pValue, heapimg::Utf16("Inbox").data(), 10), 0);
  EXPECT_EQ(name->pValue[10], 0);
  EXPECT_EQ(rows->ppRecords[2]->nPropId, 0x3602u);
}

TEST_F(HeapParse, RecordsWithoutUsableValues) {
  heapimg::Heap h;
  uint32_t hidEmpty = h.Add({});
  Bytes heap = heapimg::PropertyContext({{0x0037, 0x001F, 0},          // value word 0: dropped
                                         {0x0E08, 0x0006, 0x1234},     // currency: no value
                                         {0x0039, 0x0040, 0x7FE0},     // HID beyond the page map: dropped
                                         {0x1000, 0x001F, 0x2E4F},     // subnode not delivered
                                         {0x0070, 0x001F, hidEmpty}},  // empty allocation
                                        h)
                   .Build();
  Rows rows = Parse(heap);
  ASSERT_TRUE(rows);
  EXPECT_EQ(rows->nCount, 3u) << "two of five entries are dropped";
  EXPECT_EQ(Find(rows.get(), 0x0037), nullptr);
  EXPECT_EQ(Find(rows.get(), 0x0039), nullptr);
  const PropertyRecord* cur = Find(rows.get(), 0x0E08);
  ASSERT_TRUE(cur);
  EXPECT_EQ(cur->pValue, nullptr);
  EXPECT_EQ(cur->nSize, 0u);
  const PropertyRecord* body = Find(rows.get(), 0x1000);
  ASSERT_TRUE(body);
  EXPECT_EQ(body->pValue, nullptr);
  EXPECT_EQ(body->nPropType, 0x2E4Fu) << "the subnode NID travels in the type";
  const PropertyRecord* empty = Find(rows.get(), 0x0070);
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->nSize, 0u);
  ASSERT_TRUE(empty->pValue);
  EXPECT_EQ(empty->pValue[0], 0);
}

TEST_F(HeapParse, NamedPropertiesAreTranslated) {
  InstallNames(m_unicode);
  InstallNames(m_ansi);
  heapimg::Heap h;
  uint32_t s1 = h.Add(heapimg::Utf16("a"));
  uint32_t s2 = h.Add(heapimg::Utf16("b"));
  uint32_t s3 = h.Add(heapimg::Utf16("c"));
  Bytes heap =
      heapimg::PropertyContext(
          {{0x8049, 0x0003, 5}, {0x8050, 0x001F, s1}, {0x800F, 0x101F, s2}, {0x807F, 0x001F, s3}, {0x8051, 0x0003, 6}},
          h)
          .Build();
  struct Case {
    const char* reader;
    PstClass* r;
    DWORD id800F;
    DWORD id807F;
  } cases[] = {{"unicode", &m_unicode, 0x800F, 0x807F}, {"ansi", &m_ansi, PROP_ID_STRING_NAMED, 0x807F}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reader);
    Rows rows = Parse(heap, *c.r);
    ASSERT_TRUE(rows);
    ASSERT_EQ(rows->nCount, 5u);
    EXPECT_EQ(rows->ppRecords[0]->nPropId, 0x8216u);
    EXPECT_EQ(rows->ppRecords[1]->nPropId, PROP_ID_STRING_NAMED);
    EXPECT_STREQ(rows->ppRecords[1]->pszName, "Keywords");
    EXPECT_EQ(rows->ppRecords[2]->nPropId, c.id800F);
    EXPECT_EQ(rows->ppRecords[3]->nPropId, c.id807F);
    EXPECT_EQ(rows->ppRecords[4]->nPropId, 0x8051u) << "an id the map does not hold stays";
  }
  // The ANSI parser has no 0x101F among its variable types.
  Rows ansi = Parse(heap, m_ansi);
  EXPECT_EQ(ansi->ppRecords[2]->pValue, nullptr);
}

TEST_F(HeapParse, TableRowsComeLastFirst) {
  std::vector<heapimg::Column> cols = {{0x0E20, 0x0003, 0, 4}, {0x0E21, 0x000B, 4, 1}, {0x0E06, 0x0040, 8, 8}};
  std::vector<Bytes> rowBytes;
  for (uint8_t i = 0; i < 3; ++i) {
    Bytes r(16, 0);
    r[0] = static_cast<uint8_t>(10 + i);
    r[4] = 0;     // boolean false...
    r[5] = 0xFF;  // ...followed by a non-zero byte
    for (int k = 0; k < 8; ++k) r[8 + k] = static_cast<uint8_t>(0xA0 + k);
    rowBytes.push_back(r);
  }
  for (uint8_t cbEnt : {4, 2}) {
    SCOPED_TRACE(cbEnt == 4 ? "unicode row index" : "ansi row index");
    Bytes heap = heapimg::TableContext(cols, 16, rowBytes, cbEnt).Build();
    Rows rows = Parse(heap, cbEnt == 4 ? static_cast<PstClass&>(m_unicode) : m_ansi);
    ASSERT_TRUE(rows);
    std::vector<PropertyRow*> v = AsVector(rows.get());
    ASSERT_EQ(v.size(), 3u);
    for (size_t i = 0; i < 3; ++i) {
      EXPECT_EQ(v[i]->nRowCount, 3u);
      ASSERT_EQ(v[i]->nCount, 3u);
      EXPECT_EQ(Value32(v[i]->ppRecords[0]), 12u - i) << "the last row comes first";
      EXPECT_EQ(Value32(v[i]->ppRecords[1]), 0u);
      EXPECT_EQ(v[i]->ppRecords[2]->nSize, 8u);
      EXPECT_EQ(v[i]->ppRecords[2]->pValue[7], 0xA7);
    }
  }
}

// Rows parsed where the heap lies have their first chunk sized for their records; wide
// cells copied beside them outgrow it, and every value still comes out whole. A table's
// rows may take a few of its columns.
TEST_F(HeapParse, RowsInPlaceOutgrowTheirFirstChunkAndTakeTheColumnsAsked) {
  heapimg::Heap h;
  const uint32_t hidName = h.Add(heapimg::Utf16("Ann"));
  const std::vector<heapimg::Column> cols = {
      {0x0E20, 0x0003, 0, 4}, {0x0E21, 0x000B, 4, 1}, {0x0E06, 0x0040, 8, 8}, {0x3001, 0x001F, 16, 4}};
  std::vector<Bytes> rowBytes;
  constexpr size_t kRows = 60;
  for (size_t i = 0; i < kRows; ++i) {
    Bytes r(20, 0);
    heapimg::Put32(r, 0, static_cast<uint32_t>(i));
    r[4] = 1;
    for (int k = 0; k < 8; ++k) r[8 + k] = static_cast<uint8_t>(i + k);
    heapimg::Put32(r, 16, hidName);
    rowBytes.push_back(r);
  }
  const Bytes heap = heapimg::TableContext(cols, 20, rowBytes, 4, h).Build();
  for (bool some : {false, true}) {
    SCOPED_TRACE(some ? "two columns" : "every column");
    heapwalk::SingleBlockSource source(ByteView(heap.data(), heap.size()), nullptr);
    heapwalk::RowBuildOptions opt;
    opt.valuesInPlace = true;
    if (some) opt.wantsColumn = [](uint16_t id) { return id == 0x0E06 || id == 0x3001; };
    Rows rows(heapwalk::BuildRows(nullptr, source, nullptr, opt));
    ASSERT_TRUE(rows);
    std::vector<PropertyRow*> v = AsVector(rows.get());
    ASSERT_EQ(v.size(), kRows);
    for (size_t i = 0; i < kRows; ++i) {
      const PropertyRow* row = v[kRows - 1 - i];  // the last row comes first
      ASSERT_EQ(row->nCount, some ? 2u : 4u);
      if (!some) {
        EXPECT_EQ(Value32(Find(row, 0x0E20)), i);
      }
      EXPECT_EQ(Find(row, 0x0E21) != nullptr, !some);
      const PropertyRecord* time = Find(row, 0x0E06);
      ASSERT_TRUE(time);
      ASSERT_EQ(time->nSize, 8u);
      for (int k = 0; k < 8; ++k) EXPECT_EQ(time->pValue[k], static_cast<BYTE>(i + k));
      const PropertyRecord* name = Find(row, 0x3001);
      ASSERT_TRUE(name);
      ASSERT_EQ(name->nSize, 6u);
      EXPECT_EQ(std::memcmp(name->pValue, heapimg::Utf16("Ann").data(), 6), 0);
    }
  }
}

TEST_F(HeapParse, TableWithoutRowsIsNull) {
  Bytes heap = heapimg::TableContext({{0x0E20, 0x0003, 0, 4}}, 4, {}).Build();
  EXPECT_FALSE(Parse(heap));
}

TEST_F(HeapParse, CellsWhoseExistenceBitIsOffHoldNoValue) {
  // Columns: PidTagRecipientType (bit 0), a name (bit 1) and an address (bit 2); the
  // cell-existence bitmap after the cells. The address cell holds stale bytes that read
  // as a subnode NID, its bit off; the name's bit is on.
  heapimg::Heap h;
  const uint32_t hidName = h.Add(heapimg::Utf16("Ann"));
  const std::vector<heapimg::Column> cols = {{0x0C15, 0x0003, 0, 4}, {0x3001, 0x001F, 4, 4}, {0x3003, 0x001F, 8, 4}};
  Bytes row(13, 0);
  heapimg::Put32(row, 0, 1);
  heapimg::Put32(row, 4, hidName);
  heapimg::Put32(row, 8, 0x6B006F);
  row[12] = 0xC0;  // bits 0 and 1
  heapimg::Heap table = heapimg::TableContext(cols, 13, {row}, 4, h);
  Bytes& info = table.Alloc(table.hidUserRoot);
  heapimg::Put16(info, 6, 12);  // rgib[TCI_1b]: where the bitmap starts
  for (size_t c = 0; c < cols.size(); ++c) info[22 + 8 * c + 7] = static_cast<uint8_t>(c);
  Rows rows = Parse(table.Build());
  ASSERT_TRUE(rows);
  EXPECT_TRUE(Find(rows.get(), 0x0C15));
  EXPECT_TRUE(Find(rows.get(), 0x3001));
  EXPECT_FALSE(Find(rows.get(), 0x3003));
}

TEST_F(HeapParse, TableCellHoldsStringHid) {
  heapimg::Heap h;
  uint32_t hidSubject = h.Add(heapimg::Utf16("Hi"));
  Bytes row(8, 0);
  heapimg::Put32(row, 0, hidSubject);
  Bytes heap = heapimg::TableContext({{0x0037, 0x001F, 0, 4}}, 8, {row}, 4, h).Build();
  Rows rows = Parse(heap);
  ASSERT_TRUE(rows);
  ASSERT_EQ(rows->nCount, 1u);
  EXPECT_EQ(rows->ppRecords[0]->nSize, 4u);
}

// Heaps whose structures are damaged: each gives NULL or fewer records, and reads nothing
// outside the buffer (the sanitizer build checks the latter).
TEST_F(HeapParse, DamagedHeapsFailCleanly) {
  Bytes good = heapimg::PropertyContext({{0x0E07, 0x0003, 7}}).Build();
  struct Case {
    const char* name;
    Bytes heap;
    bool expectNull;
  };
  std::vector<Case> cases;
  {
    Bytes b = good;
    b[3] = 0xB5;
    cases.push_back({"client signature 0xB5", b, true});
  }
  {
    Bytes b = good;
    heapimg::Put16(b, 0, static_cast<uint16_t>(b.size() + 1));
    cases.push_back({"ibHnpm beyond the heap", b, true});
  }
  {
    Bytes b = good;
    heapimg::Put16(b, 0, static_cast<uint16_t>(b.size() - 2));
    cases.push_back({"page map cut short", b, true});
  }
  {
    Bytes b = good;
    size_t ibHnpm = b[0] | (b[1] << 8);
    heapimg::Put16(b, ibHnpm + 4, 0x7000);  // allocation 1 starts past the block
    heapimg::Put16(b, ibHnpm + 6, 0x7008);
    cases.push_back({"allocation offsets past the block", b, true});
  }
  {
    Bytes b = good;
    size_t ibHnpm = b[0] | (b[1] << 8);
    heapimg::Put16(b, ibHnpm + 6, 0x7FF8);  // leaf claims 4000 entries
    cases.push_back({"entry count larger than the heap", b, false});
  }
  {
    Bytes b = good;
    size_t ibHnpm = b[0] | (b[1] << 8);
    heapimg::Put16(b, ibHnpm + 4, 0x8000);  // negative offset
    cases.push_back({"negative allocation offset", b, true});
  }
  {
    heapimg::Heap h = heapimg::PropertyContext({{0x0E07, 0x0003, 7}});
    heapimg::Put32(h.Alloc(h.hidUserRoot), 4, h.hidUserRoot);  // BTH leaf is the BTH header
    cases.push_back({"BTH root names its own header", h.Build(), false});
  }
  {
    heapimg::Heap h = heapimg::PropertyContext({{0x0E07, 0x0003, 7}});
    heapimg::Put32(h.Alloc(h.hidUserRoot), 4, 0x00010020);  // block index 1 in a one-block heap
    cases.push_back({"HID of another block", h.Build(), true});
  }
  {
    heapimg::Heap h = heapimg::TableContext({{0x0E20, 0x0003, 0, 4}}, 4, {Bytes(4, 1)});
    Bytes& info = h.Alloc(h.hidUserRoot);
    heapimg::Put32(info, 14, h.hidUserRoot);  // row matrix is the TCINFO itself
    info[1] = 0xFF;                           // and 255 columns, most of them missing
    cases.push_back({"table whose rows name the TCINFO", h.Build(), false});
  }
  {
    heapimg::Heap h = heapimg::TableContext({{0x0E20, 0x0003, 0, 4}}, 4, {Bytes(4, 1)});
    Bytes& info = h.Alloc(h.hidUserRoot);
    heapimg::Put16(info, 8, 0xFFFF);  // row size far beyond the rows
    cases.push_back({"row size larger than the heap", h.Build(), false});
  }
  {
    heapimg::Heap h = heapimg::TableContext({{0x0E20, 0x0003, 0, 4}}, 4, {Bytes(4, 1)});
    Bytes& info = h.Alloc(h.hidUserRoot);
    info[0] = 0x7D;
    cases.push_back({"TCINFO bType not 0x7C", h.Build(), true});
  }
  {
    heapimg::Heap h = heapimg::TableContext({{0x0E20, 0x0003, 0, 4}}, 4, {Bytes(4, 1)});
    heapimg::Put32(h.Alloc(h.hidUserRoot), 14, 0x1F);  // row matrix in a subnode, no list
    cases.push_back({"row matrix in a missing subnode", h.Build(), false});
  }
  cases.push_back({"empty heap", {}, true});
  cases.push_back({"eight bytes", {0, 0, 0xEC, 0xBC, 0x20, 0, 0, 0}, true});

  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Rows rows = Parse(c.heap);
    if (c.expectNull) {
      EXPECT_FALSE(rows);
      continue;
    }
    for (PropertyRow* r = rows.get(); r; r = r->pNext) {
      EXPECT_LE(r->nCount, 255u);
      for (DWORD i = 0; i < r->nCount; ++i) ASSERT_TRUE(r->ppRecords[i]);
    }
  }
}

TEST(HeapAllocBounds, ReadsOnlyThePageMap) {
  heapimg::Heap h;
  int32_t a = static_cast<int32_t>(h.Add(Bytes(6, 1)));
  int32_t b = static_cast<int32_t>(h.Add(Bytes(2, 1)));
  h.hidUserRoot = static_cast<uint32_t>(a);
  Bytes heap = h.Build();
  HeapAllocBounds out;
  ASSERT_EQ(PstClass::GetHeapAllocBounds(heap.data(), heap.size(), heap[0] | (heap[1] << 8), a, &out), 0);
  EXPECT_EQ(out.start, 12);
  EXPECT_EQ(out.end, 18);
  ASSERT_EQ(PstClass::GetHeapAllocBounds(heap.data(), heap.size(), heap[0] | (heap[1] << 8), b, &out), 0);
  EXPECT_EQ(out.end - out.start, 2);
  struct Bad {
    const char* name;
    int ibHnpm;
    int32_t hid;
  } bad[] = {{"hid 0", heap[0], 0},
             {"negative hid", heap[0], -32},
             {"index past the page map", heap[0], 3 << 5},
             {"page map past the buffer", static_cast<int>(heap.size()), a}};
  for (const Bad& c : bad) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(PstClass::GetHeapAllocBounds(heap.data(), heap.size(), c.ibHnpm, c.hid, &out), -1);
  }
  EXPECT_EQ(PstClass::GetHeapAllocBounds(nullptr, 0, 0, a, &out), -1);
  EXPECT_EQ(PstClass::GetHeapAllocBounds(heap.data(), heap.size(), heap[0], a, nullptr), -1);
}

TEST(FreePropertyRows, AcceptsNullAndEarlyReleasedValues) {
  EXPECT_EQ(PstClass::FreePropertyRows(nullptr), 1);
  PstClass reader;
  Bytes heap = heapimg::PropertyContext({{0x0E07, 0x0003, 7}, {0x0E08, 0x0003, 8}}).Build();
  PropertyRow* rows =
      reader.ParseHeapOnNode(reader.NamedProps(), HeapCopy(heap), static_cast<WORD>(heap.size()), nullptr);
  ASSERT_TRUE(rows);
  ReleasePropertyValue(rows->ppRecords[0]);  // a consumer may release a value early
  EXPECT_EQ(PstClass::FreePropertyRows(rows), 1);
}

TEST(MessageHeap, ReportsBodySubnodesAndKeepsTheBuffer) {
  PstClass reader;
  heapimg::Heap h;
  uint32_t html = h.Add(Bytes{'<', 'p', '>'});
  Bytes heap =
      heapimg::PropertyContext({{0x1000, 0x001F, 0x0000806F}, {0x1013, 0x0102, html}, {0x101F, 0x101F, html}}, h)
          .Build();
  BodySubnodes body;
  PropertyRow* rows =
      reader.ParseMessageHeap(reader.NamedProps(), heap.data(), static_cast<WORD>(heap.size()), nullptr, &body);
  ASSERT_TRUE(rows);
  EXPECT_EQ(body.nidBody, 0x806Fu);
  EXPECT_EQ(body.nidHtml, 0u) << "the HTML body lives in the heap";
  const PropertyRecord* plain = Find(rows, 0x1000);
  ASSERT_TRUE(plain);
  EXPECT_EQ(plain->pValue, nullptr);
  const PropertyRecord* mv = Find(rows, 0x101F);
  ASSERT_TRUE(mv);
  EXPECT_EQ(mv->pValue, nullptr) << "0x101F is not read here";
  PstClass::FreePropertyRows(rows);

  Bytes bad = heap;
  bad[3] = 0x12;
  EXPECT_EQ(reader.ParseMessageHeap(reader.NamedProps(), bad.data(), static_cast<WORD>(bad.size()), nullptr, &body),
            nullptr);
  EXPECT_EQ(bad[3], 0x12) << "the caller's buffer is left alone";
}

TEST(StoreRecordKey, TakesTheFirstBinaryKey) {
  Bytes key(16);
  for (size_t i = 0; i < key.size(); ++i) key[i] = static_cast<uint8_t>(0xC0 + i);
  heapimg::Heap h;
  uint32_t hidKey = h.Add(key);
  uint32_t hidOther = h.Add(Bytes{1, 2, 3, 4});
  Bytes heap = heapimg::PropertyContext({{0x0E07, 0x0003, 1},
                                         {0x0FF9, 0x0003, hidOther},  // not binary: passed over
                                         {0x0FF9, 0x0102, 0x7FE0},    // HID outside the block: skipped
                                         {0x0FF9, 0x0102, hidKey}},
                                        h)
                   .Build();
  PstClass reader;
  ASSERT_EQ(reader.ParseStoreRecordKey(HeapCopy(heap), static_cast<WORD>(heap.size())), &reader.m_recordKey);
  ASSERT_TRUE(reader.m_recordKey);
  EXPECT_EQ(*reader.m_recordKey, std::vector<BYTE>(key.begin(), key.end()));

  PstClass other;
  Bytes notAHeap(32, 0x41);
  EXPECT_EQ(other.ParseStoreRecordKey(HeapCopy(notAHeap), 32), &other.m_recordKey);
  EXPECT_FALSE(other.m_recordKey);
  Bytes broken = heap;
  heapimg::Put32(broken, 4, 0x7FE0);
  EXPECT_EQ(other.ParseStoreRecordKey(HeapCopy(broken), static_cast<WORD>(broken.size())), nullptr);
  EXPECT_FALSE(other.m_recordKey);
}

// A visitor that takes only some of a table's columns sees those cells, row by row, as a
// visitor of every column sees them.
TEST(TableWalk, ColumnsAVisitorDoesNotWantAreLeftOut) {
  struct Seen : heapwalk::Visitor {
    std::vector<uint16_t> wanted;  // empty: every column
    std::vector<std::pair<uint16_t, uint32_t>> cells;
    size_t rows = 0;
    bool BeginRow(uint32_t, uint32_t) override { return ++rows, true; }
    Step OnEntry(const heapwalk::Entry& e) override {
      cells.emplace_back(e.id, e.value);
      return kContinue;
    }
    bool Wants(uint16_t id) const override {
      return wanted.empty() || std::find(wanted.begin(), wanted.end(), id) != wanted.end();
    }
  };
  const std::vector<heapimg::Column> cols = {{0x0E20, 0x0003, 0, 4}, {0x67F2, 0x0003, 4, 4}, {0x0E07, 0x0003, 8, 4}};
  std::vector<Bytes> rowBytes;
  for (uint32_t i = 0; i < 3; ++i) {
    Bytes r;
    for (uint32_t v : {100 + i, 0x200024 + 32 * i, 7 * i}) heapimg::Append32(r, v);
    rowBytes.push_back(r);
  }
  const Bytes heap = heapimg::TableContext(cols, 12, rowBytes).Build();
  Seen all, some;
  some.wanted = {0x0E07, 0x67F2};
  for (Seen* v : {&all, &some}) {
    heapwalk::SingleBlockSource src(ByteView(heap.data(), heap.size()), nullptr);
    EXPECT_EQ(heapwalk::Walk(src, *v), heapwalk::Result::kOk);
    EXPECT_EQ(v->rows, 3u);
  }
  ASSERT_EQ(all.cells.size(), 9u);
  std::vector<std::pair<uint16_t, uint32_t>> expected;
  for (const auto& cell : all.cells)
    if (cell.first != 0x0E20) expected.push_back(cell);
  EXPECT_EQ(some.cells, expected);
}

// The rebuild's count walks tell whether a row has a class without decoding it: the
// answer must be the one the walk that builds the keys gives, for every kind of class text.
TEST(TableKeys, CountWalkTellsAClassAsTheKeyWalkDoes) {
  struct Class {
    const char* name;
    Bytes utf16, eightBit;  // the class value in a Unicode and an 8-bit column
  };
  const Class classes[] = {
      {"a class", heapimg::Utf16("IPM.Note"), {'I', 'P', 'M'}},
      {"empty", {}, {}},
      {"a terminator first", {0, 0, 'X', 0}, {0, 'X'}},
      {"one byte", {'A'}, {'A'}},
      {"a byte above 0x7F", {0xE9, 0}, {0xE9}},
      {"no value (HID 0)", {}, {}},
  };
  for (uint16_t type : {uint16_t{0x001F}, uint16_t{0x001E}}) {
    SCOPED_TRACE(type == 0x001F ? "UTF-16 column" : "8-bit column");
    heapimg::Heap h;
    std::vector<Bytes> rowBytes;
    for (size_t i = 0; i < std::size(classes); ++i) {
      const Class& c = classes[i];
      const bool none = std::string(c.name).rfind("no value", 0) == 0;
      const uint32_t hid = none ? 0 : h.Add(type == 0x001F ? c.utf16 : c.eightBit);
      Bytes r;
      heapimg::Append32(r, static_cast<uint32_t>(0x200024 + 32 * i));
      heapimg::Append32(r, hid);
      rowBytes.push_back(r);
    }
    const Bytes heap = heapimg::TableContext({{0x67F2, 0x0003, 0, 4}, {0x001A, type, 4, 4}}, 8, rowBytes, 4, h).Build();
    heapwalk::SingleBlockSource keySrc(ByteView(heap.data(), heap.size()), nullptr);
    heapwalk::SingleBlockSource countSrc(ByteView(heap.data(), heap.size()), nullptr);
    const std::vector<tablekeys::KeyRow> keys = tablekeys::WalkKeys(keySrc, false);
    const std::vector<tablekeys::KeyRow> counted = tablekeys::WalkKeys(countSrc, true);
    ASSERT_EQ(keys.size(), std::size(classes));
    ASSERT_EQ(counted.size(), keys.size());
    for (size_t i = 0; i < keys.size(); ++i) {
      SCOPED_TRACE(classes[i].name);
      EXPECT_EQ(counted[i].hasClass, keys[i].hasClass);
      EXPECT_EQ(counted[i].hasClass, !keys[i].key.empty() && keys[i].key[0] != u'\x1F');
      EXPECT_EQ(counted[i].nid, keys[i].nid);
    }
    EXPECT_TRUE(keys[0].hasClass);
    EXPECT_FALSE(keys[1].hasClass);
  }
}

}  // namespace
