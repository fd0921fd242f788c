// Block lookups through the block index, the two MS-PST encodings, the 4 KB-layout
// block trailer, whole-block reads, and the node lookups by NID.
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <numeric>
#include <thread>
#include <vector>

#include "mini_pst.h"
#include "reader/deep_hit_list.h"
#include "reader/pst_crypt.h"
#include "reader/pst_layout.h"
#include "reader/pst_scan.h"
#include "reader/spooled_list.h"
#include "reader/pst_class.h"
#include "tests/support/pst_class_internals.h"

using mini::Image;
using mini::Kind;

TEST(BlockCrypt, TablesArePermutationsAndIUndoesR) {
  bool seenR[256] = {}, seenS[256] = {};
  for (int b = 0; b < 256; ++b) {
    seenR[pstcrypt::mpbbR[b]] = true;
    seenS[pstcrypt::mpbbS[b]] = true;
    EXPECT_EQ(pstcrypt::mpbbI[pstcrypt::mpbbR[b]], b);
    EXPECT_EQ(pstcrypt::mpbbS[pstcrypt::mpbbS[b]], b);  // S is its own inverse
  }
  for (int b = 0; b < 256; ++b) EXPECT_TRUE(seenR[b] && seenS[b]) << b;
}

// The decode takes the bytes a word or a vector at a time: every pair of byte values, every
// length that leaves a tail, and starts that are not aligned must give the table's bytes,
// and the bytes around the range stay as they were.
TEST(BlockCrypt, PermuteDecodeIsTheTableByteForByte) {
  // Both ways, whichever this processor takes for PermuteDecode.
  for (auto decode : {&pstcrypt::PermuteDecode, &pstcrypt::PermuteDecodePortable}) {
    SCOPED_TRACE(decode == &pstcrypt::PermuteDecode ? "PermuteDecode" : "PermuteDecodePortable");
    std::vector<uint8_t> pairs(2 * 65536);
    for (size_t i = 0; i < 65536; ++i) {
      pairs[2 * i] = static_cast<uint8_t>(i);
      pairs[2 * i + 1] = static_cast<uint8_t>(i >> 8);
    }
    for (size_t shift : {0, 1}) {
      SCOPED_TRACE(shift);
      std::vector<uint8_t> got(pairs.begin() + static_cast<std::ptrdiff_t>(shift), pairs.end());
      decode(got.data(), got.size());
      for (size_t i = 0; i < got.size(); ++i) ASSERT_EQ(got[i], pstcrypt::mpbbI[pairs[i + shift]]) << i;
    }
    std::vector<uint8_t> source(200);
    for (size_t i = 0; i < source.size(); ++i) source[i] = static_cast<uint8_t>(i * 37 + 11);
    for (size_t start = 0; start < 8; ++start) {
      for (size_t length = 0; start + length <= 160; ++length) {
        SCOPED_TRACE(testing::Message() << "start " << start << " length " << length);
        std::vector<uint8_t> got = source;
        decode(got.data() + start, length);
        for (size_t i = 0; i < got.size(); ++i) {
          const bool inside = i >= start && i < start + length;
          ASSERT_EQ(got[i], inside ? pstcrypt::mpbbI[source[i]] : source[i]) << i;
        }
      }
    }
  }
}

TEST(BlockCrypt, DecodeBlockAppliesOnlyTheTwoEncodings) {
  PstClass r;
  std::vector<uint8_t> zeros(16, 0);
  struct Case {
    BYTE encryption;
    int result;
    bool changes;
  } cases[] = {{0, -1, false}, {1, 0, true}, {2, 0, true}, {3, -1, false}, {4, -1, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.encryption));
    std::vector<uint8_t> data = zeros;
    EXPECT_EQ(r.DecodeBlock(0x1234, data.data(), data.size(), c.encryption), c.result);
    EXPECT_EQ(data != zeros, c.changes);
  }
  EXPECT_EQ(r.DecodeBlock(4, nullptr, 10, 1), -1);

  std::vector<uint8_t> permuted = zeros;
  r.DecodeBlock(4, permuted.data(), permuted.size(), 1);
  EXPECT_EQ(permuted, std::vector<uint8_t>(16, 0x47));

  // The cyclic key is the low 32 bits of the BID; the running value changes every byte.
  std::vector<uint8_t> a = zeros, b = zeros, c = zeros;
  r.DecodeBlock(0x12345678, a.data(), a.size(), 2);
  r.DecodeBlock(0xABCD00012345678ULL, b.data(), b.size(), 2);
  r.DecodeBlock(0x12345679, c.data(), c.size(), 2);
  EXPECT_EQ(a, b);
  EXPECT_NE(a, c);
  EXPECT_NE(a[0], a[1]);
}

TEST(BlockLookup, FindsABidByItsKeyInBothReaders) {
  for (Kind kind : {Kind::Ansi, Kind::Unicode}) {
    SCOPED_TRACE(mini::KindName(kind));
    Image img(kind);
    img.blocks.push_back({0x10, 0x5000, 100, 2});
    img.blocks.push_back({0x25, 0x6000, 200, 3});  // stored with bit 0 set
    img.Finish();
    mini::Loaded l = mini::Load(img);
    ASSERT_EQ(l.blocks, 1);
    PstClass& r = l.r();
    struct Case {
      uint64_t bid;
      uint64_t found;  // the bid of the record found, 0 for a miss
    } cases[] = {{0x10, 0x10}, {0x11, 0x10}, {0x100000010ULL, 0x10}, {0x24, 0x25},
                 {0x25, 0x25}, {0x14, 0},    {kIndexEndKey, 0}};
    for (const Case& c : cases) {
      SCOPED_TRACE(c.bid);
      BlockDescriptor* d = r.LookupBlock(c.bid);
      if (!c.found) {
        EXPECT_EQ(d, nullptr);
        EXPECT_EQ(PstClassInternals::BlockLookup(r).valid, 0);
        EXPECT_EQ(PstClassInternals::BlockLookup(r).bid, 0u);
        continue;
      }
      ASSERT_EQ(d, &PstClassInternals::BlockLookup(r));
      EXPECT_EQ(d->bid, c.found);
      EXPECT_EQ(d->ib, c.found == 0x10 ? 0x5000u : 0x6000u);
      EXPECT_EQ(d->cb, c.found == 0x10 ? 100 : 200);
      EXPECT_EQ(d->valid, 1);
      EXPECT_EQ(d->nid, 0u);
    }
    // Spill records past the end read as zeros.
    BBTENTRY past = r.ReadSpillRecord(50);
    EXPECT_EQ(past.bid, 0u);
    EXPECT_EQ(past.ib, 0u);
  }
}

TEST(BlockLookup, LookupsDoNotReadTheSpillFile) {
  Image img(Kind::Unicode);
  img.blocks.push_back({0x10, 0x5000, 100, 2});
  img.blocks.push_back({0x24, 0x6000, 200, 3});
  img.Finish();
  mini::Loaded l = mini::Load(img);
  ASSERT_EQ(l.blocks, 1);
  PstClass& r = l.r();
  // Whatever happens to the spill file afterwards, the index answers from memory.
  PstClassInternals::SpillFile(r).SetLength(0);
  const std::optional<BlockDescriptor> d = r.FindBlock(0x24);
  ASSERT_TRUE(d.has_value());
  EXPECT_EQ(d->ib, 0x6000u);
  EXPECT_EQ(d->cb, 200);
  EXPECT_EQ(d->cRef, 3);
  EXPECT_FALSE(r.FindBlock(0x14).has_value());
}

// Bounds on the entries kept in memory: none (all in memory), small ones that move most
// entries into runs on disk (and runs into merged runs), and the program's own.
const size_t kSpillBounds[] = {0, 50, 997, BlockIndex::kDefaultSpillAt};

