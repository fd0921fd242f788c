// The read window on its own, over a file in memory that records every read made of it.
#include "reader/block_read_window.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace {

struct FakeFile {
  std::vector<BYTE> bytes;
  std::vector<std::pair<UINT64, UINT>> reads;  // offset and size of each read
  UINT64 Total() const {
    UINT64 n = 0;
    for (const auto& r : reads) n += r.second;
    return n;
  }
  static UINT Read(void* self, UINT64 offset, void* buf, UINT size) {
    FakeFile& f = *static_cast<FakeFile*>(self);
    f.reads.emplace_back(offset, size);
    const UINT got = offset < f.bytes.size() ? static_cast<UINT>(std::min<UINT64>(size, f.bytes.size() - offset)) : 0;
    std::memcpy(buf, f.bytes.data() + offset, got);
    std::memset(static_cast<BYTE*>(buf) + got, 0, size - got);
    return got;
  }
};

FakeFile MakeFile(size_t size) {
  FakeFile f;
  f.bytes.resize(size);
  for (size_t i = 0; i < size; ++i) f.bytes[i] = static_cast<BYTE>(i * 131 + i / 251);
  return f;
}

// Reads [offset, offset + size) through the window and checks the bytes it gave.
void ReadChecked(BlockReadWindow& w, FakeFile& f, UINT64 offset, UINT size) {
  std::vector<BYTE> out(size, 0xEE);
  w.Read(offset, out.data(), size, f.bytes.size(), &FakeFile::Read, &f);
  for (UINT i = 0; i < size; ++i) {
    const BYTE want = offset + i < f.bytes.size() ? f.bytes[static_cast<size_t>(offset + i)] : 0;
    ASSERT_EQ(out[i], want) << "byte " << offset + i;
  }
}

TEST(BlockReadWindow, AnItemsPlannedBlocksAreReadOnceAndNothingAroundThem) {
  FakeFile f = MakeFile(1 << 20);
  BlockReadWindow w;
  // Items far apart: each plan's span in one read, just that span.
  for (UINT64 item : {UINT64{600000}, UINT64{100000}, UINT64{900000}}) {
    SCOPED_TRACE("item at " + std::to_string(item));
    f.reads.clear();
    w.Plan(item, item + 3000);
    ReadChecked(w, f, item + 2000, 1000);
    ReadChecked(w, f, item, 500);
    ReadChecked(w, f, item + 512, 1000);
    ASSERT_EQ(f.reads.size(), 1u);
    EXPECT_EQ(f.reads[0], std::make_pair(item, UINT{3000}));
    // Its subnodes' blocks, planned once its subnode list is read: only the bytes the
    // window lacks, then a block its plans left out, alone.
    w.Plan(item, item + 9000);
    ReadChecked(w, f, item + 8000, 1000);
    ReadChecked(w, f, item + 4000, 100);
    ReadChecked(w, f, item + 20000, 640);
    ReadChecked(w, f, item + 1000, 2000);
    ASSERT_EQ(f.reads.size(), 3u);
    EXPECT_EQ(f.reads[1], std::make_pair(item + 3000, UINT{6000}));
    EXPECT_EQ(f.reads[2], std::make_pair(item + 20000, UINT{640}));
    EXPECT_EQ(f.Total(), 9640u);
  }
}

TEST(BlockReadWindow, ACopyTakenBackServesTheItemsLaterReads) {
  FakeFile f = MakeFile(1 << 20);
  BlockReadWindow w;
  w.Plan(200000, 210000);
  ReadChecked(w, f, 200000, 4000);
  const BlockReadWindow kept = w;
  EXPECT_EQ(kept.HeldBytes(), 10000u);
  // Other items read in between.
  w.Plan(700000, 705000);
  ReadChecked(w, f, 700000, 5000);
  f.reads.clear();
  w = kept;
  ReadChecked(w, f, 206000, 4000);
  EXPECT_TRUE(f.reads.empty());
  // The kept item's next block is its own: read alone, next to what is held.
  ReadChecked(w, f, 210000, 2000);
  ASSERT_EQ(f.reads.size(), 1u);
  EXPECT_EQ(f.reads[0], std::make_pair(UINT64{210000}, UINT{2000}));
}

// A copy holds only the item's bytes; one that reads on makes its room whole and keeps them.
TEST(BlockReadWindow, ACopyReadingOnKeepsTheBytesItHeld) {
  FakeFile f = MakeFile(1 << 20);
  BlockReadWindow w;
  w.Plan(200000, 210000);
  ReadChecked(w, f, 200000, 4000);
  w.PlanData(400000, 412000);
  ReadChecked(w, f, 400000, 6000);
  BlockReadWindow copy = w;
  BlockReadWindow moved = std::move(copy);
  f.reads.clear();
  ReadChecked(moved, f, 210000, 2000);  // the item's next block, joined to its bytes
  ReadChecked(moved, f, 200000, 10000);
  ReadChecked(moved, f, 402000, 10000);
  ASSERT_EQ(f.reads.size(), 1u);
  EXPECT_EQ(f.reads[0], std::make_pair(UINT64{210000}, UINT{2000}));
  // Copied back over a window that holds less, and over one that holds more.
  BlockReadWindow small;
  small.Plan(5000, 6000);
  ReadChecked(small, f, 5000, 1000);
  BlockReadWindow smallCopy = small;
  smallCopy = moved;
  moved = small;
  f.reads.clear();
  ReadChecked(smallCopy, f, 200000, 12000);
  ReadChecked(smallCopy, f, 400000, 12000);
  ReadChecked(moved, f, 5000, 1000);
  EXPECT_TRUE(f.reads.empty());
  EXPECT_EQ(smallCopy.HeldBytes(), 24000u);
  EXPECT_EQ(moved.HeldBytes(), 1000u);
}

TEST(BlockReadWindow, DataLeavesPlannedTogetherAreOneRead) {
  FakeFile f = MakeFile(1 << 20);
  BlockReadWindow w;
  w.PlanData(300000, 300000 + 13 * 8192);
  for (UINT64 at = 300000; at < 300000 + 13 * 8192; at += 8192) ReadChecked(w, f, at, 8192);
  ASSERT_EQ(f.reads.size(), 1u);
  EXPECT_EQ(f.Total(), 13u * 8192);
}

TEST(BlockReadWindow, ReadsPastTheEndOfTheFileGiveZeros) {
  FakeFile f = MakeFile(5000);
  BlockReadWindow w;
  w.Plan(4000, 6000);
  ReadChecked(w, f, 4000, 2000);
  ReadChecked(w, f, 7000, 100);
  BlockReadWindow fresh;
  ReadChecked(fresh, f, 4900, 300);
}

}  // namespace
