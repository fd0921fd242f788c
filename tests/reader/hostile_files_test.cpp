// Files made to exhaust the reader: data trees and multi-block heaps that name one block
// thousands of times, and a probe asked for an attachment that is not there. Each read
// must stay within what the file can hold, and failures must read as failures.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <system_error>
#include <vector>

#include "tests/support/pst_class_internals.h"
#include "built_store.h"
#include "items/item_records.h"
#include "probe/probe_list.h"
#include "reader/multiblock_source.h"
#include "reader/pst_scan.h"
#include "probe_run.h"
#include "support/pst_builder.h"
#include "support/pst_damage.h"
#include "support/test_paths.h"

using namespace pstbuild;

namespace {

const Format kFormats[] = {Format::Ansi, Format::Unicode, Format::Unicode4K};

std::string Text(size_t n, char seed) {
  std::string s(n, ' ');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>('a' + (seed + i * 7) % 26);
  return s;
}

// The message's first LTP subnode: the body the builder moved out of the heap.
BlockDescriptor BodyBlock(PstClass& r, UINT64 nid) {
  BlockDescriptor out;
  BlockDescriptor* sub = r.GetSubnodeBlockByNid(nid);
  if (!sub) return out;
  SubnodeListEntry* list = r.ReadSubnodeList(sub, nullptr);
  std::free(sub);
  for (SubnodeListEntry* e = list; e; e = e->pNext)
    if ((e->nid & 0x1F) == kNidTypeLtp && e->pBlock) {
      out = *e->pBlock;
      break;
    }
  r.FreeSubnodeList(list);
  return out;
}

struct Release {
  PstClass* r;
  void operator()(ItemRecord* i) const { r->FreeItem(i); }
};
using ItemPtr = std::unique_ptr<ItemRecord, Release>;

}  // namespace

// A body whose data tree is an XXBLOCK of XBLOCKs that each name one leaf again and again,
// a few times or thousands: damaged data, whatever it claims. The read stops where the
// leaf is named again, having read it once, the block is noted, and the item loads
// without that body.
TEST(HostileFiles, DataTreeThatNamesALeafAgainStopsThere) {
  constexpr size_t kLeaf = 8000;
  struct Case {
    const char* name;
    RepeatedBlockTree tree;
  } cases[] = {
      {"a leaf named six times", {3, 2, 0}},
      {"a bomb that claims what it names", {8190, 12, 0}},
      {"a bomb that claims two leaves", {8190, 12, 2 * kLeaf}},
      {"a bomb that claims nothing", {8190, 12, 0xFFFFFFFF}},
  };
  for (Format f : kFormats) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(FormatName(f)) + ": " + c.name);
      PstBuilder b(OptionsFor(f));
      Folder fo;
      fo.name = "Bomb";
      Message m;
      m.props.push_back(PropString(0x0037, "bomb"));
      Property body = PropString(0x1000, Text(kLeaf / (f == Format::Ansi ? 1 : 2), 1));
      body.tree = c.tree;
      m.props.push_back(body);
      fo.messages.push_back(m);
      b.Root().subfolders.push_back(fo);
      BuiltStore s(b, f);
      ASSERT_TRUE(s.reader) << s.error;
      PstClass& r = *s.reader;
      const UINT64 nid = b.Root().subfolders[0].messages[0].nid;
      const BlockDescriptor tree = BodyBlock(r, nid);
      ASSERT_NE(tree.bid, 0u);
      const UINT64 named = static_cast<UINT64>(kLeaf) * c.tree.times * c.tree.xblocks;
      const UINT64 claim = c.tree.lcbTotal ? c.tree.lcbTotal : std::min<UINT64>(named, UINT32_MAX);
      const UINT64 limit = r.DataTreeLimit(claim);

      // Into the caller's buffer.
      UINT64 before = r.BlocksRead();
      BYTE* out = nullptr;
      DataSink sink;
      sink.ppOut = &out;
      const INT64 got = r.ReadBlockData(tree, &sink);
      std::free(out);
      // The tree, its first XBLOCK and the one leaf, each read once.
      EXPECT_LE(r.BlocksRead() - before, 3u);
      EXPECT_EQ(got, 0);
      EXPECT_TRUE(r.DataTreeCut());
      EXPECT_FALSE(r.DamagedBlocks().empty());

      // Into the collect buffer: what arrived stays within the bound.
      std::vector<BYTE> buffer(COLLECT_LIMIT);
      r.SetCollectState({buffer.data(), 0, 1});
      sink = DataSink();
      sink.fCollect = 1;
      const INT64 collected = r.ReadBlockData(tree, &sink);
      r.SetCollectState({});
      EXPECT_LE(static_cast<UINT64>(collected), std::min<UINT64>(limit, kLeaf));

      // The item loads, without the body that passed its bound.
      before = r.BlocksRead();
      ItemPtr item(r.LoadItemWithEntryId(nid), Release{&r});
      ASSERT_TRUE(item);
      ASSERT_TRUE(item->pMessage);
      EXPECT_EQ(item->pMessage->cbBody, 0u);
      EXPECT_LT(r.BlocksRead() - before, 100u);
    }
  }
}