// Keys in any order, as a damaged tree or a page scan gives them, against a std::map that
// keeps the first entry for a key.
TEST(BlockIndexOrder, AnyArrivalOrderKeepsTheFirstEntryPerKeyInKeyOrder) {
  struct Case {
    const char* name;
    std::function<UINT64(UINT64)> key;
    UINT64 count;
  } cases[] = {
      {"ascending", [](UINT64 i) { return 4 * i; }, 10000},
      {"descending", [](UINT64 i) { return 4 * (20000 - i); }, 10000},
      {"scrambled with repeats", [](UINT64 i) { return (i * 7919 % 6007) * 4; }, 20000},
      {"ascending runs out of order", [](UINT64 i) { return ((i % 500) * 40 + i / 500) * 4; }, 15000},
  };
  for (const size_t spillAt : kSpillBounds) {
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      SCOPED_TRACE(spillAt);
      BlockIndex index(spillAt);
      std::map<UINT64, BlockIndexEntry> want;  // the first entry of each key
      UINT64 next = 1;
      for (UINT64 i = 0; i < c.count; ++i) {
        const UINT64 key = c.key(i);
        BlockIndexEntry e;
        e.key = key;
        e.record = next;
        // BIDs of every shape the index keeps: the key itself, odd, with a high half, none
        // (a pair without contents) and with padding.
        switch (i % 5) {
          case 0: e.block.bid = key; break;
          case 1: e.block.bid = key | 1; break;
          case 2: e.block.bid = key | (1ULL << 40); break;
          case 3: e.block.bid = 0; break;
          default: e.block.bid = key; e.block.dwPadding = 7;
        }
        e.block.ib = 0x1000 + i;
        e.block.cb = static_cast<WORD>(i);
        e.block.cRef = static_cast<WORD>(i % 3);
        const auto placed = index.Insert(key, next, e.block);
        const auto expected = want.emplace(key, e);
        ASSERT_EQ(placed.second, expected.second) << i;
        ASSERT_EQ(placed.first, expected.first->second.record) << i;
        if (placed.second) ++next;
        // Lookups between inserts see the keys still waiting to be merged.
        if (i % 97 == 0) {
          const UINT64 probe = c.key(i / 2);
          const std::optional<BlockIndexEntry> found = index.Find(probe);
          ASSERT_TRUE(found);
          EXPECT_EQ(*found, want.at(probe));
        }
      }
      ASSERT_EQ(index.size(), want.size());
      const std::vector<BlockIndexEntry> entries = index.Entries();
      auto w = want.begin();
      for (const BlockIndexEntry& e : entries) {
        ASSERT_EQ(e.key, w->first);
        EXPECT_EQ(e, w->second);
        ++w;
      }
      // The unordered walk meets the same entries, each once, wherever they are kept (runs,
      // packed, whole, the tail not yet merged).
      std::vector<BlockIndexEntry> visited;
      index.VisitEntries([&](const BlockIndexEntry& e) { visited.push_back(e); });
      std::sort(visited.begin(), visited.end(),
                [](const BlockIndexEntry& a, const BlockIndexEntry& b) { return a.key < b.key; });
      EXPECT_EQ(visited, entries);
      EXPECT_FALSE(index.Find(2));  // keys are all multiples of 4
      std::vector<UINT64> probes;
      for (UINT64 k = 0; k < 90000; k += 2) probes.push_back(k);
      const std::vector<bool> known = index.KnownKeys(probes);
      for (size_t k = 0; k < probes.size(); ++k) EXPECT_EQ(known[k], want.count(probes[k]) == 1) << probes[k];
      if (spillAt > 0 && spillAt < 1000) {
        // Every entry kept in 20 bytes lives on disk but for at most the bound's worth (the
        // others stay in memory whole), in few runs.
        size_t packs = 0;
        for (const auto& kv : want) {
          const BBTENTRY& b = kv.second.block;
          packs += kv.first == BlockKey(b.bid) && b.bid <= UINT32_MAX && b.dwPadding == 0;
        }
        EXPECT_GE(index.SpilledEntries() + spillAt, packs);
        EXPECT_GT(index.SpilledEntries(), 0u);
        EXPECT_LE(index.Runs(), 16u);
      }
      if (spillAt == 0) {
        EXPECT_EQ(index.SpilledEntries(), 0u);
      }
    }
  }
}

// Reading the index changes nothing: keys that arrived out of order are found, listed and
// known where they wait, and only Settle sorts them into the rest.
TEST(BlockIndexOrder, ReadsFindTheKeysOutOfOrderWithoutMovingThem) {
  for (const size_t spillAt : kSpillBounds) {
    SCOPED_TRACE(spillAt);
    BlockIndex index(spillAt);
    for (UINT64 k = 1; k <= 300; ++k) index.Insert(4 * k, k);
    index.Insert(2, 1000);
    index.Insert(6, 1001);
    const BlockIndex& read = index;
    std::vector<UINT64> keys;
    for (const BlockIndexEntry& e : read.Entries()) keys.push_back(e.key);
    ASSERT_EQ(keys.size(), 302u);
    EXPECT_TRUE(std::is_sorted(keys.begin(), keys.end()));
    EXPECT_EQ(keys[0], 2u);
    EXPECT_EQ(keys[2], 6u);
    EXPECT_EQ(read.KnownKeys({2, 4, 6, 7, 1200}), (std::vector<bool>{true, true, true, false, true}));
    EXPECT_EQ(read.RecordOf(6), 1001u);
    BlockIndex settled = index;
    settled.Settle();
    EXPECT_TRUE(settled == index);
    EXPECT_EQ(settled.KnownKeys({2, 4, 6, 7, 1200}), read.KnownKeys({2, 4, 6, 7, 1200}));
  }
}

// A visit hands out each entry once, as Entries lists it, wherever it waits: in runs on
// disk (changed there or not), in memory, among the whole entries, or among the keys that
// arrived out of order.
TEST(BlockIndexOrder, AVisitHandsOutEveryEntryOnce) {
  for (const size_t spillAt : kSpillBounds) {
    SCOPED_TRACE(spillAt);
    BlockIndex index(spillAt);
    for (UINT64 k = 1; k <= 2000; ++k) {
      BBTENTRY e;
      e.bid = 4 * k;
      e.ib = 0x100 * k;
      index.Insert(4 * k, k, e);
    }
    for (UINT64 k = 0; k < 40; ++k) index.Insert(2 + 8 * k, 3000 + k);  // out of order
    index.Assign(kIndexEndKey, 5000);
    BBTENTRY changed;
    changed.bid = 8;
    changed.ib = 0xABC;
    ASSERT_TRUE(index.Update(8, changed));
    std::vector<BlockIndexEntry> visited;
    index.VisitEntries([&](const BlockIndexEntry& e) { visited.push_back(e); });
    auto byKey = [](const BlockIndexEntry& a, const BlockIndexEntry& b) { return a.key < b.key; };
    std::sort(visited.begin(), visited.end(), byKey);
    EXPECT_EQ(visited, index.Entries());
    ASSERT_EQ(visited.size(), 2041u);
    const auto eight = std::lower_bound(visited.begin(), visited.end(), BlockIndexEntry{8, 0, {}}, byKey);
    EXPECT_EQ(eight->block.ib, 0xABCu);
  }
}

// Enters keys 4, 8, ... 4n in order: key 4k with record k, at offset 0x100 k, k bytes long.
namespace {
void EnterKeys(BlockIndex& index, UINT64 n) {
  for (UINT64 k = 1; k <= n; ++k) {
    BBTENTRY e;
    e.bid = 4 * k;
    e.ib = 0x100 * k;
    e.cb = static_cast<WORD>(k);
    index.Insert(4 * k, k, e);
  }
}
}  // namespace

