// Snapshot files without a display: the byte layout pinned field by field, damaged and
// hostile snapshots refused before anything is believed, and scans of the shared samples
// in each mode saved and restored into a new reader that shows the same tree and lists.
#include "tests/support/pst_class_internals.h"
#include "recovery/snapshot_file.h"

#include <gtest/gtest.h>
#include <dirent.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/app_core.h"
#include "platform/codepage.h"
#include "probe_common.h"
#include "probe_modes.h"
#include "reader/byte_view.h"
#include "reader/pst_class.h"
#include "recovery/recovery_run.h"
#include "recovery/snapshot_marks.h"
#include "support/pst_damage.h"
#include "support/test_paths.h"
#include "support/text_lines.h"

namespace {

// Reads the whole file into memory, so a snapshot's layout can be checked byte by byte and two
// files can be compared.
std::vector<uint8_t> Bytes(const std::string& path) { return pstbuild::ReadFile(path); }

// A folder of its own for each test.
class TempFolder {
 public:
  // mkdtemp replaces the trailing six X's with a unique name and creates the folder. If it fails,
  // m_path stays empty and the destructor removes nothing.
  TempFolder() {
    std::string tmpl = CPellitonApp::GetUserTempPath().ToUtf8() + "snapshot-test-XXXXXX";
    // mkdtemp writes the name into its argument, so the template is copied into a writable,
    // NUL-terminated buffer rather than passed as std::string data.
    std::vector<char> buf(tmpl.begin(), tmpl.end());
    buf.push_back('\0');
    if (mkdtemp(buf.data())) m_path = buf.data();
  }
  ~TempFolder() {
    // The error_code overload of remove_all reports failure instead of throwing, so a leftover
    // file cannot throw from a destructor.
    std::error_code ignored;
    if (!m_path.empty()) std::filesystem::remove_all(m_path, ignored);
  }
  std::string operator/(const std::string& name) const { return m_path + "/" + name; }

 private:
  std::string m_path;
};

// Each call overwrites the same read.PSTSNP in the folder, so a later test step can reopen that
// name to read the spill image of the last snapshot parsed.
SnapshotFault ReadBytes(const TempFolder& dir, const std::vector<uint8_t>& bytes, RecoverySnapshot* out) {
  const std::string path = dir / "read.PSTSNP";
  EXPECT_TRUE(pstbuild::WriteFile(path, bytes));
  CFile file;
  EXPECT_TRUE(file.Open(CString(path), CFile::modeRead));
  return ReadSnapshotFile(file, out);
}

// A small reader state written by hand: two spill records, two linked nodes, three
// block-index entries (the end-of-load one included), and two Deep hits.
class SmallState : public ::testing::Test {
 protected:
  static constexpr const char16_t* kPstPath = u"/data/caf\u00e9.pst";  // 1252 holds the e-acute in one byte

  void SetUp() override {
    // The file size bounds what the snapshot reader accepts: page adjustments and Deep hits must
    // fall within these 0x4000 bytes.
    PstClassInternals::FileSize(reader) = 0x4000;
    reader.SetAdjustmentFactor(-3);
    reader.SetCryptMethod(ENCRYPTION_COMPRESSIBLE);
    spillPath = dir / "stdTmp.txt";
    ASSERT_TRUE(reader.OpenSpill(CString(spillPath)));
    // Two BBTENTRYs, with bids 0x100 and 0x104 and ib 0x800 and 0x1000. Each is written raw to the
    // spill file and indexed under its record number, i + 1, so record numbers start at 1.
    for (UINT64 i = 0; i < 2; ++i) {
      BBTENTRY e;
      e.bid = 0x100 + 4 * i;
      e.ib = 0x800 * (i + 1);
      e.cb = 0x40;
      e.cRef = 2;
      uint8_t raw[BBTENTRY::kSize];
      e.Write(raw);
      PstClassInternals::SpillFile(reader).Write(raw, sizeof raw);
      PstClassInternals::Index(reader).Insert(e.bid, i + 1, e);
    }
    // The end-of-load key takes record number 3, the one after the last spill record.
    PstClassInternals::Index(reader).Insert(kIndexEndKey, 3);
    NodeRecord root;
    root.nid = 0x122;
    root.bidData = 0x100;
    root.nidParent = 0x122;
    // A link of -1 means no such node; the root's first child is index 1, the child node.
    root.SetFirstChild(1);
    root.SetParent(-1);
    root.SetNextSibling(-1);
    root.iParent |= 0xAB00000000000000ULL;  // bits above the link travel as they are
    NodeRecord child;
    child.nid = 0x200024;
    child.bidData = 0x104;
    child.bidSub = 0x1F0;
    child.nidParent = 0x122;
    child.SetFirstChild(-1);
    child.SetParent(0);
    child.SetNextSibling(-1);
    // The reader takes the nodes in this order, so the links above refer to positions 0 and 1.
    reader.SetNodes(std::vector<NodeRecord>{root, child});
    reader.SetDeepHits(DeepHitList::Of({{0x200, 0x1F0}, {0x3E00, 0x200}}));
    settings.nPstType = PST_TYPE_UNICODE;
    settings.nEncryption = ENCRYPTION_COMPRESSIBLE;
    settings.bHandleAlignment = 1;
    settings.nRecoveryMode = RECOVERY_MODE_STANDARD;
    settings.bNonEnglishChars = 0;
    settings.bPlainTextPart = 1;
  }

  // Writes the head and then the reader state for the given mode, flushes, closes, and returns the
  // bytes. The mode is set on a copy, so the fixture's settings keep Standard.
  std::vector<uint8_t> Write(int mode) {
    const std::string path = dir / "small.PSTSNP";
    CFile file;
    EXPECT_TRUE(file.Open(CString(path), CFile::modeCreate | CFile::modeReadWrite));
    SnapshotSettings s = settings;
    s.nRecoveryMode = mode;
    SnapshotWriter writer(file);
    writer.WriteHead(CString(kPstPath), s);
    writer.WriteReaderState(reader, mode);
    writer.Flush();
    file.Close();
    return Bytes(path);
  }
  // The spill path is the only part of the Standard layout whose length varies, because it depends
  // on the temporary folder. Every offset after byte 54 shifts by this count m.
  size_t SpillPathBytes() const { return SnapshotPathBytes(CString(spillPath)).size(); }

