// Crafted stores whose one item would cost minutes and gigabytes if every read were
// bounded only on its own: many data-tree bombs in one message, many in its attachments,
// a row index that names the same bytes for every leaf, tens of thousands of attachments,
// and a node index whose leaves claim the wrong level. Each item must load without the
// bomb, within a bound on block reads, and be counted incomplete; the probe, run under a
// memory and time limit, must say so in its exit code.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "export/message_writer.h"
#include "items/item_records.h"
#include "platform/file.h"
#include "platform/run_context.h"
#include "platform/sanitizers.h"
#include "probe/probe_common.h"
#include "probe/probe_tree.h"
#include "probe_run.h"
#include "reader/item_summary.h"
#include "recovery/save_folders.h"
#include "support/hostile_items.h"
#include "support/pst_damage.h"

using namespace pstbuild;

namespace {

const Format kFormats[] = {Format::Ansi, Format::Unicode, Format::Unicode4K};

const char* Name(Format f) { return f == Format::Ansi ? "ansi" : f == Format::Unicode ? "unicode" : "unicode 4k"; }

// An image in a temporary folder, loaded by a Standard run.
class ImageStore {
 public:
  // padTo: the file is made that long with zeros after the image (a sparse file).
  ImageStore(const std::vector<uint8_t>& image, Format f, uint64_t padTo = 0) {
    char dir[] = "/tmp/item-cost-XXXXXX";
    if (!mkdtemp(dir)) return;
    m_dir = dir;
    m_path = m_dir + "/m.pst";
    if (!WriteFile(m_path, image)) return;
    if (padTo > image.size() && truncate(m_path.c_str(), static_cast<off_t>(padTo)) != 0) return;
    probe::InitEnvironment();
    probe::Options opt;
    opt.file = m_path;
    opt.pstType = f == Format::Ansi ? PST_TYPE_ANSI : PST_TYPE_UNICODE;
    opt.encryption = f == Format::Unicode4K ? ENCRYPTION_DEFLECT : ENCRYPTION_COMPRESSIBLE;
    reader = probe::OpenReader(opt);
    if (reader && !probe::RunStandard(*reader, &error)) reader.reset();
  }
  ~ImageStore() {
    reader.reset();
    probe::CleanupEnvironment();
    std::error_code ignored;
    if (!m_dir.empty()) std::filesystem::remove_all(m_dir, ignored);
  }
  ImageStore(const ImageStore&) = delete;
  ImageStore& operator=(const ImageStore&) = delete;
  const std::string& path() const { return m_path; }
  const std::string& dir() const { return m_dir; }
  std::unique_ptr<PstClass> reader;
  std::string error;

 private:
  std::string m_dir, m_path;
};

struct Release {
  PstClass* r;
  void operator()(ItemRecord* i) const { r->FreeItem(i); }
};
using ItemPtr = std::unique_ptr<ItemRecord, Release>;

struct ProbeRun {
  int status = -1;  // exit status; 137 and 124 for a kill by the limits
  std::string out, err;
  std::string fileCheck;  // the last line of tree, list and items, taken out of out
};

// The probe with at most 1.5 GB and 100 seconds, as a bomb must never need. Under
// AddressSanitizer the address space cannot be capped (its shadow map reserves terabytes),
// so the sanitizer's own resident-memory limit stands in.
ProbeRun Probe(const std::string& args) {
  char errPath[] = "/tmp/item-cost-err-XXXXXX";
  close(mkstemp(errPath));
#ifdef PST_ADDRESS_SANITIZER
  const std::string limit = "ASAN_OPTIONS=\"${ASAN_OPTIONS:-}:hard_rss_limit_mb=1500\" ";
#else
  const std::string limit = "ulimit -v 1500000; ";
#endif
  const std::string cmd = limit + "timeout 100 " + std::string(PST_PROBE_PATH) + " " + args + " 2>" + errPath;
  ProbeRun r;
  testsupport::CommandRun run = testsupport::RunCommand(cmd);
  if (run.end.timedOut) ADD_FAILURE() << "pst-probe " << args << ": " << run.end.Describe();
  r.out = std::move(run.out);
  const int raw = run.end.timedOut ? -1 : run.end.status;
  r.status = raw >= 0 && WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  TakeFileCheck(&r.out, &r.fileCheck);
  std::ifstream e(errPath);
  std::stringstream ss;
  ss << e.rdbuf();
  r.err = ss.str();
  unlink(errPath);
  return r;
}

// Every folder of the Standard tree saved below dest (made here), as the main window's
// Save does with every folder checked; its log lines in *log.
savefolders::SaveResult SaveEveryFolder(PstClass& r, const std::string& dest, std::vector<std::string>* log) {
  savefolders::SaveResult none;
  if (mkdir(dest.c_str(), 0700) != 0) return none;
  const std::vector<probe::TreeLine> tree = probe::FolderTree(r, "store");
  std::vector<savefolders::CheckedFolder> folders;
  std::vector<savefolders::FolderStep> path;
  std::vector<int> keys(tree.size());
  for (size_t i = 0; i < tree.size(); ++i) {
    path.resize(static_cast<size_t>(tree[i].depth));
    path.push_back(savefolders::FolderStep{&keys[i], CString(tree[i].name)});
    savefolders::CheckedFolder folder;
    folder.path = path;
    folder.nodeIndex = tree[i].index;
    folders.push_back(folder);
  }
  // What the save logs, to *log.
  struct LogRun : RunContext {
    explicit LogRun(std::vector<std::string>* to) : lines(to) {}
    void Log(const char* line) override { lines->push_back(line); }
    std::vector<std::string>* lines;
  } run(log);
  savefolders::SaveOptions options;
  options.work = theApp.GetWorkFolderPath();
  return savefolders::SaveCheckedFolders(r, folders, CString(dest), options, run);
}

std::string Hex(uint32_t nid) {
  char b[16];
  std::snprintf(b, sizeof b, "%x", nid);
  return b;
}

}  // namespace