// Copies of a frozen index share its entries; whatever one of them changes afterwards, the
// other does not see. A copy of an index that is not frozen holds entries of its own.
TEST(BlockIndexOrder, CopiesShareTheEntriesUntilOneChangesThem) {
  for (const size_t spillAt : kSpillBounds) {
    SCOPED_TRACE(spillAt);
    BlockIndex a(spillAt);
    EnterKeys(a, 1000);
    a.Assign(kIndexEndKey, 1001);
    const BlockIndex unshared = a;
    EXPECT_FALSE(unshared.SharesEntriesWith(a));
    a.Freeze();
    const BlockIndex original = a;
    BlockIndex b = a;
    EXPECT_TRUE(a.Frozen());
    EXPECT_TRUE(b.SharesEntriesWith(a));
    EXPECT_TRUE(b == a);
    EXPECT_TRUE(unshared == a);

    const struct {
      const char* name;
      std::function<void(BlockIndex&)> change;
    } changes[] = {
        {"update",
         [](BlockIndex& x) {
           BBTENTRY moved;
           moved.bid = 8 | (1ULL << 33);  // no longer packs: the entry moves
           moved.ib = 0x4242;
           EXPECT_TRUE(x.Update(8, moved));
         }},
        {"assign", [](BlockIndex& x) { x.Assign(kIndexEndKey, 5000); }},
        {"assign a packed key", [](BlockIndex& x) { x.Assign(12, 1ULL << 33); }},
        {"insert out of order",
         [](BlockIndex& x) {
           BBTENTRY e;
           e.bid = 2;
           x.Insert(2, 7000, e);
           x.Settle();
         }},
        {"erase", [](BlockIndex& x) { EXPECT_EQ(x.erase(16), 1u); }},
        {"clear", [](BlockIndex& x) { x.clear(); }},
    };
    for (const auto& c : changes) {
      SCOPED_TRACE(c.name);
      for (int which = 0; which < 2; ++which) {
        BlockIndex first = original;
        BlockIndex second = first;
        BlockIndex& changed = which ? second : first;
        const BlockIndex& kept = which ? first : second;
        c.change(changed);
        EXPECT_TRUE(kept == original);
        EXPECT_FALSE(changed == original);
        EXPECT_FALSE(changed.Frozen());
        EXPECT_TRUE(kept.SharesEntriesWith(original));
      }
    }
    EXPECT_EQ(b.Find(8)->block.ib, 0x200u);
    BlockIndex c = b;
    c.Assign(12, 1ULL << 33);
    EXPECT_EQ(c.RecordOf(12), 1ULL << 33);
    EXPECT_EQ(c.Find(12)->block.ib, 0x300u);
    EXPECT_EQ(b.RecordOf(12), 3u);
  }
}

// Changes to entries that lie in runs on disk stay with the index that made them: the runs
// never change, and a copy keeps what it had.
TEST(BlockIndexOrder, ChangesToSpilledEntriesStayInTheirIndex) {
  BlockIndex a(40);
  EnterKeys(a, 500);
  ASSERT_GT(a.SpilledEntries(), 400u);
  BBTENTRY moved;
  moved.bid = 40;
  moved.ib = 0x777;
  EXPECT_TRUE(a.Update(40, moved));
  EXPECT_EQ(a.Find(40)->block.ib, 0x777u);
  const BlockIndex copy = a;
  a.Freeze();
  BlockIndex b = a;
  moved.ib = 0x888;
  EXPECT_TRUE(b.Update(40, moved));
  EXPECT_EQ(b.Find(40)->block.ib, 0x888u);
  EXPECT_EQ(a.Find(40)->block.ib, 0x777u);
  EXPECT_EQ(copy.Find(40)->block.ib, 0x777u);
  moved.bid = 44 | (1ULL << 33);  // no longer packs: leaves its run
  EXPECT_TRUE(b.Update(44, moved));
  EXPECT_EQ(b.Find(44)->block.bid, 44 | (1ULL << 33));
  EXPECT_EQ(b.size(), 500u);
  EXPECT_EQ(b.erase(48), 1u);
  EXPECT_FALSE(b.Find(48));
  EXPECT_EQ(b.size(), 499u);
  EXPECT_TRUE(a.Find(48));
  EXPECT_EQ(a.size(), 500u);
  // The copies go on growing on their own.
  BBTENTRY next;
  next.bid = 4 * 501;
  a.Insert(4 * 501, 501, next);
  EXPECT_FALSE(b.Find(4 * 501));
  EXPECT_TRUE(a.Find(4 * 501));
  EXPECT_EQ(copy.Entries().size(), 500u);
}

// Many changes to spilled entries (past the memory bound) are written into new runs; every
// answer, and the copy made before them, stays right.
TEST(BlockIndexOrder, ManyChangesToSpilledEntriesMoveIntoTheRuns) {
  BlockIndex a(40);
  EnterKeys(a, 500);
  a.Freeze();
  const BlockIndex before = a;
  const size_t spilled = a.SpilledEntries();
  ASSERT_GT(spilled, 400u);
  for (UINT64 k = 1; k <= 500; ++k) {
    BBTENTRY moved;
    moved.bid = k % 50 == 0 ? (4 * k) | (1ULL << 33) : 4 * k;  // some no longer pack
    moved.ib = 0x9000 + k;
    ASSERT_TRUE(a.Update(4 * k, moved));
  }
  EXPECT_LT(a.SpilledEntries(), spilled);  // the entries that no longer pack left the runs
  const std::vector<BlockIndexEntry> all = a.Entries();
  ASSERT_EQ(all.size(), 500u);
  for (UINT64 k = 1; k <= 500; ++k) {
    SCOPED_TRACE(k);
    EXPECT_EQ(all[k - 1].key, 4 * k);
    EXPECT_EQ(all[k - 1].block.ib, 0x9000 + k);
    EXPECT_EQ(a.Find(4 * k)->block.ib, 0x9000 + k);
    EXPECT_EQ(a.Find(4 * k)->record, k);
    EXPECT_EQ(before.Find(4 * k)->block.ib, 0x100 * k);
  }
}

// Entries in a page of a run on disk, as the index reads them.
constexpr UINT64 kEntriesPerRunPage = 51;

