// A PST file that stops reading as it was scanned while its recovery is shown: cut short
// by another program, or on a drive that went away (every read fails). The reader keeps
// what its reads met, the Save reports a failure, and nothing read past the cut is saved.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <regex>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "tests/support/pst_class_internals.h"
#include "export/writer_fixture.h"
#include "items/item_records.h"
#include "probe/probe_common.h"
#include "probe/probe_tree.h"
#include "reader/built_store.h"
#include "reader/format.h"
#include "reader/pst_class.h"
#include "recovery/save_folders.h"
#include "support/pst_builder.h"
#include "support/pst_damage.h"
#include "tests/support/saved_files.h"

using savefolders::CheckedFolder;
using savefolders::FolderStep;
using savefolders::SaveResult;
using namespace pstbuild;

namespace {

constexpr int kMessages = 60;

// A body of its own for each message, of words that do not compress, long enough that
// the file is several times the reader's read window.
std::string BodyOf(int n) {
  std::string body = "Body of message " + std::to_string(n) + ":";
  uint32_t seed = 2654435761u * static_cast<uint32_t>(n);
  while (body.size() < 10000) {
    body += ' ';
    seed = seed * 1664525u + 1013904223u;
    for (int k = 3 + static_cast<int>(seed >> 29); k > 0; --k) {
      seed = seed * 1664525u + 1013904223u;
      body += static_cast<char>('a' + (seed >> 24) % 26);
    }
  }
  return body;
}

std::vector<uint8_t> BuildStore(Format f) {
  PstBuilder b(OptionsFor(f));
  Folder inbox;
  inbox.name = "Inbox";
  for (int i = 1; i <= kMessages; ++i) {
    Message m;
    m.props = {PropString(0x001A, "IPM.Note"), PropString(0x0037, "Message " + std::to_string(i)),
               PropString(0x0042, "Sender"), PropString(0x1000, BodyOf(i))};
    inbox.messages.push_back(m);
  }
  b.Root().subfolders.push_back(inbox);
  return b.Build();
}

// An EML with its MIME boundaries, made anew for each file, replaced by one text.
std::string WithoutBoundaries(const std::string& eml) {
  static const std::regex kBoundary("__=_Part_Boundary_[0-9_.]+");
  return std::regex_replace(eml, kBoundary, "BOUNDARY");
}

class Recorder : public RunContext {
 public:
  void Log(const char* line) override { log.push_back(line); }
  void Progress(INT64 pos) override {
    if (onProgress) onProgress(pos);
  }
  std::vector<std::string> log;
  std::function<void(INT64)> onProgress;
};

struct Release {
  PstClass* r;
  void operator()(ItemRecord* i) const { r->FreeItem(i); }
};

class FileGoneBad : public ::testing::TestWithParam<Format> {
 protected:
  void SetUp() override {
    image = BuildStore(GetParam());
    path = tmp / "store.pst";
    ASSERT_TRUE(WriteFile(path, image));
    ASSERT_EQ(mkdir((tmp / "dest").c_str(), 0700), 0);
    probe::InitEnvironment();
    probe::Options opt;
    opt.file = path;
    opt.pstType = GetParam() == Format::Ansi ? PST_TYPE_ANSI : PST_TYPE_UNICODE;
    opt.encryption = GetParam() == Format::Unicode4K ? ENCRYPTION_DEFLECT : ENCRYPTION_COMPRESSIBLE;
    reader = probe::OpenReader(opt);
    ASSERT_TRUE(reader);
    std::string error;
    ASSERT_TRUE(probe::RunStandard(*reader, &error)) << error;
    for (const probe::TreeLine& line : probe::FolderTree(*reader, "store")) {
      CheckedFolder folder;
      folder.path.push_back(FolderStep{reinterpret_cast<const void*>(folders.size() + 1), CString(line.name)});
      folder.nodeIndex = line.index;
      if (line.name == "Inbox") inbox = line.index;
      folders.push_back(folder);
    }
    ASSERT_GE(inbox, 0);
    options.work = theApp.GetWorkFolderPath();
    // What a save of the whole file gives, to compare the saves below with.
    ASSERT_EQ(mkdir((tmp / "whole").c_str(), 0700), 0);
    options.threads = 1;
    const SaveResult whole = savefolders::SaveCheckedFolders(*reader, folders, CString(tmp / "whole"), options, run);
    ASSERT_EQ(whole.end, SaveResult::kCompleted);
    ASSERT_EQ(whole.saved, kMessages);
  }
  void TearDown() override {
    reader.reset();
    probe::CleanupEnvironment();
  }