// A hundred-odd binary values that each name one leaf thousands of times: the item loads
// with its subject and body, each value stops where it names its leaf again (damaged
// data, noted where the item keeps the value: its HTML body), and the item is counted
// incomplete by the loader, the writer and the probe.
TEST(ItemCost, ValueBombsStopWhereTheyNameTheirLeafAgain) {
  for (Format f : kFormats) {
    SCOPED_TRACE(Name(f));
    uint32_t nid = 0;
    ImageStore s(hostile::ValueBombs(f, 24, 8190, &nid), f);
    ASSERT_TRUE(s.reader) << s.error;
    PstClass& r = *s.reader;
    const UINT64 before = r.BlocksRead();
    ItemPtr item(r.LoadItemWithEntryId(nid), Release{&r});
    ASSERT_TRUE(item);
    ASSERT_TRUE(item->pMessage);
    EXPECT_GT(item->pMessage->cbBody, 0u);
    EXPECT_FALSE(r.DamagedBlocks().empty());
    // Each value's root, its XBLOCK and its one leaf at most.
    EXPECT_LT(r.BlocksRead() - before, 24u * 3 + 40);
    ASSERT_TRUE(item->readBudget);
    EXPECT_LT(item->readBudget->left, PstClass::kItemReadBudget);

    const ProbeRun shown = Probe("item '" + s.path() + "' " + Hex(nid));
    EXPECT_EQ(shown.status, 1) << shown.err;
    EXPECT_NE(shown.out.find("subject: value bombs"), std::string::npos) << shown.out;
    EXPECT_NE(shown.out.find("damaged: "), std::string::npos) << shown.out;
    const std::string eml = s.dir() + "/o.eml";
    const ProbeRun written = Probe("eml '" + s.path() + "' " + Hex(nid) + " '" + eml + "'");
    EXPECT_EQ(written.status, 1) << written.err;
    EXPECT_EQ(written.out, eml + "\n");
    // The HTML body is a part of the message that could not be written whole.
    EXPECT_NE(written.err.find("could not be written whole"), std::string::npos) << written.err;
  }
}