// Lookups that walk the keys of a run on disk in order, down (a folder's rows, newest
// first) or up, read many of its pages at a time; lookups here and there read a page at a
// time, and each page once while the cache can hold every page of the runs. Every lookup
// finds what was entered, whatever the order.
TEST(BlockIndexOrder, LookupsWalkingARunReadManyPagesAtATime) {
  constexpr UINT64 kKeys = kEntriesPerRunPage * 100 + 17;  // a hundred pages of entries and part of one
  constexpr size_t kPages = 101;
  BlockIndex index(1000);
  EnterKeys(index, kKeys);
  ASSERT_GE(index.SpilledEntries() + 1000, kKeys);
  const struct {
    const char* name;
    std::function<UINT64(UINT64)> key;  // of the i-th lookup, 1..kKeys
    UINT64 lookups;
    bool walks;
  } cases[] = {
      {"down", [](UINT64 i) { return kKeys - i; }, kKeys, true},
      {"up", [](UINT64 i) { return i + 1; }, kKeys, true},
      {"down, two rows a page", [](UINT64 i) { return kKeys - 100 * i; }, kKeys / 100, true},
      {"up, three keys apart", [](UINT64 i) { return 3 * i + 1; }, kKeys / 3, true},
      {"here and there", [](UINT64 i) { return i * 7919 % kKeys + 1; }, 3000, false},
      {"here and there, every key twice", [](UINT64 i) { return i * 7919 % kKeys + 1; }, 2 * kKeys, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const BlockIndex lookups = index;  // a copy starts with no pages read
    for (UINT64 i = 0; i < c.lookups; ++i) {
      const UINT64 k = c.key(i);
      const std::optional<BlockIndexEntry> e = lookups.Find(4 * k);
      ASSERT_TRUE(e) << k;
      ASSERT_EQ(e->record, k);
      ASSERT_EQ(e->block.ib, 0x100 * k);
      ASSERT_EQ(e->block.cb, static_cast<WORD>(k));
      ASSERT_FALSE(lookups.Find(4 * k + 2));
    }
    const auto [reads, pages] = lookups.RunReads();
    EXPECT_GT(reads, 0u);
    if (c.walks) {
      EXPECT_LE(reads, kPages / 16 + 3);
    } else {
      // Reads of little more than their own page, and no page read twice.
      EXPECT_LE(pages, 2 * reads);
      EXPECT_LE(pages, kPages);
    }
  }
}

// An index whose runs hold more pages than a cache may keep (its memory stays bounded):
// lookups here and there find every key, reading a page at a time when they miss, and the
// second time through the keys read again the pages the cache could not keep.
TEST(BlockIndexOrder, LookupsHereAndThereInRunsLargerThanTheCache) {
  constexpr UINT64 kKeys = kEntriesPerRunPage * 12000;  // twelve thousand pages of entries
  BlockIndex index(size_t{1} << 16);
  EnterKeys(index, kKeys);
  ASSERT_GE(index.SpilledEntries() + (size_t{1} << 16), kKeys);
  const size_t runPages = (index.SpilledEntries() + kEntriesPerRunPage - 1) / kEntriesPerRunPage;
  const BlockIndex lookups = index;
  for (UINT64 i = 0; i < 2 * kKeys; ++i) {
    const UINT64 k = i * 7919 % kKeys + 1;
    const std::optional<BlockIndexEntry> e = lookups.Find(4 * k);
    ASSERT_TRUE(e) << k;
    ASSERT_EQ(e->record, k);
  }
  const auto [reads, pages] = lookups.RunReads();
  EXPECT_LE(pages, 2 * reads);
  EXPECT_GT(pages, runPages);
}

// Copies of a frozen index looked up on several threads at once (the Save's readers) find
// what was entered, and read the pages of its runs into one cache between them: fewer
// pages than if each read every page itself, and none for a copy made once they are read
// (the cache holds more pages than this run has).
TEST(BlockIndexOrder, CopiesOfAFrozenIndexOnSeveralThreadsShareThePagesTheyRead) {
  constexpr UINT64 kKeys = kEntriesPerRunPage * 100 + 17;  // about a hundred pages of entries
  constexpr int kThreads = 8;
  BlockIndex index(1000);
  EnterKeys(index, kKeys);
  index.Freeze();
  ASSERT_GE(index.SpilledEntries() + 1000, kKeys);
  ASSERT_EQ(index.Runs(), 1u);
  // The entries below the bound stay in memory: the run's pages are those of the rest.
  const size_t pages = (index.SpilledEntries() + kEntriesPerRunPage - 1) / kEntriesPerRunPage;
  std::vector<BlockIndex> copies(kThreads, index);
  std::vector<UINT64> wrong(kThreads, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&copies, &wrong, t] {
      // Each thread starts in another part of the keys and goes up from there.
      const BlockIndex& mine = copies[static_cast<size_t>(t)];
      for (UINT64 i = 0; i < kKeys; ++i) {
        const UINT64 k = (i + static_cast<UINT64>(t) * kKeys / kThreads) % kKeys + 1;
        const std::optional<BlockIndexEntry> e = mine.Find(4 * k);
        if (!e || e->record != k || e->block.ib != 0x100 * k || e->block.cb != static_cast<WORD>(k) ||
            mine.Find(4 * k + 2))
          ++wrong[static_cast<size_t>(t)];
      }
    });
  for (std::thread& t : threads) t.join();
  size_t pagesRead = 0;
  for (size_t t = 0; t < copies.size(); ++t) {
    SCOPED_TRACE(t);
    EXPECT_EQ(wrong[t], 0u);
    EXPECT_TRUE(copies[t].SharesEntriesWith(index));
    pagesRead += copies[t].RunReads().second;
  }
  EXPECT_GE(pagesRead, pages);
  EXPECT_LT(pagesRead, kThreads * pages);
  const BlockIndex late = index;
  for (UINT64 k = 1; k <= kKeys; ++k) ASSERT_EQ(late.RecordOf(4 * k), k);
  EXPECT_EQ(late.RunReads(), std::make_pair(size_t{0}, size_t{0}));
}

TEST(BlockIndexOrder, AssignUpdateAndEraseActOnOneKey) {
  BlockIndex index{{0x10, 1}, {0x8, 2}};
  index.Assign(kIndexEndKey, 3);
  index.Assign(kIndexEndKey, 5);  // a second load's end moves it
  EXPECT_EQ(index.RecordOf(kIndexEndKey), 5u);
  EXPECT_EQ(index.Insert(kIndexEndKey, 7).first, 5u);  // first entry wins
  BBTENTRY e;
  e.ib = 0x4242;
  EXPECT_TRUE(index.Update(0x8, e));
  EXPECT_FALSE(index.Update(0xC, e));
  EXPECT_EQ(index.Find(0x8)->block.ib, 0x4242u);
  EXPECT_EQ(index.Find(0x8)->record, 2u);
  EXPECT_EQ(index.erase(0x10), 1u);
  EXPECT_EQ(index.erase(0x10), 0u);
  EXPECT_FALSE(index.Contains(0x10));
  EXPECT_THROW(index.RecordOf(0x10), std::out_of_range);
  EXPECT_EQ(index.size(), 2u);
  EXPECT_EQ(index.Entries().front().key, 0x8u);
  index.clear();
  EXPECT_TRUE(index.empty());
}

// Appends skip the search for the last stored key; after any other change of the stored keys
// (a merge of keys that came out of order, an erase, a clear) the keys that follow still
// land in key order.
TEST(BlockIndexOrder, KeysAfterAMergeEraseOrClearStayInKeyOrder) {
  struct Step {
    char op;  // 'i' insert, 's' settle (merge what came out of order), 'e' erase, 'c' clear
    UINT64 key;
  };
  struct Case {
    const char* name;
    std::vector<Step> steps;
  } cases[] = {
      {"a merged key beyond the appended ones", {{'i', 8}, {'i', 16}, {'i', 4}, {'i', 400}, {'s', 0}, {'i', 100}}},
      {"merged by lookups", {{'i', 8}, {'i', 4}, {'i', 400}, {'e', 12}, {'i', 100}, {'i', 200}, {'i', 404}}},
      {"the last key erased", {{'i', 8}, {'i', 16}, {'i', 400}, {'e', 400}, {'i', 100}, {'i', 20}, {'i', 500}}},
      {"cleared", {{'i', 100}, {'i', 200}, {'c', 0}, {'i', 8}, {'i', 4}, {'i', 12}, {'i', 300}}},
  };
  for (const size_t spillAt : {size_t{0}, size_t{2}, BlockIndex::kDefaultSpillAt}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      SCOPED_TRACE(spillAt);
      BlockIndex index(spillAt);
      std::map<UINT64, UINT64> want;
      UINT64 next = 1;
      for (const Step& step : c.steps) {
        if (step.op == 'i') {
          BBTENTRY b;
          b.bid = step.key;
          ASSERT_EQ(index.Insert(step.key, next, b).second, want.emplace(step.key, next).second);
          ++next;
        } else if (step.op == 's') {
          index.Settle();
        } else if (step.op == 'e') {
          EXPECT_EQ(index.erase(step.key), want.erase(step.key));
        } else {
          index.clear();
          want.clear();
        }
      }
      for (const auto& kv : want) {
        const std::optional<BlockIndexEntry> found = index.Find(kv.first);
        ASSERT_TRUE(found) << kv.first;
        EXPECT_EQ(found->record, kv.second);
      }
      std::vector<UINT64> keys;
      for (const BlockIndexEntry& e : index.Entries()) keys.push_back(e.key);
      std::vector<UINT64> wantKeys;
      for (const auto& kv : want) wantKeys.push_back(kv.first);
      EXPECT_EQ(keys, wantKeys);
    }
  }
}

TEST(BlockRead, TrailerOf4KBlocksEndsItsLast512ByteUnit) {
  // Mark the 24 bytes before every 512-byte boundary with an inflated size naming the unit.
  std::vector<uint8_t> bytes(0x2000, 0);
  for (int unit = 1; unit <= 8; ++unit) le::Put16(&bytes[0x1000 + unit * 512 - 24 + 18], static_cast<uint16_t>(unit));
  mini::TempFile f(bytes);
  PstClass r;
  ASSERT_EQ(r.Open(CString(f.path())), 1);
  struct Case {
    UINT cb;
    UINT unitEnd;
  } cases[] = {{0, 1}, {100, 1}, {488, 1}, {489, 2}, {500, 2}, {512, 2}, {1000, 2}, {1001, 3}, {4000, 8}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.cb);
    EXPECT_EQ(r.ReadBlockTrailer4K(c.cb, 0x1000), c.unitEnd);
  }
}