  // The message nodes of the Inbox, in list order.
  std::vector<UINT64> Messages() const {
    std::vector<UINT64> nids;
    const std::vector<NodeRecord>& nodes = reader->Nodes();
    for (int64_t c = nodes[static_cast<size_t>(inbox)].FirstChild(); c >= 0 && nids.size() < 1000;
         c = nodes[static_cast<size_t>(c)].NextSibling())
      if (PstClass::GetNidType(nodes[static_cast<size_t>(c)].nid) == kNidTypeMessage)
        nids.push_back(nodes[static_cast<size_t>(c)].nid);
    return nids;
  }
  std::string Shorter(size_t now) const {
    return "it is now " + std::to_string(now) + " bytes long, " + std::to_string(image.size()) +
           " bytes when it was opened";
  }
  SaveResult Save(int threads) {
    options.threads = threads;
    PstClass* r = reader.get();
    options.openReader = [r] { return r->OpenCopy(); };
    return savefolders::SaveCheckedFolders(*reader, folders, CString(tmp / "dest"), options, run);
  }
  // Every file saved is as a save of the whole file made it: nothing read past the cut
  // (zeros) was saved. saved: the files expected.
  void ExpectSavedFilesWhole(const std::string& dest, INT64 saved) {
    INT64 files = 0;
    for (const std::string& e : savedfiles::Entries(dest)) {
      if (e.back() == '/') continue;
      ++files;
      EXPECT_EQ(WithoutBoundaries(savedfiles::ReadAll(dest + "/" + e)),
                WithoutBoundaries(savedfiles::ReadAll(tmp / ("whole/" + e))))
          << e;
    }
    EXPECT_EQ(files, saved);
  }

  wtest::TempDir tmp;
  std::vector<uint8_t> image;
  std::string path;
  std::unique_ptr<PstClass> reader;
  std::vector<CheckedFolder> folders;
  int64_t inbox = -1;
  savefolders::SaveOptions options;
  Recorder run;
};

}  // namespace

// Listed whole, then cut short: the load of an item past the cut is no item, the reader
// says why, and the Save fails at once with that reason, saving nothing.
TEST_P(FileGoneBad, AnItemReadPastTheCutIsNoItemAndTheSaveFails) {
  const std::vector<UINT64> nids = Messages();
  ASSERT_EQ(nids.size(), static_cast<size_t>(kMessages));
  for (UINT64 nid : nids) reader->GetItemSummary(nid);
  EXPECT_EQ(reader->FileLost(), "");
  std::string why;
  ASSERT_TRUE(reader->StillReadable(&why)) << why;

  const size_t cut = image.size() / 4;
  ASSERT_EQ(::truncate(path.c_str(), static_cast<off_t>(cut)), 0);
  // Three quarters of the messages lie past the cut: the reader hears of it at the
  // first of them it reads.
  size_t loaded = 0;
  for (size_t i = 0; i < nids.size() && reader->FileLost().empty(); ++i, ++loaded)
    std::unique_ptr<ItemRecord, Release>(reader->LoadItemWithEntryId(nids[i]), Release{reader.get()});
  EXPECT_LT(loaded, nids.size() / 2);
  EXPECT_EQ(reader->FileLost(), Shorter(cut));
  EXPECT_FALSE(reader->StillReadable(&why));
  EXPECT_EQ(why, Shorter(cut));
  // Kept while the file stays open, whole again or not: what those reads gave was zeros.
  ASSERT_TRUE(WriteFile(path, image));
  EXPECT_FALSE(reader->StillReadable(&why));
  ASSERT_EQ(::truncate(path.c_str(), static_cast<off_t>(cut)), 0);

  const SaveResult result = Save(1);
  EXPECT_EQ(result.end, SaveResult::kFileLost);
  EXPECT_EQ(result.fileLost, Shorter(cut));
  EXPECT_EQ(result.saved + result.incomplete + result.failed, 0);
  EXPECT_EQ(savefolders::ClosingText(result),
            CString("Saving process failed for selected folders, the PST file can no longer be read: " + Shorter(cut) +
                    ". Items saved: 0, items saved incomplete: 0, items failed: 0."));
  ExpectSavedFilesWhole(tmp / "dest", 0);
}