// Collecting a data tree of thousands of blocks, each named once, stops before the block
// that would pass the collect buffer's size: a value that fills it exactly arrives whole,
// a longer one up to its last whole block within it. A single data block goes to the
// start of the buffer.
TEST(HostileFiles, CollectingStopsBeforeTheBlockThatPassesTheLimit) {
  constexpr UINT64 kLeafData = 8176;  // the largest data block of Unicode files
  const struct {
    UINT64 size;
    INT64 collected;
  } cases[] = {
      {COLLECT_LIMIT, static_cast<INT64>(COLLECT_LIMIT)},
      {COLLECT_LIMIT + 1000, static_cast<INT64>(COLLECT_LIMIT / kLeafData * kLeafData)},
  };
  std::vector<BYTE> buffer(COLLECT_LIMIT);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.size);
    PstBuilder b(OptionsFor(Format::Unicode));
    Folder fo;
    fo.name = "Big";
    Message m;
    m.props.push_back(PropString(0x0037, "big"));
    m.props.push_back(PropString(0x1000, Text(static_cast<size_t>(c.size / 2), 3)));
    fo.messages.push_back(m);
    b.Root().subfolders.push_back(fo);
    BuiltStore s(b, Format::Unicode);
    ASSERT_TRUE(s.reader) << s.error;
    PstClass& r = *s.reader;
    const BlockDescriptor tree = BodyBlock(r, b.Root().subfolders[0].messages[0].nid);
    ASSERT_NE(tree.bid, 0u);
    std::fill(buffer.begin(), buffer.end(), 0);
    r.SetCollectState({buffer.data(), 0, 1});
    DataSink sink;
    sink.fCollect = 1;
    EXPECT_EQ(r.ReadBlockData(tree, &sink), c.collected);
    EXPECT_NE(buffer[static_cast<size_t>(c.collected) - 2], 0);  // the last character's low byte
    if (c.collected < static_cast<INT64>(COLLECT_LIMIT)) {
      EXPECT_EQ(buffer[static_cast<size_t>(c.collected)], 0);
    }
    r.SetCollectState({});
  }
}