// The bytes a block takes in the file, its padding and trailer included, are one rule for
// every reader: the block reads, the read plans and the scans' trailer search agree.
TEST(BlockRead, ABlocksSizeOnDiskIsOneRuleInEveryLayout) {
  struct Case {
    Kind kind;
    UINT64 cb, onDisk;
  } cases[] = {
      {Kind::Ansi, 0, 64},         {Kind::Ansi, 52, 64},         {Kind::Ansi, 53, 128},
      {Kind::Ansi, 8180, 8192},    {Kind::Unicode, 0, 64},       {Kind::Unicode, 48, 64},
      {Kind::Unicode, 49, 128},    {Kind::Unicode, 8176, 8192},  {Kind::Unicode4K, 0, 512},
      {Kind::Unicode4K, 488, 512}, {Kind::Unicode4K, 489, 1024}, {Kind::Unicode4K, 8192, 8704},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(mini::KindName(c.kind)) + " cb " + std::to_string(c.cb));
    const bool ansi = c.kind == Kind::Ansi, fourK = c.kind == Kind::Unicode4K;
    EXPECT_EQ(pstlayout::StoredBlockSize(c.cb, ansi, fourK), c.onDisk);
    std::unique_ptr<PstClass> r = MakePstReader(ansi);
    r->SetPstType(ansi ? PST_TYPE_ANSI : PST_TYPE_UNICODE);
    PstClassInternals::FourKPages(*r) = fourK ? 1 : 0;
    EXPECT_EQ(r->StoredBlockSize(c.cb), c.onDisk);
    const UINT64 scanned = ansi    ? pstscan::Trailers<pstlayout::Ansi>::Allocation(c.cb)
                           : fourK ? pstscan::Trailers<pstlayout::Unicode4K>::Allocation(c.cb)
                                   : pstscan::Trailers<pstlayout::Unicode512>::Allocation(c.cb);
    EXPECT_EQ(scanned, c.onDisk);
  }
}

// Whether a block of cb bytes at unit `first` of the file's first allocation map counts
// as allocated, with every unit of the map marked but `cleared` (none when negative).
template <class L>
bool AllocatedWithUnitCleared(Kind kind, size_t first, UINT64 cb, long cleared) {
  constexpr uint64_t kMap = 0x4400, kUnit = 64;
  constexpr size_t kBitsAt = L::kAnsi ? 4 : 0;
  Image img(kind);
  img.Finish();
  // The map page lies in the room the image leaves empty before its data.
  for (size_t i = 0; i < 496; ++i) img.bytes[kMap + kBitsAt + i] = 0xFF;
  img.bytes[kMap + pstscan::Trailers<L>::kPageTrailerAt] = 0x84;
  img.bytes[kMap + pstscan::Trailers<L>::kPageTrailerAt + 1] = 0x84;
  if (cleared >= 0)
    img.bytes[kMap + kBitsAt + static_cast<size_t>(cleared) / 8] &= static_cast<uint8_t>(~(0x80 >> (cleared % 8)));
  mini::Loaded l = mini::Load(img);
  return PstClassInternals::InAllocatedSpace<L>(l.r(), kMap + first * kUnit, cb);
}

// A block counts as allocated only when the map marks every unit of its span, wherever
// its span starts and ends against the map's bytes; units outside it do not count.
TEST(AllocationMap, EveryUnitOfABlocksSpanCounts) {
  struct Case {
    Kind kind;
    size_t first;  // the block's first unit
    UINT64 cb;
  } cases[] = {{Kind::Unicode, 0, 1000}, {Kind::Unicode, 3, 1200}, {Kind::Unicode, 8, 1008},
               {Kind::Unicode, 13, 40},  {Kind::Ansi, 3, 1200},    {Kind::Ansi, 16, 2036}};
  for (const Case& c : cases) {
    const bool ansi = c.kind == Kind::Ansi;
    SCOPED_TRACE(std::string(mini::KindName(c.kind)) + " first unit " + std::to_string(c.first));
    const UINT64 units = (ansi ? pstscan::Trailers<pstlayout::Ansi>::Allocation(c.cb)
                               : pstscan::Trailers<pstlayout::Unicode512>::Allocation(c.cb)) /
                         64;
    auto allocated = [&](long cleared) {
      return ansi ? AllocatedWithUnitCleared<pstlayout::Ansi>(c.kind, c.first, c.cb, cleared)
                  : AllocatedWithUnitCleared<pstlayout::Unicode512>(c.kind, c.first, c.cb, cleared);
    };
    EXPECT_TRUE(allocated(-1));
    for (long unit = static_cast<long>(c.first) - 1; unit <= static_cast<long>(c.first + units); ++unit) {
      if (unit < 0) continue;
      SCOPED_TRACE("unit " + std::to_string(unit) + " cleared");
      const bool inSpan = unit >= static_cast<long>(c.first) && unit < static_cast<long>(c.first + units);
      EXPECT_EQ(allocated(unit), !inSpan);
    }
  }
}

// An item's blocks are planned as one span whether they come as a list or as a subnode
// list: a block past the end of the file, which is never read, leaves the plan of the
// others standing. Read from its last block back, the item then costs one read.
TEST(BlockRead, APlanLeavesOutABlockPastTheEndAndKeepsTheOthers) {
  Image img(Kind::Unicode, 0);
  for (uint64_t bid : {0x100, 0x104, 0x108}) img.AddBlock(bid, std::vector<uint8_t>(300, static_cast<uint8_t>(bid)));
  img.Finish();
  for (bool subnodes : {false, true}) {
    SCOPED_TRACE(subnodes ? "subnode list" : "block list");
    mini::Loaded l = mini::Load(img);
    PstClass& r = l.r();
    const std::optional<BlockDescriptor> first = r.FindBlock(0x100), last = r.FindBlock(0x108);
    ASSERT_TRUE(first && last);
    BlockDescriptor past = *last;
    past.ib = r.FileSize() + 4096;
    BlockDescriptor lastBlock = *last;
    SubnodeListEntry second{}, third{};
    second.pBlock = &past;
    second.pNext = &third;
    third.pBlock = &lastBlock;
    if (subnodes)
      r.PlanSubnodeReads(&*first, &second);
    else
      r.PlanBlockReads({&*first, &past, &lastBlock});
    const UINT64 before = r.BlockFileReads();
    for (uint64_t bid : {0x108, 0x100, 0x104}) {
      BYTE* out = nullptr;
      EXPECT_EQ(r.ReadBlock(bid, &out), 300u);
      std::free(out);
    }
    EXPECT_EQ(r.BlockFileReads() - before, 1u);
    r.ClearBlockReadPlan();
  }
}

TEST(BlockRead, ReadsDecodesAndInflatesWholeBlocks) {
  std::vector<uint8_t> plain(3000);
  std::iota(plain.begin(), plain.end(), 0);
  std::vector<uint8_t> stored(plain.size(), 0);  // decodes (permutation) to 0x47 bytes

  Image k512(Kind::Unicode, 1);
  k512.AddBlock(0x100, stored);
  k512.Finish();
  mini::Loaded a = mini::Load(k512);
  BYTE* out = nullptr;
  ASSERT_EQ(a.r().ReadBlock(0x100, &out), stored.size());
  EXPECT_EQ(std::vector<uint8_t>(out, out + stored.size()), std::vector<uint8_t>(stored.size(), 0x47));
  std::free(out);

  Image k4(Kind::Unicode4K, 1);  // the encoding byte is never applied to 4 KB-layout blocks
  k4.AddBlock(0x100, plain);
  k4.AddDeflatedBlock(0x104, plain);
  std::vector<uint8_t> broken(200, 0xAB);
  k4.AddBlock(0x108, broken, 3000);  // zlib_block_fails_to_inflate
  // A sound stream of fewer bytes than the trailer gives: the block's end is lost.
  std::vector<uint8_t> shortPlain(plain.begin(), plain.begin() + 1000);
  std::vector<uint8_t> shortStream(compressBound(shortPlain.size()));
  uLongf shortSize = shortStream.size();
  ASSERT_EQ(compress(shortStream.data(), &shortSize, shortPlain.data(), shortPlain.size()), Z_OK);
  shortStream.resize(shortSize);
  k4.AddBlock(0x110, shortStream, 3000);
  k4.Finish();
  mini::Loaded b = mini::Load(k4.bytes, Kind::Unicode4K, 1);
  for (uint64_t bid : {0x100, 0x104}) {
    SCOPED_TRACE(bid);
    out = nullptr;
    ASSERT_EQ(b.r().ReadBlock(bid, &out), plain.size());
    EXPECT_EQ(std::vector<uint8_t>(out, out + plain.size()), plain);
    std::free(out);
  }
  b.r().ClearDamagedBlocks();  // the image's check values are not made: only the inflate is looked at
  BYTE* untouched = reinterpret_cast<BYTE*>(0x1);
  EXPECT_EQ(b.r().ReadBlock(0x108, &untouched), 0u);
  EXPECT_EQ(b.r().ReadBlock(0x110, &untouched), 0u);
  EXPECT_EQ(b.r().ReadBlock(0x10C, &untouched), 0u);  // not in the index
  EXPECT_EQ(untouched, reinterpret_cast<BYTE*>(0x1));
  // The blocks that do not inflate to their size are noted damaged: the item that needs
  // them is marked.
  EXPECT_EQ(b.r().DamagedBlocks(), (std::vector<UINT64>{0x108, 0x110}));
}