// A hundred attachments whose data are bombs: the document holds none of them; each is
// read as it is written, stops where it names its leaf again, and is counted incomplete.
// The probe's eml and attach commands fail.
TEST(ItemCost, AttachmentBombsAreStreamedAndCountedIncomplete) {
  for (Format f : kFormats) {
    SCOPED_TRACE(Name(f));
    uint32_t nid = 0;
    ImageStore s(hostile::AttachmentBombs(f, 24, 8190, &nid), f);
    ASSERT_TRUE(s.reader) << s.error;
    PstClass& r = *s.reader;
    ItemPtr item(r.LoadItemWithEntryId(nid), Release{&r});
    ASSERT_TRUE(item);
    int attachments = 0;
    for (AttachmentRecord* a = item->pAttachments; a; a = a->pNext) ++attachments;
    EXPECT_EQ(attachments, 24);

    const UINT64 before = r.BlocksRead();
    eml::ComposedMessage doc = eml::ComposeMessage(r, *item, eml::kEmlForm, CString(s.dir() + "/"));
    // Nothing of the attachments is read while the document is made.
    EXPECT_EQ(r.BlocksRead(), before);
    CFile file;
    const std::string out = s.dir() + "/a.eml";
    ASSERT_TRUE(file.Open(CString(out), CFile::modeCreate | CFile::modeReadWrite));
    std::string buffer;
    doc.WriteTo(file, &buffer);
    file.Close();
    EXPECT_GT(doc.incompleteParts(), 0);
    EXPECT_EQ(eml::LastWriteStats().incompleteParts, doc.incompleteParts());
    EXPECT_FALSE(r.DamagedBlocks().empty());
    EXPECT_LT(r.BlocksRead() - before, 24u * 3 + 10);
    // The lent buffer is flushed, never grown to the document.
    EXPECT_LE(buffer.capacity(), 2 * eml::FileSink::kFlushAt + 3 * 8192);

    const ProbeRun written = Probe("eml '" + s.path() + "' " + Hex(nid) + " '" + s.dir() + "/p.eml'");
    EXPECT_EQ(written.status, 1) << written.err;
    const ProbeRun saved = Probe("attach '" + s.path() + "' " + Hex(nid) + " 24 '" + s.dir() + "/bomb'");
    EXPECT_EQ(saved.status, 1) << saved.err;
    EXPECT_NE(saved.err.find("not saved whole"), std::string::npos) << saved.err;
  }
}

// A recipient table whose two-level row index names the same leaf bytes through hundreds
// of HIDs, for 255 columns: the table is refused as damage, and the item loads without
// its recipients after a handful of block reads. It is counted incomplete: by the probe,
// the EML writer and Save.
TEST(ItemCost, RowIndexThatNamesTheSameBytesIsRefused) {
  for (Format f : kFormats) {
    SCOPED_TRACE(Name(f));
    uint32_t nid = 0;
    ImageStore s(hostile::OverlappingRowIndex(f, 300, &nid), f);
    ASSERT_TRUE(s.reader) << s.error;
    PstClass& r = *s.reader;
    const UINT64 before = r.BlocksRead();
    ItemPtr item(r.LoadItemWithEntryId(nid), Release{&r});
    ASSERT_TRUE(item);
    ASSERT_TRUE(item->pMessage);
    EXPECT_TRUE(item->recipients.empty());
    EXPECT_LT(r.BlocksRead() - before, 20u);
    EXPECT_TRUE(item->TablesCut());
    EXPECT_FALSE(item->ReadsCut());
    item.reset();
    const ProbeRun shown = Probe("item '" + s.path() + "' " + Hex(nid));
    EXPECT_EQ(shown.status, 1) << shown.err;
    EXPECT_NE(shown.out.find("subject: rows"), std::string::npos) << shown.out;
    EXPECT_NE(shown.out.find("incomplete: a table of the item was refused as damage"), std::string::npos) << shown.out;
    const ProbeRun written = Probe("eml '" + s.path() + "' " + Hex(nid) + " '" + s.dir() + "/o.eml'");
    EXPECT_EQ(written.status, 1) << written.err;
    EXPECT_NE(written.err.find("could not be written whole"), std::string::npos) << written.err;

    std::vector<std::string> log;
    const savefolders::SaveResult saved = SaveEveryFolder(r, s.dir() + "/dest", &log);
    EXPECT_EQ(saved.saved, 0);
    EXPECT_EQ(saved.incomplete, 1);
    EXPECT_EQ(saved.failed, 0);
    EXPECT_NE(std::find(log.begin(), log.end(),
                        "Item \"rows\" of Bomb folder saved incomplete: a body or attachment of it could not be "
                        "read."),
              log.end());
  }
}