// The probe saves an attachment that exists and fails for one that does not.
TEST(HostileFiles, ProbeAttachExitsNonZeroWhenNothingIsSaved) {
  for (Format f : kFormats) {
    SCOPED_TRACE(FormatName(f));
    PstBuilder b(OptionsFor(f));
    Folder fo;
    fo.name = "Mail";
    Message m;
    m.props.push_back(PropString(0x0037, "with one attachment"));
    Attachment a;
    a.props.push_back(PropInt32(0x3705, 1));
    a.props.push_back(PropString(0x3707, "a.txt"));
    a.props.push_back(PropBinary(0x3701, {'h', 'e', 'l', 'l', 'o'}));
    m.attachments.push_back(a);
    fo.messages.push_back(m);
    b.Root().subfolders.push_back(fo);
    char path[] = "/tmp/hostile-attach-XXXXXX";
    ASSERT_TRUE(mkdtemp(path));
    const std::string dir = path;
    const std::string pst = dir + "/m.pst";
    ASSERT_TRUE(b.WriteFile(pst));
    char nid[32];
    std::snprintf(nid, sizeof nid, "%x", b.Root().subfolders[0].messages[0].nid);
    struct Case {
      int number;
      int status;
    } cases[] = {{1, 0}, {2, 1}, {0, 1}, {-1, 1}};
    for (const Case& c : cases) {
      SCOPED_TRACE(c.number);
      const std::string out = dir + "/out" + std::to_string(c.number + 1);
      const RunResult r = RunProbe("attach '" + pst + "' " + nid + " " + std::to_string(c.number) + " '" + out + "'");
      EXPECT_EQ(WEXITSTATUS(r.status), c.status) << r.err;
      EXPECT_EQ(access(out.c_str(), F_OK) == 0, c.status == 0);
      if (c.status == 0) {
        EXPECT_EQ(r.out, out + "\n");
      } else {
        EXPECT_EQ(r.out, "");
        EXPECT_NE(r.err.find("not saved"), std::string::npos) << r.err;
      }
      unlink(out.c_str());
    }
    unlink(pst.c_str());
    rmdir(path);
  }
}

// Ten messages whose property context is an XBLOCK that names its one heap block
// thousands of times: the listing reads each distinct block once per read of a message
// and lists every message; loading one reads as few.
TEST(HostileFiles, MultiBlockHeapReadsEachDistinctBlockOnce) {
  constexpr unsigned kTimes = 8190;
  constexpr size_t kMessages = 10;
  for (Format f : kFormats) {
    SCOPED_TRACE(FormatName(f));
    PstBuilder b(OptionsFor(f));
    Folder fo;
    fo.name = "Heaps";
    for (size_t i = 0; i < kMessages; ++i) {
      Message m;
      m.props.push_back(PropString(0x0037, "message " + std::to_string(i)));
      m.props.push_back(PropString(0x0C1A, "Ann"));
      m.props.push_back(PropTime(0x0E06, 0x01D6FAF0B5B8A000ULL));
      m.props.push_back(PropString(0x1000, "body " + std::to_string(i)));
      m.pcTree.times = kTimes;
      fo.messages.push_back(m);
    }
    b.Root().subfolders.push_back(fo);
    BuiltStore s(b, f);
    ASSERT_TRUE(s.reader) << s.error;
    PstClass& r = *s.reader;
    const Folder& built = b.Root().subfolders[0];

    // The heap lists its block 8190 times and reads it once.
    BlockDescriptor* data = r.GetDataBlockByNid(built.messages[0].nid);
    ASSERT_TRUE(data);
    UINT64 size = 0;
    bool xblock = false;
    BYTE* x = r.ReadHeapBlock(*data, &size, &xblock);
    std::free(data);
    ASSERT_TRUE(x);
    EXPECT_TRUE(xblock);
    {
      heapwalk::MultiBlockSource source(r, r.NamedProps(), nullptr, ByteView(x, static_cast<size_t>(size)));
      EXPECT_EQ(source.BlockCount(), kTimes);
      uint16_t ib = 0, sig = 0;
      uint32_t root = 0;
      EXPECT_TRUE(source.Header(&ib, &sig, &root));
      ByteView v;
      EXPECT_TRUE(source.Resolve(root | (kTimes - 1) << 16, 0, &v));
      EXPECT_EQ(source.BlocksRead(), 1u);
    }
    std::free(x);

    // Listing: every message, each with a handful of block reads.
    UINT64 before = r.BlocksRead();
    const std::vector<probe::ListRow> rows = probe::ListFolder(r, r.FindNodeIndex(built.nid));
    const UINT64 listingReads = r.BlocksRead() - before;
    ASSERT_EQ(rows.size(), kMessages);
    std::set<std::string> subjects;
    for (const probe::ListRow& row : rows) {
      subjects.insert(row.subject);
      EXPECT_NE(row.sender.find("Ann"), std::string::npos);
      EXPECT_NE(row.date, "N/A");
    }
    for (size_t i = 0; i < kMessages; ++i) EXPECT_EQ(subjects.count("message " + std::to_string(i)), 1u) << i;
    EXPECT_LE(listingReads, kMessages * 8) << listingReads;

    before = r.BlocksRead();
    ItemPtr item(r.LoadItemWithEntryId(built.messages[3].nid), Release{&r});
    ASSERT_TRUE(item);
    ASSERT_TRUE(item->pMessage);
    EXPECT_GT(item->pMessage->cbBody, 0u);
    EXPECT_LE(r.BlocksRead() - before, 16u);
  }
}