TEST(BlockRead, OffsetsAreCheckedAgainstTheFileSize) {
  Image img(Kind::Unicode, 0);
  const uint64_t at = img.AddBlock(0x100, std::vector<uint8_t>(64, 0x5A));
  // Four pages (two trees of one leaf under one root) will follow the data.
  const uint64_t end = (img.bytes.size() + 511) / 512 * 512 + 4 * 512;
  img.blocks.push_back({0x104, end - 8, 16, 1});  // runs past the end of the file
  img.Finish();
  ASSERT_EQ(img.bytes.size(), end);
  mini::Loaded l = mini::Load(img);
  PstClass& r = l.r();

  BYTE* out = nullptr;
  ASSERT_EQ(r.ReadBlock(0x104, &out), 16u);
  EXPECT_EQ(std::vector<uint8_t>(out + 8, out + 16), std::vector<uint8_t>(8, 0));  // not uninitialised memory
  std::free(out);

  PstClassInternals::FileSize(r) = at;  // a block starting exactly at the file size is read
  out = nullptr;
  EXPECT_EQ(r.ReadBlock(0x100, &out), 64u);
  std::free(out);
  PstClassInternals::FileSize(r) = at - 1;  // one byte further is beyond the file
  out = nullptr;
  EXPECT_EQ(r.ReadBlock(0x100, &out), 0u);
  EXPECT_EQ(out, nullptr);
}

// Blocks come through the reader's read window as the file holds them whatever the order
// of the reads; the blocks of an item that lie together cost one read of the file once
// the reader has seen how items lie, and blocks far apart cost one read each, as they
// would without the window.
TEST(BlockRead, TheReadWindowGivesTheFilesBytesWithFewReads) {
  constexpr size_t kItems = 24, kPerItem = 5;
  constexpr size_t kApart = 200 * 1024;  // further than one run of reads reaches
  // kListing: as a listing's rows, each item's first and last blocks planned from the
  // index, then read with one between them; kListingPastPlan: its second and last planned,
  // the first read as well, as a row whose subnode data lies before its heap.
  enum Order { kItemsBackward, kItemsForward, kShuffled, kOnePerItem, kListing, kListingPastPlan };
  for (Kind kind : {Kind::Unicode, Kind::Unicode4K}) {
    Image img(kind);
    std::vector<std::vector<uint64_t>> items(kItems);
    std::map<uint64_t, std::vector<uint8_t>> stored;
    std::map<uint64_t, uint64_t> at;  // where each block lies
    uint32_t seed = 12345;
    auto next = [&seed] { return seed = seed * 1103515245u + 12345u; };
    uint64_t bid = 0x100;
    for (size_t i = 0; i < kItems; ++i) {
      img.bytes.resize(mini::kDataStart + i * kApart, 0);
      for (size_t b = 0; b < kPerItem; ++b, bid += 4) {
        std::vector<uint8_t> bytes(64 + next() % 7000);
        for (uint8_t& x : bytes) x = static_cast<uint8_t>(next() >> 16);
        at[bid] = img.AddBlock(bid, bytes);
        stored[bid] = bytes;
        items[i].push_back(bid);
      }
    }
    img.Finish();
    // A block read through r, checked against the bytes stored for it.
    auto readFrom = [&stored](PstClass& r, uint64_t b) {
      SCOPED_TRACE(b);
      BYTE* out = nullptr;
      const UINT64 size = r.ReadBlock(b, &out);
      ASSERT_EQ(size, stored[b].size());
      EXPECT_EQ(std::vector<uint8_t>(out, out + size), stored[b]);
      std::free(out);
    };
    for (Order order : {kItemsBackward, kItemsForward, kShuffled, kOnePerItem, kListing, kListingPastPlan}) {
      SCOPED_TRACE(std::string(mini::KindName(kind)) + " order " + std::to_string(order));
      mini::Loaded l = mini::Load(img);
      PstClass& r = l.r();
      std::vector<uint64_t> reads;
      for (size_t i = 0; i < kItems; ++i) {
        const std::vector<uint64_t>& item = items[order == kItemsForward ? i : kItems - 1 - i];
        if (order == kListing || order == kListingPastPlan)
          continue;  // read below, item by item
        else if (order == kOnePerItem)
          reads.push_back(item[i % kPerItem]);
        else if (order == kItemsForward)
          reads.insert(reads.end(), item.begin(), item.end());
        else
          reads.insert(reads.end(), item.rbegin(), item.rend());  // an item's last block first
      }
      if (order == kShuffled)
        for (size_t i = reads.size(); i > 1; --i) std::swap(reads[i - 1], reads[next() % i]);
      const UINT64 before = r.BlockFileReads(), bytesBefore = r.BlockFileBytes();
      auto read = [&](uint64_t b) { readFrom(r, b); };
      // What the listing orders may read: each item from its first block to a little past
      // its last (padding, trailer, a 4 KB-layout unit).
      UINT64 extents = 0;
      size_t blocksRead = reads.size();
      if (order == kListing || order == kListingPastPlan) {
        for (size_t i = kItems; i-- > 0;) {
          const std::vector<uint64_t>& item = items[i];
          extents += at[item.back()] + stored[item.back()].size() + 512 + 24 - at[item.front()];
          const std::optional<BlockDescriptor> a = r.FindBlock(item[order == kListing ? 0 : 1]);
          const std::optional<BlockDescriptor> z = r.FindBlock(item.back());
          ASSERT_TRUE(a && z);
          r.PlanBlockReads({&*z, &*a});
          read(item.back());
          read(item[order == kListing ? 0 : 1]);
          read(item[order == kListing ? 2 : 0]);
          blocksRead += 3;
          r.ClearBlockReadPlan();
        }
      }
      for (uint64_t b : reads) read(b);
      const UINT64 fileReads = r.BlockFileReads() - before;
      const UINT64 fileBytes = r.BlockFileBytes() - bytesBefore;
      // One read per item, of its blocks only; past the plan, the first item teaches how
      // far the next ones reach.
      if (order == kListing) {
        EXPECT_EQ(fileReads, kItems);
        EXPECT_LE(fileBytes, extents);
      }
      if (order == kListingPastPlan) {
        // A block outside an item's plan costs a read of that block alone (4 KB layout:
        // and one of its trailer): no reach past what the item uses.
        EXPECT_LE(fileReads, (kind == mini::Kind::Unicode4K ? 3 : 2) * kItems);
        EXPECT_LE(fileBytes, extents);
      }
      // The first item or two teach the reader how far an item reaches.
      if (order == kItemsBackward || order == kItemsForward) {
        EXPECT_LE(fileReads, kItems + 6);
      }
      // Blocks far apart: one read each, the first 4 KB-layout block's trailer apart.
      if (order == kOnePerItem) {
        EXPECT_LE(fileReads, kItems + 1);
      }
      // Never more reads than blocks (4 KB layout: than trailers and blocks without the window).
      EXPECT_LE(fileReads, blocksRead + 1);
    }
    // The Save's order with several threads, each on its own reader: a thread takes a few
    // consecutive items at once, loads them one by one (an item's last blocks first), and
    // writes each later, after loading others, reading the rest of its blocks then. The
    // window kept with each loaded item serves its write: one read per item in all.
    for (size_t threads : {size_t{1}, size_t{3}, size_t{4}}) {
      SCOPED_TRACE(std::string(mini::KindName(kind)) + " save, threads " + std::to_string(threads));
      constexpr size_t kAtOnce = 3;
      std::vector<mini::Loaded> loaded;
      for (size_t t = 0; t < threads; ++t) loaded.push_back(mini::Load(img));
      UINT64 reads = 0, bytes = 0, extents = 0;
      for (size_t t = 0; t < threads; ++t)
        reads -= loaded[t].r().BlockFileReads(), bytes -= loaded[t].r().BlockFileBytes();
      // Round by round, each thread takes the next kAtOnce items, backward through the file.
      for (size_t first = 0; first < kItems; first += kAtOnce) {
        PstClass& r = loaded[first / kAtOnce % threads].r();
        std::vector<BlockReadWindow> kept;
        for (size_t i = first; i < first + kAtOnce && i < kItems; ++i) {
          const std::vector<uint64_t>& item = items[kItems - 1 - i];
          extents += at[item.back()] + stored[item.back()].size() + 512 + 24 - at[item.front()];
          for (size_t b = kPerItem; b-- > 2;) readFrom(r, item[b]);
          kept.push_back(r.ReadWindow());
        }
        for (size_t i = first; i < first + kAtOnce && i < kItems; ++i) {
          const std::vector<uint64_t>& item = items[kItems - 1 - i];
          r.UseReadWindow(kept[i - first]);
          readFrom(r, item[1]);
          readFrom(r, item[0]);
        }
      }
      for (size_t t = 0; t < threads; ++t)
        reads += loaded[t].r().BlockFileReads(), bytes += loaded[t].r().BlockFileBytes();
      // The first item or two on each reader teach it how far an item reaches; each item's
      // bytes are read once, with the window's margin around them.
      EXPECT_LE(reads, kItems + 4 + 2 * threads);
      EXPECT_LE(bytes, 2 * extents);
    }
  }
}