  TempFolder dir;
  PstClass reader;
  std::string spillPath;
  SnapshotSettings settings;
};

TEST_F(SmallState, StandardSnapshotHasItsLayoutFieldByField) {
  // Size check: 4 + 14 path bytes + 24 setting bytes + 8 file size + 4 + m spill path + 8 + 48
  // image + 8 adjustment + 1 encoding + 8 node count + 2 × 52 nodes + 8 entry count + 3 × 16
  // entries gives 287 + m.
  const std::vector<uint8_t> b = Write(RECOVERY_MODE_STANDARD);
  const size_t m = SpillPathBytes();
  ASSERT_EQ(b.size(), 287 + m);
  // The path is counted in bytes of the ANSI code page, not in UTF-8 bytes or characters.
  EXPECT_EQ(le::Get32(&b[0]), 14u);
  // 0xE9 is the single code-page byte for the e-acute, so 14 characters take 14 bytes here, where
  // UTF-8 would take 15.
  EXPECT_EQ(std::string(b.begin() + 4, b.begin() + 18), "/data/caf\xE9.pst");
  // The six settings follow the path as 32-bit words in this order: file type, encoding,
  // alignment, recovery mode, non-English flag, plain-text flag.
  const uint32_t stored[] = {PST_TYPE_UNICODE, ENCRYPTION_COMPRESSIBLE, 1, RECOVERY_MODE_STANDARD, 0, 1};
  for (size_t i = 0; i < 6; ++i) EXPECT_EQ(le::Get32(&b[18 + 4 * i]), stored[i]) << "setting " << i;
  EXPECT_EQ(le::Get64(&b[42]), 0x4000u);
  EXPECT_EQ(le::Get32(&b[50]), m);
  EXPECT_EQ(std::string(b.begin() + 54, b.begin() + 54 + m), spillPath);
  size_t at = 54 + m;
  // The spill image length is 48, two records of 24 bytes. That is why the second record's bid
  // sits at at + 8 + 24.
  EXPECT_EQ(le::Get64(&b[at]), 48u);
  EXPECT_EQ(le::Get64(&b[at + 8]), 0x100u);   // the first BBTENTRY's bid
  EXPECT_EQ(le::Get64(&b[at + 16]), 0x800u);  // its ib
  EXPECT_EQ(le::Get64(&b[at + 32]), 0x104u);  // the second's bid
  // Skips the length word and the image, which lands on the page adjustment.
  at += 8 + 48;
  // The adjustment is signed 64-bit; the encoding then takes one byte, and the node count follows
  // unaligned at +9.
  EXPECT_EQ(static_cast<int64_t>(le::Get64(&b[at])), -3);
  EXPECT_EQ(b[at + 8], ENCRYPTION_COMPRESSIBLE);
  EXPECT_EQ(le::Get64(&b[at + 9]), 2u);
  at += 17;
  // NodeRecord 0: nid, bidData, bidSub, nidParent, iFirstChild, iParent, iNextSibling.
  EXPECT_EQ(le::Get64(&b[at]), 0x122u);
  EXPECT_EQ(le::Get64(&b[at + 8]), 0x100u);
  EXPECT_EQ(le::Get64(&b[at + 16]), 0u);
  EXPECT_EQ(le::Get32(&b[at + 24]), 0x122u);
  // Each link is a 40-bit field within its 64-bit word. With Link 1 the first child is stored as
  // 1.
  EXPECT_EQ(le::Get64(&b[at + 28]), 1u);
  // -1 fills the low 40 bits with ones; the 0xAB set above them in SetUp is kept unchanged.
  EXPECT_EQ(le::Get64(&b[at + 36]), 0xAB0000FFFFFFFFFFULL);
  EXPECT_EQ(le::Get64(&b[at + 44]), 0xFFFFFFFFFFULL);
  // Each NodeRecord takes 52 bytes: three 8-byte ids, a 4-byte parent nid and three 8-byte link
  // words.
  at += 52;
  EXPECT_EQ(le::Get64(&b[at]), 0x200024u);
  EXPECT_EQ(le::Get64(&b[at + 16]), 0x1F0u);
  EXPECT_EQ(le::Get64(&b[at + 36]), 0u);
  at += 52;
  // Three index entries of 16 bytes each: the key, then the record number.
  EXPECT_EQ(le::Get64(&b[at]), 3u);
  const uint64_t entries[][2] = {{0x100, 1}, {0x104, 2}, {kIndexEndKey, 3}};
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(le::Get64(&b[at + 8 + 16 * i]), entries[i][0]) << "entry " << i;
    EXPECT_EQ(le::Get64(&b[at + 16 + 16 * i]), entries[i][1]) << "entry " << i;
  }
}

TEST_F(SmallState, DeepSnapshotHasItsLayoutFieldByField) {
  // A Deep snapshot holds no spill path, image, nodes or index. After the 50-byte head come the
  // adjustment, encoding and hit count (17 bytes), then two hits of 8-byte offset plus 4-byte
  // length (24 bytes).
  const std::vector<uint8_t> b = Write(RECOVERY_MODE_DEEP);
  ASSERT_EQ(b.size(), 50u + 17 + 24);
  // The recovery mode is the fourth setting word, at 18 + 12.
  EXPECT_EQ(le::Get32(&b[18 + 12]), static_cast<uint32_t>(RECOVERY_MODE_DEEP));
  EXPECT_EQ(le::Get64(&b[42]), 0x4000u);
  EXPECT_EQ(static_cast<int64_t>(le::Get64(&b[50])), -3);
  EXPECT_EQ(b[58], ENCRYPTION_COMPRESSIBLE);
  EXPECT_EQ(le::Get64(&b[59]), 2u);
  EXPECT_EQ(le::Get64(&b[67]), 0x200u);
  EXPECT_EQ(le::Get32(&b[75]), 0x1F0u);
  EXPECT_EQ(le::Get64(&b[79]), 0x3E00u);
  EXPECT_EQ(le::Get32(&b[87]), 0x200u);
}

