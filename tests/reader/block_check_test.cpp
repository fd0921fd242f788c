// The stored check values of blocks and node-list pages: the CRC itself, and the items
// read from blocks or pages whose check fails, which load as read and carry the mark.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "items/item_records.h"
#include "platform/msgbox.h"
#include "probe/probe_item.h"
#include "probe/probe_modes.h"
#include "reader/image_dir_test.h"
#include "reader/probe_run.h"
#include "reader/block_join.h"
#include "reader/pst_class.h"
#include "reader/pst_crc.h"
#include "support/pst_builder.h"
#include "support/pst_damage.h"
#include "support/pst_format.h"

namespace {

using pstbuild::Crypt;
using pstbuild::Format;

// The trailers' check value bit by bit: the reflected polynomial, started at 0, not inverted.
uint32_t BitwiseCrc(const uint8_t* p, size_t n) {
  uint32_t c = 0;
  while (n--) {
    c ^= *p++;
    for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
  }
  return c;
}

TEST(BlockCrc, MatchesTheReflectedPolynomialStartedAtZero) {
  // Both ways, whichever this processor takes for Compute.
  for (auto compute : {&pstcrc::Compute, &pstcrc::ComputePortable}) {
    SCOPED_TRACE(compute == &pstcrc::Compute ? "Compute" : "ComputePortable");
    // Every length around the word steps of a fast CRC and the 16- and 64-byte steps of
    // the folding, from every alignment, started at zero and from a running value.
    std::mt19937 rng(26);
    std::vector<uint8_t> bytes(300);
    for (uint8_t& b : bytes) b = static_cast<uint8_t>(rng());
    for (size_t start = 0; start < 8; ++start)
      for (size_t n = 0; n + start <= 200; ++n) {
        SCOPED_TRACE(std::to_string(start) + "+" + std::to_string(n));
        ASSERT_EQ(compute(bytes.data() + start, n, 0), BitwiseCrc(bytes.data() + start, n));
        const uint32_t head = BitwiseCrc(bytes.data(), start);
        ASSERT_EQ(compute(bytes.data() + start, n, head), BitwiseCrc(bytes.data(), start + n));
      }
    // Continued sums equal one sum over the whole.
    const uint32_t whole = compute(bytes.data(), bytes.size(), 0);
    EXPECT_EQ(whole, BitwiseCrc(bytes.data(), bytes.size()));
    EXPECT_EQ(compute(bytes.data() + 100, 200, compute(bytes.data(), 100, 0)), whole);
    EXPECT_EQ(compute(bytes.data(), 0, 0), 0u);
    // A block's worth, all ones and all zeros among them.
    for (const uint8_t fill : {0x00, 0xFF, 0x5A}) {
      std::vector<uint8_t> block(8192, fill);
      block[4097] ^= 1;
      EXPECT_EQ(compute(block.data(), block.size(), 0), BitwiseCrc(block.data(), block.size())) << int{fill};
    }
  }
}

struct Layout {
  Format format;
  const char* name;
};
const Layout kLayouts[] = {{Format::Unicode, "unicode"}, {Format::Ansi, "ansi"}, {Format::Unicode4K, "unicode_4k"}};

// A body too long for the message's heap, which holds at most 3580 bytes: it lies in a
// block of its own (3000 characters take 6000 bytes in Unicode files, 3000 in ANSI ones).
std::string BodyText(Format f) { return std::string(f == Format::Ansi ? 4000 : 3000, 'q'); }

class BlockCheck : public ImageDirTest {
 protected:
  // Stored as written: no encoding, no compression, so that the body's bytes can be found.
  static pstbuild::PstBuilder Store(Format f) {
    pstbuild::Options o;
    o.format = f;
    o.crypt = Crypt::None;
    o.compress = false;
    o.maxEntriesPerLeaf = 4;
    pstbuild::PstBuilder b(o);
    pstbuild::Folder inbox;
    inbox.name = "Inbox";
    for (int i = 0; i < 6; ++i) {
      pstbuild::Message m;
      m.props.push_back(pstbuild::PropString(0x001A, "IPM.Note"));
      m.props.push_back(pstbuild::PropString(0x0037, "message " + std::to_string(i)));
      m.props.push_back(pstbuild::PropString(0x0C1A, "Ann"));
      if (i == 2) m.props.push_back(pstbuild::PropString(0x1000, BodyText(f)));
      inbox.messages.push_back(std::move(m));
    }
    b.Root().subfolders.push_back(std::move(inbox));
    return b;
  }