namespace {
// A file in a directory of its own under /tmp, removed with it.
struct ScratchFile {
  explicit ScratchFile(const std::vector<uint8_t>& image) {
    if (!mkdtemp(dir)) return;
    path = std::string(dir) + "/copy.pst";
    written = pstbuild::WriteFile(path, image);
  }
  ~ScratchFile() {
    ::unlink(path.c_str());
    ::rmdir(dir);
  }
  char dir[32] = "/tmp/pst-file-XXXXXX";
  std::string path;
  bool written = false;
};

// The reader's own file read, as the scans and the block reads use it.
class ReaderReads : public PstClass {
 public:
  using PstClass::FileReads;
  using PstClass::ReadAt;
};
}  // namespace

// A read the system refuses for its offset or length says nothing of the file: it reads
// as zeros (the data it was for fails its check) and the file stays readable. A read
// error that says the file or its device went away, or bytes the file held when it was
// measured that no longer come, lose the file.
TEST(FileGoneBad, OnlyAFileOrDeviceGoneLosesTheFile) {
  const std::vector<uint8_t> image(64 * 1024, 0x5A);
  ScratchFile file(image);
  ASSERT_TRUE(file.written);
  const std::string& copy = file.path;
  BYTE buf[64];
  const struct {
    const char* what;
    UINT64 offset;
    UINT size;
  } kRefused[] = {{"an offset past what a file may hold", UINT64{1} << 63, sizeof buf},
                  {"an offset and length that overflow", static_cast<UINT64>(INT64_MAX) - 8, sizeof buf},
                  {"past the end of the file", image.size() + 4096, sizeof buf}};
  ReaderReads r;
  ASSERT_EQ(r.Open(CString(copy)), 1);
  PstClassInternals::FileSize(r) = image.size();
  for (const auto& c : kRefused) {
    SCOPED_TRACE(c.what);
    std::memset(buf, 0xFF, sizeof buf);
    UINT got = 1;
    EXPECT_NO_THROW(got = r.ReadAt(c.offset, buf, c.size));
    EXPECT_EQ(got, 0u);
    EXPECT_EQ(std::count(buf, buf + sizeof buf, 0), static_cast<std::ptrdiff_t>(sizeof buf));
    EXPECT_EQ(r.FileLost(), "");
    std::string why;
    EXPECT_TRUE(r.StillReadable(&why)) << why;
  }
  // A read that stops inside the file as it was measured: cut short since.
  EXPECT_EQ(r.ReadAt(image.size() - 16, buf, sizeof buf), 16u);
  EXPECT_EQ(r.FileLost(), "");
  ASSERT_EQ(::truncate(copy.c_str(), 1000), 0);
  EXPECT_EQ(r.ReadAt(900, buf, sizeof buf), 64u);
  EXPECT_EQ(r.ReadAt(990, buf, sizeof buf), 10u);
  EXPECT_EQ(r.FileLost(), "it is now 1000 bytes long, " + std::to_string(image.size()) + " bytes when it was opened");
  r.Close();

  // EBADF (a descriptor open for writing only): the file is lost, and the read raises.
  ASSERT_TRUE(pstbuild::WriteFile(copy, image));
  ASSERT_EQ(r.Open(CString(copy)), 1);
  PstClassInternals::FileSize(r) = image.size();
  const int bad = ::open("/dev/null", O_WRONLY);
  ASSERT_GE(bad, 0);
  PstClassInternals::PstFile(r).Attach(bad, CString(copy));
  EXPECT_THROW(r.ReadAt(0, buf, sizeof buf), CFileException);
  EXPECT_EQ(r.FileLost(), std::generic_category().message(EBADF));
  std::string why;
  EXPECT_FALSE(r.StillReadable(&why));
  EXPECT_EQ(why, std::generic_category().message(EBADF));
  r.Close();
}