TEST_F(SmallState, ReadBackRestoresEveryMemberIntoANewReader) {
  RecoverySnapshot snap;
  // Standard snapshot parsed; nSpillImageLength is checked below as 48, the two 24-byte records.
  ASSERT_EQ(ReadBytes(dir, Write(RECOVERY_MODE_STANDARD), &snap), SnapshotFault::kNone);
  EXPECT_EQ(snap.strPstPath, CString(kPstPath));
  EXPECT_EQ(snap.strSpillPath, CString(spillPath));
  EXPECT_EQ(snap.settings.bHandleAlignment, 1);
  EXPECT_EQ(snap.settings.bPlainTextPart, 1);
  EXPECT_EQ(snap.nSpillImageLength, 48u);

  // The restored spill goes into a separate folder, so the byte comparison at the end reads two
  // distinct files.
  TempFolder other;
  PstClass restored;
  ASSERT_TRUE(restored.OpenSpill(CString(other / "restored")));
  CFile file;
  // ReadBytes left the snapshot under this name; the spill image is copied from it into the new
  // reader's spill file.
  ASSERT_TRUE(file.Open(CString(dir / "read.PSTSNP"), CFile::modeRead));
  ASSERT_TRUE(CopySpillImage(file, snap, restored.SpillImage()));
  RestoreReaderState(snap, restored);
  EXPECT_EQ(restored.FileSize(), 0x4000u);
  EXPECT_EQ(restored.AdjustmentFactor(), -3);
  EXPECT_EQ(restored.Header().bCryptMethod(), ENCRYPTION_COMPRESSIBLE);
  // With the compressible encoding the restored reader reports no 4 KB pages.
  EXPECT_EQ(restored.FourKPages(), 0);
  ASSERT_EQ(restored.Nodes().size(), 2u);
  EXPECT_EQ(restored.Nodes()[0].iParent, reader.Nodes()[0].iParent);
  EXPECT_EQ(restored.Nodes()[1].bidSub, 0x1F0u);
  EXPECT_EQ(restored.Index(), reader.Index());
  // The record numbers still name the same BBTENTRYs.
  const BlockDescriptor* block = restored.LookupBlock(0x104);
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(block->ib, 0x1000u);
  EXPECT_EQ(Bytes(other / "restored"), Bytes(spillPath));
}

// Only the encoding differs from the compressible case; the restored reader then reports
// FourKPages as 1 instead of 0.
TEST_F(SmallState, TheDeflateEncodingRestoresTheFourKilobytePageLayout) {
  settings.nEncryption = ENCRYPTION_DEFLECT;
  reader.SetCryptMethod(ENCRYPTION_DEFLECT);
  RecoverySnapshot snap;
  ASSERT_EQ(ReadBytes(dir, Write(RECOVERY_MODE_ADVANCED), &snap), SnapshotFault::kNone);
  PstClass restored;
  RestoreReaderState(snap, restored);
  EXPECT_EQ(restored.FourKPages(), 1);
}

// Where the fields of the small Standard snapshot lie, for the damage table.
struct Offsets {
  // The first three offsets are fixed. Each later field follows the one before, so with a spill
  // path of m = 20 bytes: spillLength 74, adjust 130, encoding 138, nodeCount 139, node0 147,
  // node1 199, entryCount 251, entries 259/275/291, end 307 = 287 + 20.
  size_t settings = 18, fileSize = 42, spillCount = 50, spillLength, adjust, encoding, nodeCount, node0, node1,
         entryCount, entry0, entry1, entry2, end;
  explicit Offsets(size_t m)
      : spillLength(54 + m),
        adjust(54 + m + 56),
        encoding(adjust + 8),
        nodeCount(encoding + 1),
        node0(nodeCount + 8),
        node1(node0 + 52),
        entryCount(node1 + 52),
        entry0(entryCount + 8),
        entry1(entry0 + 16),
        entry2(entry1 + 16),
        end(entry2 + 16) {}
};

void Put32(std::vector<uint8_t>& b, size_t at, uint32_t v) { le::Put32(&b[at], v); }
void Put64(std::vector<uint8_t>& b, size_t at, uint64_t v) { le::Put64(&b[at], v); }
// Rewrites only a node's 40-bit link through link40::Set, so any bits above it stay as they were
// and just the link is damaged.
void PutLink(std::vector<uint8_t>& b, size_t at, int64_t index) {
  uint64_t word = le::Get64(&b[at]);
  link40::Set(word, index);
  le::Put64(&b[at], word);
}