  // A Standard run on the image; null when it fails.
  std::unique_ptr<PstClass> Load(const std::vector<uint8_t>& img, Format f) {
    EXPECT_TRUE(pstbuild::WriteFile(Path(), img));
    std::unique_ptr<PstClass> r = MakePstReader(f == Format::Ansi);
    r->SetPstType(f == Format::Ansi ? PST_TYPE_ANSI : PST_TYPE_UNICODE);
    r->SetEncryption(f == Format::Unicode4K ? ENCRYPTION_DEFLECT : ENCRYPTION_NONE);
    if (r->Open(CString(Path())) != 1) return nullptr;
    probe::RunOptions run;
    std::string error;
    if (!probe::RunRecovery(*r, run, &error)) {
      ADD_FAILURE() << error;
      return nullptr;
    }
    return r;
  }

  // NID -> the damaged blocks the item names, for every message of the builder's inbox.
  std::map<uint32_t, std::vector<UINT64>> Marks(PstClass& r, pstbuild::PstBuilder& b) {
    std::map<uint32_t, std::vector<UINT64>> out;
    for (const pstbuild::Message& m : b.Root().subfolders[0].messages) {
      OwnedItem item(r.LoadItemWithEntryId(m.nid), ItemDeleter{&r});
      EXPECT_TRUE(item) << std::hex << m.nid;
      if (item) out[m.nid] = item->damagedBlocks;
    }
    return out;
  }
};

// Where the body's text lies in the image: its bytes in the file's width.
size_t BodyAt(const std::vector<uint8_t>& img, Format f) {
  std::string pattern;
  for (int i = 0; i < 64; ++i) pattern += f == Format::Ansi ? std::string("q") : std::string("q\0", 2);
  auto at = std::search(img.begin(), img.end(), pattern.begin(), pattern.end());
  return at == img.end() ? 0 : static_cast<size_t>(at - img.begin());
}

// A block whose bytes from `head` on were written `d` bytes further on, with the d bytes
// before that point written twice: joined again at any distance, known or searched, and
// only where the check value holds. A block of data that repeats itself (runs of empty
// cells) shows many runs of equal bytes at short distances: the search still finds the one
// that the doubled stretch left.
TEST(BlockJoin, ABlockAcrossBytesWrittenTwiceIsJoinedWhereItsCheckHolds) {
  struct Case {
    size_t cb, head, d, known;
    bool joins, repeats;
  };
  const Case cases[] = {
      {4000, 1500, 1000, 1000, true, false},  // the distance known from the trailer found further on
      {4000, 1500, 1000, 0, true, false},     // searched
      {8000, 7000, 3000, 0, true, false},     // the doubled bytes end in the block's last part
      {2000, 1990, 300, 0, true, false},      // ten bytes after the point
      {2000, 1200, 100, 0, true, false},
      {2000, 1200, 100, 99, false, false},  // a wrong distance is refused by the check value
      {2000, 400, 500, 0, false, false},    // the head is shorter than the doubled bytes: nothing to join
      {8000, 5200, 1000, 0, true, true},    // data that repeats itself, searched
      {8000, 5200, 3000, 0, true, true},
  };
  std::mt19937 rng(7);
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.cb) + " bytes, " + std::to_string(c.d) + " written twice after " +
                 std::to_string(c.head) + (c.repeats ? ", data that repeats itself" : ""));
    std::vector<uint8_t> original(c.cb);
    for (size_t i = 0; i < c.cb; ++i) original[i] = c.repeats && i % 500 >= 300 ? 0 : static_cast<uint8_t>(rng());
    const uint32_t crc = pstcrc::Compute(original.data(), original.size());
    // The file around the block: cb bytes of other data, the block, cb bytes after it.
    std::vector<uint8_t> file(c.cb);
    for (uint8_t& x : file) x = static_cast<uint8_t>(rng());
    const size_t place = file.size();
    file.insert(file.end(), original.begin(), original.end());
    for (size_t i = 0; i < c.cb; ++i) file.push_back(static_cast<uint8_t>(rng()));
    // The d bytes before the point written again at the point.
    const size_t at = place + c.head;
    std::vector<uint8_t> copy(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(at));
    copy.insert(copy.end(), file.begin() + static_cast<std::ptrdiff_t>(at - c.d), file.end());
    // Read where the tail lies.
    std::vector<uint8_t> block(copy.begin() + static_cast<std::ptrdiff_t>(place + c.d),
                               copy.begin() + static_cast<std::ptrdiff_t>(place + c.d + c.cb));
    const bool whole = block == original;
    const size_t d =
        blockjoin::JoinAcrossDoubledBytes(copy.data() + place + c.d - c.cb, c.cb, block.data(), c.cb, crc, c.known);
    if (whole) {
      EXPECT_FALSE(c.joins);
      continue;
    }
    EXPECT_EQ(d != 0, c.joins);
    EXPECT_EQ(block == original, c.joins);
    if (c.joins) {
      EXPECT_EQ(d, c.d);
    }
  }
}