TEST(NodeLookup, FindsANodesBlocksByNid) {
  Image img(Kind::Unicode, 0);
  img.AddBlock(0x100, std::vector<uint8_t>(10, 1));
  img.AddBlock(0x104, std::vector<uint8_t>(20, 2));
  img.AddBlock(0x108, std::vector<uint8_t>(30, 3));
  img.AddNode(0x21, 0x100, 0x104);
  img.AddNode(0x42, 0x108, 0);
  img.AddNode(0x64, 0x101, 0);      // bit 0 set: the node lookups probe the BID as stored
  img.AddNode(0x84, 0x10C, 0x110);  // blocks not in the index
  img.Finish();
  mini::Loaded l = mini::Load(img);
  PstClass& r = l.r();
  struct Case {
    const char* name;
    std::function<BlockDescriptor*(UINT64)> lookup;
    UINT64 nid;
    UINT64 bid;  // 0: NULL expected
  };
  const Case cases[] = {
      {"data", [&](UINT64 n) { return r.GetDataBlockByNid(n); }, 0x21, 0x100},
      {"data", [&](UINT64 n) { return r.GetDataBlockByNid(n); }, 0x42, 0x108},
      {"data bit 0", [&](UINT64 n) { return r.GetDataBlockByNid(n); }, 0x64, 0},
      {"data missing", [&](UINT64 n) { return r.GetDataBlockByNid(n); }, 0x84, 0},
      {"data no node", [&](UINT64 n) { return r.GetDataBlockByNid(n); }, 0x99, 0},
      {"subnode", [&](UINT64 n) { return r.GetSubnodeBlockByNid(n); }, 0x21, 0x104},
      {"subnode none", [&](UINT64 n) { return r.GetSubnodeBlockByNid(n); }, 0x42, 0},
      {"find subnode", [&](UINT64 n) { return r.FindSubnodeBlockByNid(n); }, 0x21, 0x104},
      {"find subnode none", [&](UINT64 n) { return r.FindSubnodeBlockByNid(n); }, 0x42, 0},
      {"find subnode missing", [&](UINT64 n) { return r.FindSubnodeBlockByNid(n); }, 0x84, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " " + std::to_string(c.nid));
    BlockDescriptor* d = c.lookup(c.nid);
    if (!c.bid) {
      EXPECT_EQ(d, nullptr);
      continue;
    }
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->nid, c.nid);
    EXPECT_EQ(d->bid, c.bid);
    EXPECT_EQ(d->cb, 10 * ((c.bid - 0x100) / 4 + 1));
    std::free(d);
  }
  EXPECT_NE(r.LookupBlock(0x101), nullptr);  // the block lookup clears bit 0 itself
}

// A sorted spooled list finds every record by its key, and no key between or beyond them,
// as a plain map does, and each by its place, whatever the chunk (everything in memory, 1,
// 3, the default), the page against the count and the pages kept read back; a record whose
// key is not above the last one's is refused.
TEST(SpooledSortedList, FindsEveryKeyAsAMapDoes) {
  struct Rec {
    uint64_t key;
    uint32_t value;
  };
  struct KeyOf {
    uint64_t operator()(const Rec& r) const { return r.key; }
  };
  const struct {
    size_t chunk, page, count, slots;
  } cases[] = {{SIZE_MAX, 64, 1000, 1},
               {1, 1, 50, 1},
               {1, 64, 200, 1},
               {3, 2, 100, 1},
               {3, 2, 100, 4},
               {3, 7, 0, 1},
               {3, 64, 1, 1},
               {5, 4, 301, 32},
               {size_t{1} << 16, 64, 5000, 1},
               {size_t{1} << 16, 3, 777, 5}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.chunk) + " " + std::to_string(c.page) + " " + std::to_string(c.count) + " " +
                 std::to_string(c.slots));
    SpooledSortedList<Rec, KeyOf> list(c.chunk, c.page, c.slots);
    std::map<uint64_t, uint32_t> plain;
    for (size_t i = 0; i < c.count; ++i) {
      const Rec r{100 + 3 * i + (i % 3), static_cast<uint32_t>(i * 7 + 1)};
      EXPECT_TRUE(list.push_back(r));
      plain.emplace(r.key, r.value);
      // The same key again, or one below it, is refused and changes nothing.
      EXPECT_FALSE(list.push_back(Rec{r.key, 0}));
      if (r.key > 0) {
        EXPECT_FALSE(list.push_back(Rec{r.key - 1, 0}));
      }
    }
    list.ShrinkToFit();
    EXPECT_EQ(list.size(), plain.size());
    // Walked in key order, it gives what the map holds.
    std::vector<std::pair<uint64_t, uint32_t>> walked;
    EXPECT_TRUE(list.ForEach([&](const Rec& r) { walked.emplace_back(r.key, r.value); }));
    const std::vector<std::pair<uint64_t, uint32_t>> inMap(plain.begin(), plain.end());
    EXPECT_EQ(walked, inMap);
    // Every key from below the first to beyond the last, up and then down (the page last
    // read back is kept, and must not answer for another).
    const uint64_t end = 100 + 3 * c.count + 10;
    for (int pass = 0; pass < 2; ++pass) {
      for (uint64_t k = 0; k < end; ++k) {
        const uint64_t key = pass == 0 ? k : end - 1 - k;
        const std::optional<Rec> found = list.Find(key);
        auto it = plain.find(key);
        ASSERT_EQ(found.has_value(), it != plain.end()) << key;
        if (found) {
          EXPECT_EQ(found->value, it->second) << key;
        }
        EXPECT_EQ(list.LowerBound(key), static_cast<size_t>(std::distance(plain.begin(), plain.lower_bound(key))))
            << key;
      }
    }
    // Each record at its place, in order and jumping about (pages kept in their slots must
    // not answer for others), and none past the end.
    for (size_t i = 0; i < inMap.size(); ++i) {
      const size_t at = (i * 101 + 11) % inMap.size();
      const std::optional<Rec> r = list.At(at);
      ASSERT_TRUE(r.has_value()) << at;
      EXPECT_EQ(r->key, inMap[at].first) << at;
      EXPECT_EQ(r->value, inMap[at].second) << at;
    }
    for (size_t at = 0; at < inMap.size(); ++at) {
      const std::optional<Rec> r = list.At(at);
      ASSERT_TRUE(r.has_value()) << at;
      EXPECT_EQ(r->key, inMap[at].first) << at;
    }
    EXPECT_FALSE(list.At(inMap.size()).has_value());
  }
}