TEST_F(SmallState, DamagedAndHostileSnapshotsAreRefusedBeforeAnythingIsBelieved) {
  const std::vector<uint8_t> good = Write(RECOVERY_MODE_STANDARD);
  const Offsets o(SpillPathBytes());
  // Confirms that the offset table matches the bytes actually written before any case relies on
  // it.
  ASSERT_EQ(o.end, good.size());
  const struct {
    const char* what;
    std::function<void(std::vector<uint8_t>&)> damage;
    SnapshotFault fault;
  } kCases[] = {
      {"path count of 4 GB", [](auto& b) { Put32(b, 0, 0xFFFFFFFF); }, SnapshotFault::kBadPath},
      {"path count past the end", [](auto& b) { b.resize(20); }, SnapshotFault::kTruncated},
      {"NUL inside the path", [](auto& b) { b[6] = 0; }, SnapshotFault::kBadPath},
      {"file type 3", [&](auto& b) { Put32(b, o.settings, 3); }, SnapshotFault::kBadSettings},
      {"encoding setting 4", [&](auto& b) { Put32(b, o.settings + 4, 4); }, SnapshotFault::kBadSettings},
      {"alignment flag 2", [&](auto& b) { Put32(b, o.settings + 8, 2); }, SnapshotFault::kBadSettings},
      {"recovery mode 0", [&](auto& b) { Put32(b, o.settings + 12, 0); }, SnapshotFault::kBadSettings},
      {"plain-text flag -1", [&](auto& b) { Put32(b, o.settings + 20, 0xFFFFFFFF); }, SnapshotFault::kBadSettings},
      {"no scan state", [&](auto& b) { b.resize(o.fileSize); }, SnapshotFault::kTruncated},
      {"negative file size", [&](auto& b) { Put64(b, o.fileSize, ~0ULL); }, SnapshotFault::kBadFileSize},
      {"spill path count of 1 MB", [&](auto& b) { Put32(b, o.spillCount, 0x100000); }, SnapshotFault::kBadPath},
      {"spill image larger than the file", [&](auto& b) { Put64(b, o.spillLength, 1ULL << 62); },
       SnapshotFault::kCountTooLarge},
      {"spill image of a partial record", [&](auto& b) { Put64(b, o.spillLength, 47); }, SnapshotFault::kBadSpillImage},
      {"encoding byte 9", [&](auto& b) { b[o.encoding] = 9; }, SnapshotFault::kBadEncoding},
      {"pages displaced past the end", [&](auto& b) { Put64(b, o.adjust, 0x4001); }, SnapshotFault::kBadAdjustment},
      {"pages displaced by -2^63", [&](auto& b) { Put64(b, o.adjust, 1ULL << 63); }, SnapshotFault::kBadAdjustment},
      {"node count of 2^60", [&](auto& b) { Put64(b, o.nodeCount, 1ULL << 60); }, SnapshotFault::kCountTooLarge},
      {"node count the rest cannot hold", [&](auto& b) { Put64(b, o.nodeCount, 4); }, SnapshotFault::kCountTooLarge},
      {"first child past the list", [&](auto& b) { PutLink(b, o.node0 + 28, 2); }, SnapshotFault::kBadNodeLink},
      {"parent -2", [&](auto& b) { PutLink(b, o.node1 + 36, -2); }, SnapshotFault::kBadNodeLink},
      {"next sibling far out", [&](auto& b) { PutLink(b, o.node1 + 44, 0x7FFFFFFFFFLL); }, SnapshotFault::kBadNodeLink},
      {"entry count of 2^63", [&](auto& b) { Put64(b, o.entryCount, 1ULL << 63); }, SnapshotFault::kCountTooLarge},
      {"keys out of order", [&](auto& b) { Put64(b, o.entry1, 0x90); }, SnapshotFault::kBadBlockEntry},
      {"the same key twice", [&](auto& b) { Put64(b, o.entry1, 0x100); }, SnapshotFault::kBadBlockEntry},
      {"record number 0", [&](auto& b) { Put64(b, o.entry0 + 8, 0); }, SnapshotFault::kBadBlockEntry},
      {"record number past the image", [&](auto& b) { Put64(b, o.entry1 + 8, 3); }, SnapshotFault::kBadBlockEntry},
      {"a byte after the records", [](auto& b) { b.push_back(0); }, SnapshotFault::kTrailingData},
  };
  // Each case damages a fresh copy of the good snapshot, so one case's change never carries into
  // the next.
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    std::vector<uint8_t> bytes = good;
    c.damage(bytes);
    RecoverySnapshot snap;
    EXPECT_EQ(ReadBytes(dir, bytes, &snap), c.fault);
    // Every fault any case expects has a non-empty text to show.
    EXPECT_STRNE(SnapshotFaultText(c.fault), "");
  }
}

TEST_F(SmallState, DamagedDeepHitsAreRefused) {
  const std::vector<uint8_t> good = Write(RECOVERY_MODE_DEEP);
  // Deep offsets: adjustment at 50, hit count at 59, first hit at 67 and second at 79, each hit an
  // 8-byte offset then a 4-byte length.
  constexpr size_t kAdjust = 50, kCount = 59, kHit0 = 67, kHit1 = 79;
  const struct {
    const char* what;
    size_t at;
    uint64_t value;
    int width;
    SnapshotFault fault;
  } kCases[] = {
      {"pages displaced before the start", kAdjust, static_cast<uint64_t>(-0x4001), 8, SnapshotFault::kBadAdjustment},
      {"hit count of 2^62", kCount, 1ULL << 62, 8, SnapshotFault::kCountTooLarge},
      {"hit count one too many", kCount, 3, 8, SnapshotFault::kCountTooLarge},
      {"hit past the end of the PST file", kHit1, 0x3F00, 8, SnapshotFault::kBadDeepHit},
      {"hit offset near 2^64", kHit0, ~0ULL - 4, 8, SnapshotFault::kBadDeepHit},
      {"hit of 4 GB (the summary read would allocate it)", kHit0 + 8, 0xFFFFFFFF, 4, SnapshotFault::kBadDeepHit},
      {"hit of 0 bytes", kHit1 + 8, 0, 4, SnapshotFault::kBadDeepHit},
      // The rows are the hits' places in file order: a list out of that order is not the run's.
      {"hit before the one ahead of it", kHit1, 0x100, 8, SnapshotFault::kBadDeepHit},
      {"the same hit twice", kHit1, 0x200, 8, SnapshotFault::kBadDeepHit},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    std::vector<uint8_t> bytes = good;
    // An 8-byte write replaces a hit offset, adjustment or count; a 4-byte write replaces a hit
    // length.
    if (c.width == 8)
      Put64(bytes, c.at, c.value);
    else
      Put32(bytes, c.at, static_cast<uint32_t>(c.value));
    RecoverySnapshot snap;
    EXPECT_EQ(ReadBytes(dir, bytes, &snap), c.fault);
  }
}