// Thousands of one-byte attachments: each lookup of a subnode and each new part costs the
// same however many came before, so the whole message is written with every attachment.
TEST(ItemCost, ManyAttachmentsAreAllWritten) {
  constexpr unsigned kCount = 6000;
  for (Format f : kFormats) {
    SCOPED_TRACE(Name(f));
    uint32_t nid = 0;
    ImageStore s(hostile::ManyAttachments(f, kCount, &nid), f);
    ASSERT_TRUE(s.reader) << s.error;
    PstClass& r = *s.reader;
    const std::string eml = s.dir() + "/m.eml";
    const ProbeRun written = Probe("eml '" + s.path() + "' " + Hex(nid) + " '" + eml + "'");
    ASSERT_EQ(written.status, 0) << written.err;
    std::ifstream in(eml, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    const std::string text = ss.str();
    size_t parts = 0;
    for (size_t at = text.find("Content-Disposition: attachment"); at != std::string::npos;
         at = text.find("Content-Disposition: attachment", at + 1))
      ++parts;
    EXPECT_EQ(parts, kCount);
    ItemPtr item(r.LoadItemWithEntryId(nid), Release{&r});
    ASSERT_TRUE(item);
    EXPECT_FALSE(item->ReadsCut());
  }
}

// Node-index leaves that claim level 1, below a root or as the root itself (a root that
// is a leaf in ANSI and 4 KB files; a 512-byte Unicode page holds too few entries): Standard
// completes, says part of the index could not be read and points to Advanced, which
// recovers every message.
TEST(ItemCost, LeavesOfTheWrongLevelAreReportedAndAdvancedRecoversThem) {
  for (Format f : kFormats) {
    for (bool rootIsLeaf : {false, true}) {
      SCOPED_TRACE(std::string(Name(f)) + (rootIsLeaf ? ", the root" : ", below the root"));
      uint32_t nid = 0;
      ImageStore s(hostile::LevelOneLeaves(f, rootIsLeaf, &nid), f);
      ASSERT_FALSE(s.path().empty());
      // The tree it shows may lack items: no success.
      const ProbeRun standard = Probe("tree '" + s.path() + "'");
      EXPECT_EQ(standard.status, 1) << standard.err;
      EXPECT_NE(standard.err.find("part of its index could not be read"), std::string::npos) << standard.err;
      EXPECT_NE(standard.err.find("select Advanced recovery mode"), std::string::npos) << standard.err;
      const ProbeRun advanced = Probe("tree '" + s.path() + "' --mode advanced");
      EXPECT_EQ(advanced.status, 0) << advanced.err;
      EXPECT_NE(advanced.out.find("[6]"), std::string::npos) << advanced.out;
    }
  }
}

// A message written to a folder that does not exist is a failure, not a path.
TEST(ItemCost, EmlIntoAMissingFolderFails) {
  uint32_t nid = 0;
  ImageStore s(hostile::ManyAttachments(Format::Unicode, 2, &nid), Format::Unicode);
  ASSERT_FALSE(s.path().empty());
  const ProbeRun r = Probe("eml '" + s.path() + "' " + Hex(nid) + " '" + s.dir() + "/missing/folder/o.eml'");
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_NE(r.err.find("was not written"), std::string::npos) << r.err;
}

// A chain of folders ten thousand deep with one note at the bottom: the tree nests the
// first levels, lists the folders below them under the deepest one shown and says so, and
// the note is listed in its folder.
TEST(ItemCost, FoldersBelowTheDeepestLevelAreListedUnderIt) {
  for (Format f : kFormats) {
    SCOPED_TRACE(Name(f));
    uint32_t nid = 0;
    ImageStore s(hostile::DeepFolderChain(f, 10000, &nid), f);
    ASSERT_FALSE(s.path().empty());
    const ProbeRun tree = Probe("tree '" + s.path() + "'");
    ASSERT_EQ(tree.status, 0) << tree.err;
    EXPECT_NE(tree.err.find("Folder tree: 9744 folders nested deeper than 257 levels are listed under the deepest "
                            "folder shown above them."),
              std::string::npos)
        << tree.err;
    // The store, its top folder and every folder of the chain, none deeper than one
    // level below the deepest nested one.
    std::istringstream lines(tree.out);
    size_t count = 0, deepest = 0, flat = 0;
    std::string bottom;
    for (std::string line; std::getline(lines, line);) {
      ++count;
      const size_t depth = line.find_first_not_of(' ') / 2;
      deepest = std::max(deepest, depth);
      if (depth == 258) ++flat;
      if (line.find("Level 10000 [") != std::string::npos) bottom = line;
    }
    EXPECT_EQ(count, 10002u);
    EXPECT_EQ(deepest, 258u);
    EXPECT_EQ(flat, 9744u);
    EXPECT_EQ(bottom, std::string(2 * 258, ' ') + "Level 10000 [1]");
    const ProbeRun list = Probe("list '" + s.path() + "'");
    ASSERT_EQ(list.status, 0) << list.err;
    // The note's row, in its folder, which is listed under the deepest one shown.
    const size_t row = list.out.find("\tIPM.Note\t\tat the bottom\t");
    ASSERT_NE(row, std::string::npos);
    const size_t heading = list.out.rfind("\n# ", row);
    ASSERT_NE(heading, std::string::npos);
    const std::string path = list.out.substr(heading + 3, list.out.find('\n', heading + 1) - heading - 3);
    EXPECT_EQ(path.substr(path.size() - 22), "/Level 256/Level 10000") << path.substr(path.size() - 60);
    char upper[16];
    std::snprintf(upper, sizeof upper, "%X", nid);
    EXPECT_EQ(list.out.substr(list.out.rfind('\n', row) + 1, row - list.out.rfind('\n', row) - 1), upper);
    // Each folder is listed once, under a path of its own, and the file check comes last.
    std::istringstream listed(list.out);
    std::set<std::string> headings;
    size_t headingLines = 0;
    for (std::string line; std::getline(listed, line);)
      if (line.rfind("# ", 0) == 0) {
        ++headingLines;
        headings.insert(line);
      }
    EXPECT_EQ(headingLines, 10002u);
    EXPECT_EQ(headings.size(), headingLines);
    EXPECT_EQ(tree.fileCheck, "file: readable");
    EXPECT_EQ(list.fileCheck, "file: readable");
  }
}

// Save with every folder checked counts each crafted item as what it is: the bombs and the
// refused table saved incomplete, the many attachments whole; the node index whose leaves
// claim the wrong level lists no item for Standard to save, and the Save says so and
// points to Advanced rather than reporting a completed save of nothing.
TEST(ItemCost, SaveCountsEachCraftedItemAsWhatItIs) {
  using End = savefolders::SaveResult::End;
  const struct {
    const char* name;
    std::vector<uint8_t> (*build)(Format, uint32_t*);
    long long saved, incomplete;
    End end;
  } kCases[] = {
      {"value bombs", [](Format f, uint32_t* nid) { return hostile::ValueBombs(f, 24, 8190, nid); }, 0, 1,
       End::kCompleted},
      {"attachment bombs", [](Format f, uint32_t* nid) { return hostile::AttachmentBombs(f, 24, 8190, nid); }, 0, 1,
       End::kCompleted},
      {"overlapping rows", [](Format f, uint32_t* nid) { return hostile::OverlappingRowIndex(f, 300, nid); }, 0, 1,
       End::kCompleted},
      {"many attachments", [](Format f, uint32_t* nid) { return hostile::ManyAttachments(f, 2000, nid); }, 1, 0,
       End::kCompleted},
      {"level-one root", [](Format f, uint32_t* nid) { return hostile::LevelOneLeaves(f, true, nid); }, 0, 0,
       End::kNothingListed},
      {"level-one leaves", [](Format f, uint32_t* nid) { return hostile::LevelOneLeaves(f, false, nid); }, 0, 0,
       End::kNothingListed},
  };
  for (Format f : kFormats) {
    for (const auto& c : kCases) {
      SCOPED_TRACE(std::string(Name(f)) + ", " + c.name);
      ImageStore s(c.build(f, nullptr), f);
      ASSERT_TRUE(s.reader) << s.error;
      std::vector<std::string> log;
      const savefolders::SaveResult result = SaveEveryFolder(*s.reader, s.dir() + "/dest", &log);
      EXPECT_EQ(result.end, c.end);
      const std::string closing = savefolders::ClosingText(result).ToUtf8();
      EXPECT_EQ(closing.find("select Advanced recovery mode") != std::string::npos, c.end == End::kNothingListed)
          << closing;
      EXPECT_EQ(result.saved, c.saved);
      EXPECT_EQ(result.incomplete, c.incomplete);
      EXPECT_EQ(result.failed, 0);
    }
  }
}

namespace {

// The files of a directory that hold no byte, by name.
std::vector<std::string> FoundFiles(const std::string& dir, const std::string& test) {
  const testsupport::CommandRun run = testsupport::RunCommand("find '" + dir + "' " + test, std::chrono::seconds(60));
  EXPECT_TRUE(run.end.Exited(0)) << "find: " << run.end.Describe();
  std::vector<std::string> out;
  std::istringstream lines(run.out);
  for (std::string line; std::getline(lines, line);) out.push_back(line + "\n");
  return out;
}

std::vector<std::string> EmptyFiles(const std::string& dir) { return FoundFiles(dir, "-type f -empty"); }

// The temporary files the writers write a file under until it is whole: none may stay.
std::vector<std::string> TemporaryFiles(const std::string& dir) { return FoundFiles(dir, "-name '.pst-part-*'"); }

}  // namespace

// A data tree that claims 803 MB (an XXBLOCK over 12 XBLOCKs that each name one leaf 8,190
// times, every check value sound) as a body, an attachment and a contact's picture, in
// files of 256 MB and of 4 GB: the item costs what it costs in its own small file. It
// loads without the tree after a handful of block reads and is counted incomplete by the
// loader, by the probe's item, eml and attach commands and by Save; no command leaves an
// empty file behind.
TEST(ItemCost, TreeBombCostsTheSameInAFileOfAnySize) {
  const struct {
    const char* name;
    hostile::BombSite site;
  } kSites[] = {{"body", hostile::BombSite::kBody},
                {"attachment", hostile::BombSite::kAttachment},
                {"contact picture", hostile::BombSite::kContactPicture}};
  const uint64_t kPads[] = {uint64_t{256} << 20, uint64_t{4} << 30};
  for (const auto& c : kSites) {
    uint32_t nid = 0;
    const std::vector<uint8_t> image = hostile::TreeBomb(Format::Unicode, c.site, 12, 8190, &nid);
    for (uint64_t pad : kPads) {
      SCOPED_TRACE(std::string(c.name) + ", " + std::to_string(pad >> 20) + " MB");
      ImageStore s(image, Format::Unicode, pad);
      ASSERT_TRUE(s.reader) << s.error;
      PstClass& r = *s.reader;
      EXPECT_EQ(r.FileSize(), pad);
      const UINT64 before = r.BlocksRead();
      {
        ItemPtr item(r.LoadItemWithEntryId(nid), Release{&r});
        ASSERT_TRUE(item);
        if (c.site == hostile::BombSite::kBody) {
          EXPECT_TRUE(item->ReadsCut());
          EXPECT_TRUE(!item->pMessage || item->pMessage->cbBody == 0);
        } else {
          ASSERT_TRUE(item->pAttachments);
        }
        EXPECT_LT(r.BlocksRead() - before, 40u);
      }

      const ProbeRun shown = Probe("item '" + s.path() + "' " + Hex(nid));
      EXPECT_EQ(shown.status, 1) << shown.err;
      EXPECT_NE(shown.out.find("subject: tree bomb"), std::string::npos) << shown.out;
      const std::string eml = s.dir() + "/o.eml";
      const ProbeRun written = Probe("eml '" + s.path() + "' " + Hex(nid) + " '" + eml + "'");
      EXPECT_EQ(written.status, 1) << written.err;
      if (c.site != hostile::BombSite::kBody) {
        const ProbeRun saved = Probe("attach '" + s.path() + "' " + Hex(nid) + " 1 '" + s.dir() + "/bomb'");
        EXPECT_EQ(saved.status, 1) << saved.err;
        EXPECT_NE(saved.err.find("not saved whole"), std::string::npos) << saved.err;
        // The data the tree gave before it was cut are no attachment: no part of it stays.
        struct stat st {};
        EXPECT_NE(stat((s.dir() + "/bomb").c_str(), &st), 0) << "a cut attachment left " << st.st_size << " bytes";
      }
      if (c.site == hostile::BombSite::kContactPicture) {
        const ProbeRun card = Probe("vcf '" + s.path() + "' " + Hex(nid) + " '" + s.dir() + "/c.vcf'");
        EXPECT_EQ(card.status, 1) << card.err;
      }
      std::vector<std::string> log;
      const savefolders::SaveResult result = SaveEveryFolder(r, s.dir() + "/dest", &log);
      EXPECT_EQ(result.saved, 0);
      EXPECT_EQ(result.incomplete, 1);
      EXPECT_EQ(result.failed, 0);
      EXPECT_EQ(EmptyFiles(s.dir()), std::vector<std::string>());
      EXPECT_EQ(TemporaryFiles(s.dir()), std::vector<std::string>());
    }
  }
}

// The same tree claiming more than any file can hold, so that no claim bounds it: the read
// stops where the tree names its leaf again, in a file of 256 MB as in one of 4 GB, and
// the item is damaged.
TEST(ItemCost, TreeThatClaimsNoSoundSizeStopsWhereItNamesALeafAgain) {
  uint32_t nid = 0;
  const std::vector<uint8_t> image =
      hostile::TreeBomb(Format::Unicode, hostile::BombSite::kAttachment, 12, 8190, &nid, 0xFFFFFFFF);
  for (uint64_t pad : {uint64_t{256} << 20, uint64_t{4} << 30}) {
    SCOPED_TRACE(pad);
    ImageStore s(image, Format::Unicode, pad);
    ASSERT_TRUE(s.reader) << s.error;
    PstClass& r = *s.reader;
    ItemPtr item(r.LoadItemWithEntryId(nid), Release{&r});
    ASSERT_TRUE(item && item->pAttachments);
    UINT64 streamed = 0, taken = 0;
    ItemReadScope scope(r, item->readBudget.get());
    const int result = r.StreamAttachmentData(
        item->pAttachments,
        [&streamed](const BYTE*, UINT64 n) {
          streamed += n;
          return true;
        },
        &taken);
    EXPECT_EQ(result, 0);
    EXPECT_FALSE(r.DamagedBlocks().empty());
    EXPECT_EQ(taken, streamed);
    EXPECT_EQ(streamed, 8176u);
  }
}

// A chain of embedded messages deeper than the loader goes: every command that reads the
// item stops at the bound and fails, as the Save counts the item incomplete.
TEST(ItemCost, EmbeddedChainPastTheBoundFailsEveryCommand) {
  uint32_t nid = 0;
  ImageStore s(hostile::EmbeddedChain(Format::Unicode, 40, &nid), Format::Unicode);
  ASSERT_TRUE(s.reader) << s.error;
  const ProbeRun shown = Probe("item '" + s.path() + "' " + Hex(nid));
  EXPECT_EQ(shown.status, 1) << shown.err;
  EXPECT_NE(shown.out.find("subject: level 16"), std::string::npos) << shown.out;
  EXPECT_EQ(shown.out.find("subject: level 18"), std::string::npos) << shown.out;
  const ProbeRun saved = Probe("attach '" + s.path() + "' " + Hex(nid) + " 1 '" + s.dir() + "/inner'");
  EXPECT_EQ(saved.status, 1) << saved.err;
  const ProbeRun written = Probe("eml '" + s.path() + "' " + Hex(nid) + " '" + s.dir() + "/o.eml'");
  EXPECT_EQ(written.status, 1) << written.err;
  std::vector<std::string> log;
  const savefolders::SaveResult result = SaveEveryFolder(*s.reader, s.dir() + "/dest", &log);
  EXPECT_EQ(result.saved, 0);
  EXPECT_EQ(result.incomplete, 1);
}

// Sound data trees never name a block twice: one that does is damaged data, refused where
// it names a leaf again (in one value) and where the item has named a block more than a
// few times (across its values). The block is noted, the item loads after a handful of
// reads and every command counts it incomplete, in a file of 256 MB as in its own, with
// no empty file left behind.
TEST(ItemCost, TreesThatNameABlockAgainAreDamage) {
  const struct {
    const char* name;
    std::vector<uint8_t> (*build)(Format, uint32_t*);
    long long rows;
  } kCases[] = {
      // A body under the item's budget, 32 XBLOCKs that each name one leaf 1,021 times.
      {"body", [](Format f, uint32_t* nid) { return hostile::TreeBomb(f, hostile::BombSite::kBody, 32, 1021, nid); },
       1},
      {"attachment rows", [](Format f, uint32_t* nid) { return hostile::AttachmentTreeRows(f, 3, 32, 1021, nid); }, 3},
      {"value bombs", [](Format f, uint32_t* nid) { return hostile::ValueBombs(f, 24, 8190, nid); }, 1},
  };
  for (Format f : {Format::Unicode, Format::Unicode4K}) {
    for (const auto& c : kCases) {
      SCOPED_TRACE(std::string(Name(f)) + ", " + c.name);
      uint32_t nid = 0;
      ImageStore s(c.build(f, &nid), f, uint64_t{256} << 20);
      ASSERT_TRUE(s.reader) << s.error;
      PstClass& r = *s.reader;
      const UINT64 before = r.BlocksRead();
      {
        ItemPtr item(r.LoadItemWithEntryId(nid), Release{&r});
        ASSERT_TRUE(item);
        if (item->pMessage) {
          EXPECT_LT(item->pMessage->cbBody, 1u << 20);
        }
        if (item->pAttachments) {
          ItemReadScope scope(r, item->readBudget.get());
          UINT64 streamed = 0, taken = 0;
          r.StreamAttachmentData(
              item->pAttachments,
              [&streamed](const BYTE*, UINT64 n) {
                streamed += n;
                return true;
              },
              &taken);
          EXPECT_LE(streamed, 8192u);
        }
        EXPECT_FALSE(r.DamagedBlocks().empty());
        EXPECT_LT(r.BlocksRead() - before, 150u);
      }
      const ProbeRun shown = Probe("item '" + s.path() + "' " + Hex(nid));
      EXPECT_EQ(shown.status, 1) << shown.err;
      EXPECT_NE(shown.out.find("damaged:"), std::string::npos) << shown.out;
      const std::string eml = s.dir() + "/o.eml";
      const ProbeRun written = Probe("eml '" + s.path() + "' " + Hex(nid) + " '" + eml + "'");
      EXPECT_EQ(written.status, 1) << written.err;
      struct stat st {};
      if (stat(eml.c_str(), &st) == 0) {
        EXPECT_LT(st.st_size, 1 << 20);
      }
      std::vector<std::string> log;
      const savefolders::SaveResult result = SaveEveryFolder(r, s.dir() + "/dest", &log);
      EXPECT_EQ(result.saved, 0);
      EXPECT_EQ(result.incomplete, c.rows);
      EXPECT_EQ(result.failed, 0);
      EXPECT_EQ(EmptyFiles(s.dir()), std::vector<std::string>());
    }
  }
}

// Across an item a block may be named again (the item is read again while it is written
// or previewed), a few times: past that it is damaged data. Outside an item nothing counts.
TEST(ItemCost, ABlockNamedMoreThanAFewTimesInOneItemIsDamage) {
  uint32_t nid = 0;
  ImageStore s(hostile::ValueBombs(Format::Unicode, 1, 1, &nid), Format::Unicode);
  ASSERT_TRUE(s.reader) << s.error;
  PstClass& r = *s.reader;
  r.ClearDamagedBlocks();
  for (int i = 0; i < 3 * PstClass::kMaxBlockUsesPerItem; ++i) EXPECT_TRUE(r.NameItemBlock(0x40));
  const std::shared_ptr<ItemReadBudget> budget = r.NewItemReadBudget();
  ItemReadScope scope(r, budget.get());
  for (int i = 0; i < PstClass::kMaxBlockUsesPerItem; ++i) EXPECT_TRUE(r.NameItemBlock(0x40)) << i;
  EXPECT_TRUE(r.DamagedBlocks().empty());
  EXPECT_FALSE(r.NameItemBlock(0x40));
  EXPECT_FALSE(r.NameItemBlock(0x41));  // the same block: bit 0 is no part of its key
  EXPECT_TRUE(r.NameItemBlock(0x44));
  EXPECT_FALSE(r.DamagedBlocks().empty());
}

// What a row shows needs kilobytes: a summary value kept in a subnode is read no further
// than the summary's own bound, whatever its tree claims, in a file of 256 MB as in its
// own. A sound value cut there ends in an ellipsis and the summary says it was cut; a
// tree that names a leaf again marks the row damaged.
TEST(ItemCost, SummaryValuesHaveABoundOfTheirOwn) {
  const struct {
    const char* name;
    unsigned times;
    size_t bytes;
    bool cut, damaged;
    size_t length;  // of the subject in characters; 0: at most one leaf's
  } kCases[] = {
      {"a leaf named again", 1021, 0, false, true, 0},
      {"a long sound subject", 0, 100000, true, false, 32768 + 1},
      {"a subject a row shows", 0, 9000, false, false, 9000},
  };
  for (Format f : kFormats) {
    for (const auto& c : kCases) {
      SCOPED_TRACE(std::string(Name(f)) + ", " + c.name);
      uint32_t nid = 0;
      ImageStore s(hostile::SubjectTrees(f, 2, 32, c.times, &nid, c.bytes), f, uint64_t{256} << 20);
      ASSERT_TRUE(s.reader) << s.error;
      PstClass& r = *s.reader;
      const UINT64 before = r.BlocksRead();
      const ItemSummary* summary = r.GetItemSummary(nid);
      ASSERT_TRUE(summary);
      EXPECT_LT(r.BlocksRead() - before, 20u);
      EXPECT_EQ(summary->m_bValueCut, c.cut);
      EXPECT_EQ(summary->m_bDamaged, c.damaged);
      const std::u16string& subject = summary->m_strSubject.str();
      if (c.length) {
        EXPECT_EQ(subject.size(), c.length);
        EXPECT_EQ(subject.back() == u'\u2026', c.cut);
      } else {
        EXPECT_LE(subject.size(), 8192u);
      }
      EXPECT_EQ(summary->m_strMessageClass, CString("IPM.Note"));
    }
  }
}