// A scan reads through the reader's file read: a file cut short while it runs is noted
// as the reads of items note it, whichever thread read the window.
TEST(FileGoneBad, AScanMeetsAFileCutShortWhileItRuns) {
  const std::vector<uint8_t> image(256 * 1024, 0x5A);
  ScratchFile file(image);
  ASSERT_TRUE(file.written);
  ReaderReads r;
  ASSERT_EQ(r.Open(CString(file.path)), 1);
  PstClassInternals::FileSize(r) = image.size();
  const off_t cut = 100 * 1000;
  {
    // Small windows: the reading threads run at most a few windows ahead of the first.
    pstscan::FileWindows windows(r.FileReads(), 0, image.size(), 4096, 0);
    ASSERT_TRUE(windows.ok());
    ASSERT_TRUE(windows.Next());
    ASSERT_EQ(::truncate(file.path.c_str(), cut), 0);
    UINT64 end = 0;
    for (int n = 0; n < 1000 && windows.Next(); ++n) end = windows.Base() + windows.Size();
    EXPECT_LE(end, static_cast<UINT64>(cut));
  }  // its reading threads are done
  EXPECT_EQ(r.FileLost(), "it is now " + std::to_string(cut) + " bytes long, " + std::to_string(image.size()) +
                              " bytes when it was opened");
  r.Close();
}

// A file that another program cuts short, or whose reads start failing, after the scan:
// the reader says it can no longer be read and why, in words for the user.
TEST(FileGoneBad, StillReadableSaysWhatHappenedToTheFile) {
  const std::vector<uint8_t> image = ReadFile(testpaths::SharedPstDir() + "/pstsdk__sample1.pst");
  ASSERT_FALSE(image.empty());
  ScratchFile file(image);
  ASSERT_TRUE(file.written);
  const std::string& copy = file.path;
  std::string error;
  std::unique_ptr<PstClass> r = probe::OpenStandard(copy, &error);
  ASSERT_TRUE(r) << error;
  std::string why = "untouched";
  EXPECT_TRUE(r->StillReadable(&why));
  EXPECT_EQ(why, "untouched");

  const struct {
    const char* what;
    off_t length;
  } kCuts[] = {{"cut to half", static_cast<off_t>(image.size() / 2)},
               {"one byte short", static_cast<off_t>(image.size() - 1)},
               {"emptied", 0}};
  std::string line;
  EXPECT_TRUE(probe::FileCheckLine(*r, &line));
  EXPECT_EQ(line, "file: readable");
  for (const auto& c : kCuts) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(::truncate(copy.c_str(), c.length), 0);
    EXPECT_FALSE(r->StillReadable(&why));
    const std::string said = "it is now " + std::to_string(c.length) + " bytes long, " + std::to_string(image.size()) +
                             " bytes when it was opened";
    EXPECT_EQ(why, said);
    // pst-probe's last line says what the window's folder click says.
    EXPECT_FALSE(probe::FileCheckLine(*r, &line));
    EXPECT_EQ(line, "file: can no longer be read: " + said);
  }
  // Whole again, it reads.
  ASSERT_TRUE(pstbuild::WriteFile(copy, image));
  EXPECT_TRUE(r->StillReadable(&why));

  // Reads that fail (a drive that went away): the system's own words. A descriptor open
  // for writing only fails every read with EBADF.
  const int bad = ::open("/dev/null", O_WRONLY);
  ASSERT_GE(bad, 0);
  PstClassInternals::PstFile(*r).Attach(bad, CString(copy));
  EXPECT_FALSE(r->StillReadable(&why));
  EXPECT_EQ(why, std::generic_category().message(EBADF));
  r->Close();
  EXPECT_FALSE(r->StillReadable(&why));
  EXPECT_EQ(why, "the file is not open");
  r.reset();
}