TEST_F(SmallState, EveryTruncationIsRefused) {
  for (int mode : {RECOVERY_MODE_STANDARD, RECOVERY_MODE_DEEP}) {
    const std::vector<uint8_t> good = Write(mode);
    // Every proper prefix, from empty up to one byte short, in both layouts. A cut can fall inside
    // a field, or after a count the remaining bytes no longer hold, so either fault is accepted.
    for (size_t length = 0; length < good.size(); ++length) {
      SCOPED_TRACE("mode " + std::to_string(mode) + ", first " + std::to_string(length) + " bytes");
      RecoverySnapshot snap;
      const SnapshotFault fault = ReadBytes(dir, std::vector<uint8_t>(good.begin(), good.begin() + length), &snap);
      EXPECT_TRUE(fault == SnapshotFault::kTruncated || fault == SnapshotFault::kCountTooLarge)
          << SnapshotFaultText(fault);
    }
  }
}

TEST_F(SmallState, AnUnreadableSpillFileFailsTheSave) {
  // With the spill file closed, writing the Standard state cannot read the spill image and throws
  // CFileException.
  reader.CloseSpill();
  CFile file;
  ASSERT_TRUE(file.Open(CString(dir / "x.PSTSNP"), CFile::modeCreate | CFile::modeReadWrite));
  SnapshotWriter writer(file);
  writer.WriteHead(CString(kPstPath), settings);
  EXPECT_THROW(writer.WriteReaderState(reader, RECOVERY_MODE_STANDARD), CFileException);
}

TEST(SnapshotPaths, SameFileIsFoundThroughAnotherSpelling) {
  TempFolder dir;
  ASSERT_TRUE(pstbuild::WriteFile(dir / "a.pst", {1, 2, 3}));
  // The "./" spelling names the same file; b.pst is never created, so it cannot match.
  EXPECT_TRUE(IsSameFile(CString(dir / "a.pst"), CString(dir / "./a.pst")));
  EXPECT_FALSE(IsSameFile(CString(dir / "a.pst"), CString(dir / "b.pst")));
}

// ---- round trips of real scans ----

struct RoundTrip {
  const char* sample;
  int mode;
  // 0 lets the reader detect the file type, and -1 lets it detect the encoding.
  int type;        // 0: as detected
  int encryption;  // -1: as detected
  // When set, the sample's header is zeroed in a copy, so the type and encoding must be given
  // explicitly.
  bool zeroHeader;
  const char* why;
};

// Google Test prints each parameter with this in failure messages.
void PrintTo(const RoundTrip& c, std::ostream* os) { *os << c.sample << " (" << c.why << ")"; }

// One line per folder, indented two spaces per depth, with its count in brackets, so two trees
// compare as strings.
std::string TreeText(const std::vector<probe::TreeLine>& lines) {
  std::string out;
  for (const auto& l : lines) out += std::string(2 * l.depth, ' ') + l.name + " [" + std::to_string(l.count) + "]\n";
  return out;
}

class SampleRoundTrip : public ::testing::TestWithParam<RoundTrip> {
 protected:
  void SetUp() override { probe::InitEnvironment(); }
  void TearDown() override { probe::CleanupEnvironment(); }
  TempFolder dir;
};

TEST_P(SampleRoundTrip, ARestoredReaderShowsTheSameTreeListingAndEntryIds) {
  const RoundTrip c = GetParam();
  SCOPED_TRACE(c.why);
  std::string path = testpaths::SharedPstDir() + "/" + c.sample;
  // The zeroed copy goes into the test's folder; path then names the copy, and the snapshot
  // records that path.
  if (c.zeroHeader) {
    std::vector<uint8_t> image = Bytes(path);
    pstbuild::ZeroHeader(image);
    path = dir / c.sample;
    ASSERT_TRUE(pstbuild::WriteFile(path, image));
  }
  probe::Options opt;
  opt.file = path;
  opt.pstType = c.type;
  opt.encryption = c.encryption;
  std::unique_ptr<PstClass> scanned = probe::OpenReader(opt);
  ASSERT_NE(scanned, nullptr);
  probe::RunOptions run;
  run.mode = c.mode;
  std::string error;
  ASSERT_TRUE(probe::RunRecovery(*scanned, run, &error)) << error;
  const std::string tree = TreeText(probe::RecoveredTree(*scanned, run, path));
  const std::string list = probe::RecoveredList(*scanned, run);
  ASSERT_NE(tree, "");

  SnapshotSettings settings;
  settings.nPstType = scanned->PstType();
  settings.nEncryption = scanned->Encryption();
  settings.nRecoveryMode = c.mode;
  const std::string snapPath = dir / "run.PSTSNP";
  {
    CFile out;
    ASSERT_TRUE(out.Open(CString(snapPath), CFile::modeCreate | CFile::modeReadWrite));
    SnapshotWriter writer(out);
    writer.WriteHead(CString(path), settings);
    writer.WriteReaderState(*scanned, c.mode);
    writer.Flush();
  }

  CFile in;
  ASSERT_TRUE(in.Open(CString(snapPath), CFile::modeRead));
  RecoverySnapshot snap;
  ASSERT_EQ(ReadSnapshotFile(in, &snap), SnapshotFault::kNone);
  // The reader kind follows the detected type; type and encoding are then set from the snapshot
  // before Open.
  std::unique_ptr<PstClass> loaded = MakePstReader(settings.nPstType == PST_TYPE_ANSI);
  loaded->SetPstType(snap.settings.nPstType);
  loaded->SetEncryption(snap.settings.nEncryption);
  ASSERT_TRUE(loaded->Open(snap.strPstPath));
  // Only Standard and Advanced snapshots carry a spill image; a Deep snapshot restores without
  // one.
  if (c.mode != RECOVERY_MODE_DEEP) {
    ASSERT_TRUE(loaded->OpenSpill(CString(dir / "restored.spill")));
    ASSERT_TRUE(CopySpillImage(in, snap, loaded->SpillImage()));
  }
  RestoreReaderState(snap, *loaded);
  // Named properties are loaded again after the state is restored, outside Deep mode.
  if (c.mode != RECOVERY_MODE_DEEP) loaded->LoadNamedPropertyMap();

  EXPECT_EQ(loaded->FourKPages(), scanned->FourKPages());
  EXPECT_EQ(TreeText(probe::RecoveredTree(*loaded, run, path)), tree);
  EXPECT_EQ(probe::RecoveredList(*loaded, run), list);
  size_t compared = 0;
  for (const NodeRecord& r : scanned->Nodes()) {
    // Only nodes of nid type 4 are counted, and after the fiftieth the rest are skipped.
    if (PstClass::GetNidType(r.nid) != 4 || ++compared > 50) continue;
    EXPECT_EQ(loaded->EntryIdText(r.nid), scanned->EntryIdText(r.nid));
  }
}