// Records appended and read back many at a time cross the chunks as one at a time would,
// whatever the sizes of the appends and the reads against the chunk.
// Hits picked out of a Deep list are told by their offsets, whether the list waits in the
// work folder or in memory: every picked hit is, no other hit is, and no offset between or
// beyond the hits is; a copy answers as the marks it came from, and marks with none picked
// out are empty.
TEST(DeepHitMarks, TellThePickedHitsByTheirOffsets) {
  for (size_t chunk : {size_t{1}, size_t{5}, DeepHitList::kDefaultChunk}) {
    SCOPED_TRACE(chunk);
    DeepHitList::Builder builder(chunk);
    const size_t count = 700;
    for (size_t k = 0; k < count; ++k) ASSERT_TRUE(builder.push_back(DeepScanHit{1000 + 16 * k, 40}));
    const DeepHitList hits = builder.Build();
    std::vector<bool> picked(count);
    for (size_t k = 0; k < count; ++k) picked[k] = k % 7 == 3 || k == 0 || k == count - 1;
    const DeepHitMarks marks(hits, picked);
    const DeepHitMarks copy = marks;
    ASSERT_FALSE(marks.empty());
    for (uint64_t ib = 0; ib < 1000 + 16 * count + 64; ++ib) {
      const bool atHit = ib >= 1000 && (ib - 1000) % 16 == 0 && (ib - 1000) / 16 < count;
      const bool want = atHit && picked[(ib - 1000) / 16];
      ASSERT_EQ(marks.Contains(ib), want) << ib;
      ASSERT_EQ(copy.Contains(ib), want) << ib;
    }
    const DeepHitMarks none(hits, std::vector<bool>(count));
    EXPECT_TRUE(none.empty());
    EXPECT_FALSE(none.Contains(1000));
    EXPECT_FALSE(DeepHitMarks().Contains(1000));
  }
}

TEST(SpooledList, AppendsAndReadsRunsOfRecordsAcrossChunks) {
  const struct {
    size_t chunk, append, read;
  } cases[] = {{1, 3, 2}, {7, 1, 7}, {7, 20, 3}, {7, 7, 50}, {64, 1000, 999}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.chunk) + " " + std::to_string(c.append) + " " + std::to_string(c.read));
    SpooledList<uint8_t> list(c.chunk);
    std::vector<uint8_t> all(500);
    for (size_t i = 0; i < all.size(); ++i) all[i] = static_cast<uint8_t>(i * 7 + 1);
    for (size_t at = 0; at < all.size(); at += c.append)
      list.append(all.data() + at, std::min(c.append, all.size() - at));
    EXPECT_EQ(list.size(), all.size());
    SpooledList<uint8_t>::Reader reader(list);
    std::vector<uint8_t> back;
    std::vector<uint8_t> run(c.read);
    while (back.size() + c.read <= all.size() && reader.Read(run.data(), run.size()))
      back.insert(back.end(), run.begin(), run.end());
    // The rest in one read; past it no read has records to give.
    std::vector<uint8_t> rest(all.size() - back.size());
    EXPECT_TRUE(reader.Read(rest.data(), rest.size()));
    back.insert(back.end(), rest.begin(), rest.end());
    uint8_t one = 0;
    EXPECT_FALSE(reader.Read(&one, 1));
    EXPECT_FALSE(reader.failed());
    EXPECT_EQ(back, all);
  }
}

// Records spooled past a chunk come back whole and in order, a chunk at most at a time,
// whatever the chunk size against the count.
TEST(SpooledList, GivesBackEveryRecordInOrderByChunks) {
  const struct {
    size_t chunk;
    size_t count;
  } cases[] = {{1, 5}, {7, 0}, {7, 6}, {7, 7}, {7, 50}, {4096, 10000}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.chunk) + " " + std::to_string(c.count));
    SpooledList<BBTENTRY> list(c.chunk);
    // Filled, read, emptied with Clear and filled again with other records: only those
    // come back the second time.
    for (size_t round = 0; round < 2; ++round) {
      SCOPED_TRACE(round);
      const UINT64 first = round * 0x100000;
      for (size_t i = 0; i < c.count; ++i) {
        BBTENTRY e;
        e.bid = 4 * (first + i);
        e.ib = 0x10000 + i;
        e.cb = static_cast<WORD>(i);
        list.push_back(e);
      }
      EXPECT_EQ(list.size(), c.count);
      size_t next = 0;
      EXPECT_TRUE(list.ForEachChunk([&](const std::vector<BBTENTRY>& chunk) {
        EXPECT_LE(chunk.size(), c.chunk);
        EXPECT_FALSE(chunk.empty());
        for (const BBTENTRY& e : chunk) {
          EXPECT_EQ(e.bid, 4 * (first + next));
          EXPECT_EQ(e.ib, 0x10000 + next);
          ++next;
        }
      }));
      EXPECT_EQ(next, c.count);
      // A reader hands out the same records one at a time, then says the list has ended.
      SpooledList<BBTENTRY>::Reader reader(list);
      BBTENTRY e;
      for (next = 0; reader.Next(&e); ++next) {
        EXPECT_EQ(e.bid, 4 * (first + next));
        EXPECT_EQ(e.ib, 0x10000 + next);
      }
      EXPECT_EQ(next, c.count);
      EXPECT_FALSE(reader.Next(&e));
      EXPECT_FALSE(reader.failed());
      list.Clear();
      EXPECT_EQ(list.size(), 0u);
    }
  }
}

// Records gathered in any order come back sorted by their key, those of one key in the
// order they came, whatever the chunk against the count (everything in memory, runs of one
// record, runs and a part run left in memory); a second reader gives them again.
TEST(SpooledSorter, GivesBackEveryRecordInKeyOrderKeepingTheOrderOfEqualKeys) {
  struct Rec {
    uint64_t key;
    uint32_t order;
  };
  struct KeyOf {
    uint64_t operator()(const Rec& r) const { return r.key; }
  };
  const struct {
    size_t chunk, count;
  } cases[] = {{size_t{1} << 16, 900}, {1, 40}, {3, 0}, {3, 1}, {7, 300}, {64, 64}, {64, 1000}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.chunk) + " " + std::to_string(c.count));
    SpooledSorter<Rec, KeyOf> sorter(c.chunk);
    std::vector<Rec> plain;
    for (size_t i = 0; i < c.count; ++i) {
      // Keys jump about and repeat (a tenth of the count distinct ones).
      const Rec r{(i * 7919) % (c.count / 10 + 1), static_cast<uint32_t>(i)};
      sorter.push_back(r);
      plain.push_back(r);
    }
    EXPECT_EQ(sorter.size(), c.count);
    std::stable_sort(plain.begin(), plain.end(), [](const Rec& a, const Rec& b) { return a.key < b.key; });
    std::vector<std::pair<uint64_t, uint32_t>> want;
    for (const Rec& r : plain) want.emplace_back(r.key, r.order);
    for (int pass = 0; pass < 2; ++pass) {
      SpooledSorter<Rec, KeyOf>::Reader reader(sorter);
      std::vector<std::pair<uint64_t, uint32_t>> got;
      Rec r{};
      while (reader.Next(&r)) got.emplace_back(r.key, r.order);
      EXPECT_FALSE(reader.failed());
      EXPECT_EQ(got, want);
    }
  }
}