TEST_F(BlockCheck, SoundFilesGiveNoMark) {
  for (const Layout& l : kLayouts) {
    SCOPED_TRACE(l.name);
    pstbuild::PstBuilder b = Store(l.format);
    const std::vector<uint8_t> img = b.Build();
    std::unique_ptr<PstClass> r = Load(img, l.format);
    ASSERT_TRUE(r);
    for (const auto& m : Marks(*r, b)) EXPECT_TRUE(m.second.empty()) << std::hex << m.first;
  }
}

// One byte of a body overwritten: the message loads with the byte as read, and it alone
// names the body's block. So does a stored check value overwritten while the data stays.
TEST_F(BlockCheck, AFailingBlockMarksTheItemThatReadsItAndNothingIsDropped) {
  for (const Layout& l : kLayouts) {
    for (bool trailerHit : {false, true}) {
      SCOPED_TRACE(std::string(l.name) + (trailerHit ? " crc overwritten" : " data overwritten"));
      pstbuild::PstBuilder b = Store(l.format);
      std::vector<uint8_t> img = b.Build();
      const size_t text = BodyAt(img, l.format);
      ASSERT_GT(text, 0u);
      // The block holding the text.
      const pstbuild::WrittenBlock* body = nullptr;
      for (const pstbuild::WrittenBlock& blk : b.Blocks())
        if (!blk.internal() && blk.ib <= text && text < blk.ib + blk.cb) body = &blk;
      ASSERT_NE(body, nullptr);
      if (trailerHit) {
        // dwCRC: after cb and wSig, or after the 4-byte BID in ANSI files.
        const size_t trailer = body->ib + body->allocSize - pstbuild::PstBuilder::BlockTrailerSize(l.format);
        img[trailer + (l.format == Format::Ansi ? 8 : 4)] ^= 0x5A;
      } else {
        img[text + 2] = 'x';
      }
      std::unique_ptr<PstClass> r = Load(img, l.format);
      ASSERT_TRUE(r);
      const uint32_t marked = b.Root().subfolders[0].messages[2].nid;
      for (const auto& m : Marks(*r, b)) {
        SCOPED_TRACE(m.first);
        if (m.first == marked) {
          ASSERT_EQ(m.second.size(), 1u);
          EXPECT_EQ(BlockKey(m.second[0]), BlockKey(body->bid));
        } else {
          EXPECT_TRUE(m.second.empty());
        }
      }
      OwnedItem item(r->LoadItemWithEntryId(marked), ItemDeleter{r.get()});
      ASSERT_TRUE(item && item->pMessage);
      const std::string plain = probe::PlainBody(*r, *item, *item->pMessage);
      // Byte 2 of the text: its third character, or the low byte of its second.
      std::string want = BodyText(l.format);
      if (!trailerHit) want[l.format == Format::Ansi ? 2 : 1] = 'x';
      EXPECT_EQ(plain, want);
    }
  }
}

// A block an item names that the index no longer lists (its body's block): the item
// loads without what it held, and names the block as damaged; the others name nothing.
TEST_F(BlockCheck, AMissingBlockMarksTheItemThatNamesIt) {
  for (const Layout& l : kLayouts) {
    SCOPED_TRACE(l.name);
    pstbuild::PstBuilder b = Store(l.format);
    std::vector<uint8_t> img = b.Build();
    const size_t text = BodyAt(img, l.format);
    ASSERT_GT(text, 0u);
    const pstbuild::WrittenBlock* body = nullptr;
    for (const pstbuild::WrittenBlock& blk : b.Blocks())
      if (!blk.internal() && blk.ib <= text && text < blk.ib + blk.cb) body = &blk;
    ASSERT_NE(body, nullptr);
    ASSERT_TRUE(pstbuild::DropBlockFromBbt(img, body->bid, l.format));
    std::unique_ptr<PstClass> r = Load(img, l.format);
    ASSERT_TRUE(r);
    const uint32_t marked = b.Root().subfolders[0].messages[2].nid;
    for (const auto& m : Marks(*r, b)) {
      SCOPED_TRACE(m.first);
      if (m.first == marked) {
        ASSERT_EQ(m.second.size(), 1u);
        EXPECT_EQ(BlockKey(m.second[0]), BlockKey(body->bid));
      } else {
        EXPECT_TRUE(m.second.empty());
      }
    }
  }
}