// The same file appears twice in Standard mode; the index in RoundTripName keeps the test names
// distinct.
const RoundTrip kRoundTrips[] = {
    {"aspose-java__Outlook.pst", RECOVERY_MODE_STANDARD, 0, -1, false, "Unicode, 512-byte pages"},
    {"pst2john__97_outlook_pass12345.pst", RECOVERY_MODE_STANDARD, 0, -1, false, "ANSI"},
    {"pst-extractor__mtnman1965@outlook.com.ost", RECOVERY_MODE_STANDARD, 0, -1, false, "4 KB pages, deflate"},
    {"pst-extractor__mtnman1965@outlook.com.ost", RECOVERY_MODE_STANDARD, 0, ENCRYPTION_NONE, false,
     "4 KB pages chosen with another encoding: the header gave the layout"},
    {"aspose-java__Outlook.pst", RECOVERY_MODE_ADVANCED, PST_TYPE_UNICODE, ENCRYPTION_COMPRESSIBLE, true,
     "header zeroed, Unicode"},
    {"pst2john__97_outlook_pass12345.pst", RECOVERY_MODE_ADVANCED, PST_TYPE_ANSI, ENCRYPTION_COMPRESSIBLE, true,
     "header zeroed, ANSI"},
    {"aspose-java__Outlook.pst", RECOVERY_MODE_DEEP, 0, -1, false, "Deep, Unicode"},
    {"pst2john__97_outlook_pass12345.pst", RECOVERY_MODE_DEEP, 0, -1, false, "Deep, ANSI"},
};

// Name: index, mode, then the sample name up to its first dot with each non-alphanumeric character
// turned into '_'. Google Test names may contain only letters, digits and underscores.
std::string RoundTripName(const ::testing::TestParamInfo<RoundTrip>& info) {
  std::string name = std::to_string(info.index) + "_mode" + std::to_string(info.param.mode);
  for (const char* p = info.param.sample; *p && *p != '.'; ++p)
    name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
  return name;
}
INSTANTIATE_TEST_SUITE_P(Samples, SampleRoundTrip, ::testing::ValuesIn(kRoundTrips), RoundTripName);

// ---- the PST file's identity beside the snapshot ----

std::string SamplePath(const char* name) { return testpaths::SharedPstDir() + "/" + name; }

PstIdentity Measure(const std::string& path) {
  CFile f;
  EXPECT_TRUE(f.Open(CString(path), CFile::modeRead));
  return MeasurePstIdentity(f);
}

// Two samples of one size: the size alone does not tell them apart, the identity does.
TEST(SnapshotIdentity, TellsFilesOfOneSizeApartAndACopyFromItsFile) {
  // The two samples must be the same size for the test to mean anything; the ASSERT below confirms
  // it.
  const std::string one = SamplePath("pstsdk__sample1.pst"), two = SamplePath("pstsdk__sample2.pst");
  ASSERT_EQ(Bytes(one).size(), Bytes(two).size());
  EXPECT_NE(Measure(one), Measure(two));
  TempFolder dir;
  ASSERT_TRUE(pstbuild::WriteFile(dir / "copy.pst", Bytes(one)));
  EXPECT_EQ(Measure(dir / "copy.pst"), Measure(one));
  // The identity keeps exactly kHeadBytes of the file's start.
  EXPECT_EQ(Measure(one).head.size(), PstIdentity::kHeadBytes);
  // One byte changed past the header, in a page the check reads: not the file either.
  std::vector<uint8_t> changed = Bytes(one);
  // Flips one bit of the middle byte, well past the head, and the identity still changes.
  changed[changed.size() / 2] ^= 0x40;
  ASSERT_TRUE(pstbuild::WriteFile(dir / "changed.pst", changed));
  EXPECT_NE(Measure(dir / "changed.pst"), Measure(one));
  // A file larger than the pages sampled is measured by its samples, its last page too.
  std::vector<uint8_t> big(3u << 20, 0);
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<uint8_t>(i * 7);
  ASSERT_TRUE(pstbuild::WriteFile(dir / "big.pst", big));
  const PstIdentity before = Measure(dir / "big.pst");
  big[big.size() - 1] ^= 1;
  ASSERT_TRUE(pstbuild::WriteFile(dir / "big.pst", big));
  EXPECT_NE(Measure(dir / "big.pst"), before);
}