// Cut short, or every read failing, while the Save runs: after the third item on one
// thread, as the threads open their readers on four. The Save ends as a failure with the
// reason; what it saved is whole, nothing is counted saved incomplete, and nothing read
// after the cut is saved.
TEST_P(FileGoneBad, ASaveThatMeetsTheFileGoneBadFails) {
  const struct {
    const char* what;
    bool cut;  // else every read fails (a drive that went away)
    int threads;
  } kCases[] = {{"cut, one thread", true, 1},
                {"cut, four threads", true, 4},
                {"reads fail, one thread", false, 1},
                {"reads fail, four threads", false, 4}};
  const size_t cut = 4096;
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(WriteFile(path, image));
    reader->Close();
    ASSERT_EQ(reader->Open(CString(path)), 1);  // a reader of the whole file again
    // A descriptor open for writing only fails every read with EBADF.
    auto fail = [&](PstClass& r) {
      const int bad = ::open("/dev/null", O_WRONLY);
      ASSERT_GE(bad, 0);
      PstClassInternals::PstFile(r).Attach(bad, CString(path));
    };
    bool done = false;
    auto goBad = [&] {
      if (std::exchange(done, true)) return;
      if (c.cut)
        ASSERT_EQ(::truncate(path.c_str(), static_cast<off_t>(cut)), 0);
      else
        fail(*reader);
    };
    run.onProgress = [&](INT64 pos) {
      if (c.threads == 1 && pos == 3) goBad();
    };
    PstClass* r = reader.get();
    options.threads = c.threads;
    options.openReader = [&, r] {
      goBad();
      std::unique_ptr<PstClass> copy = r->OpenCopy();
      if (copy && !c.cut) fail(*copy);
      return copy;
    };
    const std::string dest = tmp / (std::string("dest-") + std::to_string(&c - kCases));
    ASSERT_EQ(mkdir(dest.c_str(), 0700), 0);
    run.log.clear();
    const SaveResult result = savefolders::SaveCheckedFolders(*reader, folders, CString(dest), options, run);
    run.onProgress = nullptr;
    EXPECT_TRUE(done);
    const std::string why = c.cut ? Shorter(cut) : std::generic_category().message(EBADF);
    EXPECT_EQ(result.end, SaveResult::kFileLost);
    EXPECT_EQ(result.fileLost, why);
    if (c.threads == 1) {
      EXPECT_GE(result.saved, 3);
    }
    EXPECT_LT(result.saved, kMessages);
    EXPECT_EQ(result.incomplete, 0);
    const std::string closing = savefolders::ClosingText(result).ToUtf8();
    EXPECT_EQ(closing.rfind("Saving process failed for selected folders, the PST file can no longer be read: " + why +
                                ". Items saved: " + std::to_string(result.saved) + ", items saved incomplete: 0,",
                            0),
              0u)
        << closing;
    for (const std::string& line : run.log) EXPECT_EQ(line.find("saved incomplete"), std::string::npos) << line;
    ExpectSavedFilesWhole(dest, result.saved);
  }
}

INSTANTIATE_TEST_SUITE_P(Formats, FileGoneBad, ::testing::Values(Format::Ansi, Format::Unicode, Format::Unicode4K),
                         [](const ::testing::TestParamInfo<Format>& info) {
                           return std::string(info.param == Format::Ansi      ? "Ansi"
                                              : info.param == Format::Unicode ? "Unicode"
                                                                              : "Unicode4K");
                         });