// A node-list leaf page whose check fails (a byte it does not use overwritten): the items
// whose nodes it lists name its BID, the others nothing.
TEST_F(BlockCheck, AFailingNodeLeafPageMarksTheItemsItLists) {
  for (const Layout& l : kLayouts) {
    SCOPED_TRACE(l.name);
    pstbuild::PstBuilder b = Store(l.format);
    std::vector<uint8_t> img = b.Build();
    const bool ansi = l.format == Format::Ansi, wide = l.format == Format::Unicode4K;
    const size_t meta = ansi ? 496 : wide ? 4056 : 488, levelAt = meta + (ansi ? 3 : wide ? 5 : 3);
    const size_t entry = ansi ? 16 : 32, trailer = pstbuild::PstBuilder::PageTrailerOffset(l.format);
    std::vector<uint32_t> inbox;
    for (const pstbuild::Message& m : b.Root().subfolders[0].messages) inbox.push_back(m.nid);
    uint64_t page = 0;
    std::vector<uint32_t> listed;
    for (uint64_t p : b.NbtPageOffsets()) {
      if (img[p + levelAt] != 0) continue;
      const size_t n = wide ? pstbuild::Get16(img, p + meta) : img[p + meta];
      listed.clear();
      for (size_t e = 0; e < n; ++e) {
        const uint32_t nid = pstbuild::Get32(img, p + e * entry);
        if (std::count(inbox.begin(), inbox.end(), nid)) listed.push_back(nid);
      }
      if (!listed.empty() && n * entry < meta) {
        page = p;
        break;
      }
    }
    ASSERT_NE(page, 0u);
    img[page + meta - 1] ^= 0x01;
    const UINT64 pageBid = ansi ? pstbuild::Get32(img, page + trailer + 4)
                                : pstbuild::Get32(img, page + trailer + 8) |
                                      static_cast<UINT64>(pstbuild::Get32(img, page + trailer + 12)) << 32;
    std::unique_ptr<PstClass> r = Load(img, l.format);
    ASSERT_TRUE(r);
    for (const auto& m : Marks(*r, b)) {
      SCOPED_TRACE(m.first);
      if (std::count(listed.begin(), listed.end(), m.first))
        EXPECT_EQ(m.second, std::vector<UINT64>{pageBid});
      else
        EXPECT_TRUE(m.second.empty());
    }
  }
}

// pst-probe item names the failing blocks of a marked item on a line of its own, and
// prints no such line for a sound one.
TEST_F(BlockCheck, ProbeItemNamesTheFailingBlocks) {
  pstbuild::PstBuilder b = Store(Format::Unicode);
  std::vector<uint8_t> img = b.Build();
  const size_t text = BodyAt(img, Format::Unicode);
  ASSERT_GT(text, 0u);
  UINT64 bid = 0;
  for (const pstbuild::WrittenBlock& blk : b.Blocks())
    if (!blk.internal() && blk.ib <= text && text < blk.ib + blk.cb) bid = blk.bid;
  img[text + 2] = 'x';
  ASSERT_TRUE(pstbuild::WriteFile(Path(), img));
  char hex[32];
  const struct {
    size_t message;
    bool marked;
  } cases[] = {{2, true}, {0, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    std::snprintf(hex, sizeof hex, "%X", b.Root().subfolders[0].messages[c.message].nid);
    const RunResult run = RunProbe("item " + Path() + " " + hex);
    // An item read from damaged blocks is not whole, as the Save counts it.
    EXPECT_EQ(WIFEXITED(run.status) ? WEXITSTATUS(run.status) : -1, c.marked ? 1 : 0) << run.err;
    std::snprintf(hex, sizeof hex, "%llX", static_cast<unsigned long long>(bid));
    if (c.marked)
      EXPECT_NE(run.out.find(std::string("\ndamaged: ") + hex + "\n"), std::string::npos) << run.out;
    else
      EXPECT_EQ(run.out.find("damaged:"), std::string::npos) << run.out;
  }
}

}  // namespace