TEST(SnapshotIdentity, TheRecordBesideTheSnapshotReadsBackAndDamageIsSeen) {
  TempFolder dir;
  const CString snap(dir / "run.PSTSNP");
  PstIdentity read;
  // Before any record is written, the reader reports kAbsent, not kDamaged.
  EXPECT_EQ(ReadSnapshotIdentity(snap, &read), IdentityRecord::kAbsent);
  const PstIdentity id = Measure(SamplePath("pstsdk__sample1.pst"));
  ASSERT_TRUE(WriteSnapshotIdentity(snap, id));
  EXPECT_EQ(SnapshotIdentityPath(snap), CString(dir / "run.PSTSNP.id"));
  ASSERT_EQ(ReadSnapshotIdentity(snap, &read), IdentityRecord::kRead);
  EXPECT_EQ(read, id);
  const std::vector<uint8_t> good = Bytes(dir / "run.PSTSNP.id");
  // Damage at fixed places in the record: its magic at byte 0, its version at byte 8, and the head
  // length as a 32-bit word at byte 20.
  const struct {
    const char* what;
    std::function<void(std::vector<uint8_t>&)> damage;
  } kCases[] = {
      {"empty", [](auto& b) { b.clear(); }},
      {"another magic", [](auto& b) { b[0] = 'X'; }},
      {"another version", [](auto& b) { b[8] = 2; }},
      {"cut short", [](auto& b) { b.pop_back(); }},
      {"a byte more", [](auto& b) { b.push_back(0); }},
      {"a head longer than the record", [](auto& b) { le::Put32(&b[20], 0xFFFFFFF0u); }},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    std::vector<uint8_t> bytes = good;
    c.damage(bytes);
    ASSERT_TRUE(pstbuild::WriteFile(dir / "run.PSTSNP.id", bytes));
    EXPECT_EQ(ReadSnapshotIdentity(snap, &read), IdentityRecord::kDamaged);
  }
  // A folder in its place is no record either.
  ASSERT_EQ(::unlink((dir / "run.PSTSNP.id").c_str()), 0);
  ASSERT_EQ(::mkdir((dir / "run.PSTSNP.id").c_str(), 0700), 0);
  EXPECT_EQ(ReadSnapshotIdentity(snap, &read), IdentityRecord::kDamaged);
}

// A snapshot saved as the window saves it and restored as the window restores it.
class SnapshotRestore : public ::testing::Test {
 protected:
  // The spill file goes to a work folder of this test's own.
  void SetUp() override { probe::InitEnvironment(); }
  void TearDown() override { probe::CleanupEnvironment(); }
  // Scans path in the mode, then saves the snapshot with the identity beside it; the
  // scanned reader stays for comparing.
  bool Scan(const std::string& path, int mode, int type = 0, int encryption = -1) {
    probe::Options opt;
    opt.file = path;
    opt.pstType = type;
    opt.encryption = encryption;
    scanned = probe::OpenReader(opt);
    if (!scanned) return false;
    run = probe::RunOptions();
    run.mode = mode;
    std::string error;
    if (!probe::RunRecovery(*scanned, run, &error)) return false;
    settings = SnapshotSettings();
    settings.nPstType = scanned->PstType();
    settings.nEncryption = scanned->Encryption();
    settings.nRecoveryMode = mode;
    CFile out;
    EXPECT_TRUE(out.Open(CString(snapPath), CFile::modeCreate | CFile::modeReadWrite));
    SnapshotWriter writer(out);
    writer.WriteHead(CString(path), settings);
    writer.WriteReaderState(*scanned, mode);
    writer.Flush();
    out.Close();
    EXPECT_TRUE(WriteSnapshotIdentity(CString(snapPath), MeasurePstIdentity(scanned->PstFile())));
    // The rows' marks beside it, as the window keeps them.
    EXPECT_TRUE(WriteSnapshotMarks(CString(snapPath), *scanned, mode));
    return true;
  }
  // Loads the snapshot into a new reader; the fault, or kNone with the reader in *loaded.
  RestoreFault Restore(std::unique_ptr<PstClass>* loaded, SnapshotFault* read = nullptr) {
    CFile in;
    EXPECT_TRUE(in.Open(CString(snapPath), CFile::modeRead));
    RecoverySnapshot snap;
    const SnapshotFault fault = ReadSnapshotFile(in, &snap);
    if (read) *read = fault;
    // Any snapshot read fault is returned as kSpillFailed; the caller gets the exact SnapshotFault
    // through read.
    if (fault != SnapshotFault::kNone) return RestoreFault::kSpillFailed;
    PstIdentity identity;
    // The identity is replaced only when its record reads cleanly; an absent or damaged record
    // leaves snap.identity as ReadSnapshotFile set it.
    if (ReadSnapshotIdentity(CString(snapPath), &identity) == IdentityRecord::kRead) snap.identity = identity;
    *loaded = MakeReader(RunSettings::FromSnapshot(snap.settings));
    RecoverySink quiet;
    const RestoreFault restored = RestoreSnapshotRun(in, snap, **loaded, quiet);
    // Marks are read only into a reader that restored fully.
    if (restored == RestoreFault::kNone) ReadSnapshotMarks(CString(snapPath), **loaded);
    return restored;
  }

  TempFolder dir;
  // Members are initialised in declaration order, so dir already holds its folder when this path
  // is built.
  std::string snapPath = dir / "run.PSTSNP";
  std::unique_ptr<PstClass> scanned;
  probe::RunOptions run;
  SnapshotSettings settings;
};

// The Deep rows of a damaged file that its scan marked are marked after the run is saved
// as a snapshot and loaded again, and no other row is: the loaded run has no scan to ask,
// and gets its marks from the record beside the snapshot and from the rows' own lookups.
TEST_F(SnapshotRestore, ADeepRunKeepsItsMarkedRowsThroughTheSnapshot) {
  struct Copy {
    const char* sample;
    void (*damage)(std::vector<uint8_t>& image);
  };
  // Two copies with different damage: noise on every 4096-byte page, and runs of zeroed sectors.
  const Copy copies[] = {
      {"pst-extractor__enron.pst", [](std::vector<uint8_t>& img) { pstbuild::NoiseEveryPage(img, 4096, 2, 7); }},
      {"pst2john__97_outlook_qwerty12345.pst",
       [](std::vector<uint8_t>& img) { pstbuild::ZeroSectorRuns(img, 8, 128 * 1024, 51, true); }},
  };
  // The marked rows' offsets of a Deep list, and how many rows it has.
  auto marked = [](const std::string& list, size_t* rows) {
    std::vector<std::string> out;
    *rows = 0;
    ForEachLine(list, [&](const std::string& line) {
      if (line.empty() || line[0] != '@') return;
      ++*rows;
      std::vector<std::string> cells;
      // Looping while from <= size, with find's npos clamped to size, takes the last cell too, and
      // even an empty cell after a trailing tab. The loop ends with from = size + 1.
      for (size_t from = 0; from <= line.size();) {
        const size_t tab = std::min(line.find('\t', from), line.size());
        cells.push_back(line.substr(from, tab - from));
        from = tab + 1;
      }
      if (cells.size() >= 7 && cells[6] == "damaged") out.push_back(cells[0]);
    });
    std::sort(out.begin(), out.end());
    return out;
  };
  for (const Copy& c : copies) {
    SCOPED_TRACE(c.sample);
    std::vector<uint8_t> image = Bytes(SamplePath(c.sample));
    ASSERT_FALSE(image.empty());
    c.damage(image);
    const std::string copy = dir / "damaged.pst";
    ASSERT_TRUE(pstbuild::WriteFile(copy, image));
    ASSERT_TRUE(Scan(copy, RECOVERY_MODE_DEEP));
    size_t rows = 0, loadedRows = 0;
    const std::vector<std::string> before = marked(probe::RecoveredList(*scanned, run), &rows);
    // The listing above found the marks; the record beside the snapshot keeps them.
    EXPECT_TRUE(WriteSnapshotMarks(CString(snapPath), *scanned, RECOVERY_MODE_DEEP));
    // At least one row must be marked and not all of them, so a restore that marked every row or
    // none would fail.
    ASSERT_FALSE(before.empty());
    ASSERT_LT(before.size(), rows);
    // The scanned reader is dropped before loading, so the loaded run cannot get its marks from a
    // live scan.
    scanned.reset();
    std::unique_ptr<PstClass> loaded;
    ASSERT_EQ(Restore(&loaded), RestoreFault::kNone);
    EXPECT_EQ(marked(probe::RecoveredList(*loaded, run), &loadedRows), before);
    EXPECT_EQ(loadedRows, rows);
    loaded.reset();
    // Clears the work folder's spill files before the next copy reuses the same names.
    theApp.ClearWorkFolder();
  }
}

TEST_F(SnapshotRestore, AnotherFileOfTheSameSizeIsRefusedAndTheFileItselfLoads) {
  const std::string copy = dir / "store.pst";
  ASSERT_TRUE(pstbuild::WriteFile(copy, Bytes(SamplePath("pstsdk__sample1.pst"))));
  ASSERT_TRUE(Scan(copy, RECOVERY_MODE_STANDARD));
  scanned.reset();
  std::unique_ptr<PstClass> loaded;
  // Same size, other content: the identity beside the snapshot refuses it with kPstChanged.
  ASSERT_TRUE(pstbuild::WriteFile(copy, Bytes(SamplePath("pstsdk__sample2.pst"))));
  EXPECT_EQ(Restore(&loaded), RestoreFault::kPstChanged);
  ASSERT_TRUE(pstbuild::WriteFile(copy, Bytes(SamplePath("pstsdk__sample1.pst"))));
  EXPECT_EQ(Restore(&loaded), RestoreFault::kNone);
  // Without the record beside it the snapshot names the file by its size alone, as
  // snapshots always did.
  ASSERT_EQ(::unlink((snapPath + ".id").c_str()), 0);
  ASSERT_TRUE(pstbuild::WriteFile(copy, Bytes(SamplePath("pstsdk__sample2.pst"))));
  EXPECT_EQ(Restore(&loaded), RestoreFault::kNone);
}

// Every shared sample in every mode that reads it: the snapshot loads back into a reader
// that shows the same tree and the same rows.
TEST_F(SnapshotRestore, EverySampleInEveryModeLoadsBackWithTheSameRows) {
  std::vector<std::string> samples;
  // Collects every .pst and .ost in the shared folder; names of four characters or fewer are
  // skipped.
  if (DIR* d = opendir(testpaths::SharedPstDir().c_str())) {
    while (dirent* e = readdir(d)) {
      const std::string n = e->d_name;
      if (n.size() > 4 && (n.compare(n.size() - 4, 4, ".pst") == 0 || n.compare(n.size() - 4, 4, ".ost") == 0))
        samples.push_back(n);
    }
    closedir(d);
  }
  // Sorting makes the order of runs, and so each SCOPED_TRACE, the same on every machine.
  std::sort(samples.begin(), samples.end());
  ASSERT_GE(samples.size(), 40u);
  size_t restored = 0;
  for (const std::string& name : samples) {
    for (int mode : {RECOVERY_MODE_STANDARD, RECOVERY_MODE_ADVANCED, RECOVERY_MODE_DEEP}) {
      SCOPED_TRACE(name + " in mode " + std::to_string(mode));
      const std::string path = SamplePath(name.c_str());
      // A mode that cannot read the file (Deep on 4 KB pages or the cyclic encoding, a
      // file no mode reads) has nothing to save.
      if (!Scan(path, mode)) continue;
      const std::string tree = TreeText(probe::RecoveredTree(*scanned, run, path));
      const std::string list = probe::RecoveredList(*scanned, run);
      std::unique_ptr<PstClass> loaded;
      SnapshotFault read = SnapshotFault::kNone;
      const RestoreFault fault = Restore(&loaded, &read);
      // A restore fault prints the read fault so the cause can be seen.
      EXPECT_EQ(fault, RestoreFault::kNone) << SnapshotFaultText(read);
      if (fault != RestoreFault::kNone) continue;
      EXPECT_EQ(TreeText(probe::RecoveredTree(*loaded, run, path)), tree);
      EXPECT_EQ(probe::RecoveredList(*loaded, run), list);
      ++restored;
      scanned.reset();
      loaded.reset();
      theApp.ClearWorkFolder();
    }
  }
  // At least 120 of the sample-and-mode pairs must save and load back.
  EXPECT_GE(restored, 120u);
}

}  // namespace
