// A large folder's listing, whose summaries are read on copies of the reader: the rows the
// reader alone lists, in the same order and with the same marks, a Stop heard at once, and
// the reader alone when no copy opens.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/app_core.h"
#include "probe/probe_modes.h"
#include "probe_common.h"
#include "probe_tree.h"
#include "reader/item_summary.h"
#include "reader/pst_class.h"
#include "recovery/folder_tree.h"
#include "recovery/item_filter.h"
#include "recovery/row_marks.h"
#include "support/pst_builder.h"
#include "support/pst_damage.h"

namespace {

using namespace pstbuild;

// Large enough that the listing reads it on copies.
constexpr int kBigFolderNotes = 2600;

struct Row {
  int64_t record = -1;
  UINT64 nid = 0;
  std::string subject;
  std::string messageClass;
  bool operator==(const Row& o) const {
    return record == o.record && nid == o.nid && subject == o.subject && messageClass == o.messageClass;
  }
};

class ListingOnCopies : public ::testing::Test {
 protected:
  void SetUp() override {
    probe::InitEnvironment();
    PstBuilder b;
    b.Root().subfolders.push_back(NumberedNotes("Big", kBigFolderNotes));
    path = std::string(theApp.GetWorkFolderPath().ToUtf8()) + "big-folder.pst";
    ASSERT_TRUE(b.WriteFile(path));
    reader = Open();
    ASSERT_TRUE(reader);
    for (const FolderTreeLine& line : ShownFolderTree(*reader, RECOVERY_MODE_STANDARD, CString("store")))
      if (line.name == "Big") folder = line.record;
    ASSERT_GE(folder, 0);
  }
  void TearDown() override {
    reader.reset();
    ::unlink(path.c_str());
    probe::CleanupEnvironment();
  }

  std::unique_ptr<PstClass> Open() const {
    std::string error;
    std::unique_ptr<PstClass> r = probe::OpenStandard(path, &error);
    EXPECT_TRUE(r) << error;
    return r;
  }

  // The rows as the listing hands them on; the node list is read inside the call, as
  // pst-probe reads it.
  std::vector<Row> Listed(const std::function<bool(size_t listedSoFar)>& running = nullptr) {
    std::vector<Row> rows;
    std::function<bool()> asked;
    if (running) asked = [&] { return running(rows.size()); };
    ForEachListedChild(*reader, folder, asked, [&](int64_t record, const ItemSummary& s) {
      rows.push_back(Row{record, reader->Nodes()[static_cast<size_t>(record)].nid, s.m_strSubject.ToUtf8(),
                         s.m_strMessageClass.ToUtf8()});
    });
    return rows;
  }

  // The rows a reader of its own lists one by one, for comparison.
  std::vector<Row> OneByOne() const {
    std::unique_ptr<PstClass> own = Open();
    std::vector<Row> rows;
    if (!own) return rows;
    for (int64_t child = own->Nodes()[static_cast<size_t>(folder)].FirstChild(); child >= 0;
         child = own->Nodes()[static_cast<size_t>(child)].NextSibling()) {
      const UINT64 nid = own->Nodes()[static_cast<size_t>(child)].nid;
      const ItemSummary summary = *own->GetItemSummary(nid);
      if (IsListedNode(*own, nid, summary))
        rows.push_back(Row{child, nid, summary.m_strSubject.ToUtf8(), summary.m_strMessageClass.ToUtf8()});
    }
    return rows;
  }

  std::string path;
  std::unique_ptr<PstClass> reader;
  int64_t folder = -1;
};

TEST_F(ListingOnCopies, ListsTheRowsOneReaderListsInTheSameOrder) {
  const std::vector<Row> expected = OneByOne();
  ASSERT_EQ(expected.size(), static_cast<size_t>(kBigFolderNotes));
  const std::vector<Row> rows = Listed();
  EXPECT_TRUE(reader->Nodes().Frozen());  // the copies were opened
  ASSERT_EQ(rows.size(), expected.size());
  for (size_t i = 0; i < rows.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(rows[i], expected[i]);
  }
  // A second listing of the same folder gives the same rows.
  EXPECT_EQ(Listed(), rows);
}

TEST_F(ListingOnCopies, AStopEndsTheListingAtTheRowItCameBefore) {
  const std::vector<Row> expected = OneByOne();
  for (size_t stopAt : {size_t{0}, size_t{1}, size_t{100}, size_t{1500}}) {
    SCOPED_TRACE(stopAt);
    const std::vector<Row> rows = Listed([stopAt](size_t listed) { return listed < stopAt; });
    ASSERT_EQ(rows.size(), stopAt);
    for (size_t i = 0; i < rows.size(); ++i) EXPECT_EQ(rows[i], expected[i]);
  }
}

TEST_F(ListingOnCopies, WithoutCopiesTheReaderListsAlone) {
  const std::vector<Row> expected = OneByOne();
  // The reader keeps its open file; a copy cannot open the file any more.
  ASSERT_EQ(::unlink(path.c_str()), 0);
  EXPECT_EQ(Listed(), expected);
}

TEST_F(ListingOnCopies, AFileCutWhileCopiesReadIsLostToTheReader) {
  // Cut under the listing once its first row is handed on: the copies' later reads come
  // short, and the reader, which read nothing itself, must say the file was lost.
  bool cut = false;
  ForEachListedChild(*reader, folder, nullptr, [&](int64_t, const ItemSummary&) {
    if (!cut) cut = ::truncate(path.c_str(), 8192) == 0;
  });
  ASSERT_TRUE(cut);
  EXPECT_FALSE(reader->FileLost().empty());
}

// After Advanced mode's scan of a damaged copy, the rows listed on copies carry the marks
// the reader alone gives them row by row: what the scan found of each row is asked on the
// copy that summarised it, and handed on with the row.
TEST_F(ListingOnCopies, AfterTheScanTheCopiesMarkTheRowsTheReaderAloneMarks) {
  std::vector<uint8_t> image = pstbuild::ReadFile(path);
  ASSERT_FALSE(image.empty());
  pstbuild::NoiseEveryPage(image, 4096, 16, 51);
  const std::string damaged = path + ".noise.pst";
  ASSERT_TRUE(pstbuild::WriteFile(damaged, image));
  probe::RunOptions advanced;
  advanced.mode = RECOVERY_MODE_ADVANCED;
  auto run = [&]() -> std::unique_ptr<PstClass> {
    probe::Options opt;
    opt.file = damaged;
    opt.pstType = PST_TYPE_UNICODE;
    opt.encryption = ENCRYPTION_COMPRESSIBLE;
    std::unique_ptr<PstClass> r = probe::OpenReader(opt);
    std::string error;
    if (!r || !probe::RunRecovery(*r, advanced, &error)) return nullptr;
    return r;
  };
  std::unique_ptr<PstClass> onCopies = run();
  std::unique_ptr<PstClass> alone = run();
  ::unlink(damaged.c_str());
  ASSERT_TRUE(onCopies && alone);
  // The largest folder the scan shows, on both.
  int64_t big = -1;
  long long most = 0;
  for (const probe::TreeLine& line : probe::RecoveredTree(*onCopies, advanced, "store"))
    if (line.count > most) most = line.count, big = line.index;
  probe::RecoveredTree(*alone, advanced, "store");
  ASSERT_GE(most, kBigFolderNotes / 2);

  std::vector<std::pair<int64_t, bool>> viaCopies;
  ForEachListedChild(*onCopies, big, nullptr,
                     [&](int64_t record, const ItemSummary& s) { viaCopies.emplace_back(record, s.m_bDamaged); });
  EXPECT_TRUE(onCopies->Nodes().Frozen());  // the copies were opened
  std::vector<std::pair<int64_t, bool>> oneByOne;
  for (int64_t child = alone->Nodes()[static_cast<size_t>(big)].FirstChild(); child >= 0;
       child = alone->Nodes()[static_cast<size_t>(child)].NextSibling()) {
    const UINT64 nid = alone->Nodes()[static_cast<size_t>(child)].nid;
    const ItemSummary summary = *alone->GetItemSummary(nid);
    if (IsListedNode(*alone, nid, summary)) oneByOne.emplace_back(child, ListedRowDamaged(*alone, child, summary));
  }
  EXPECT_EQ(viaCopies, oneByOne);
  // Some rows marked, some not: the marks tell rows apart.
  const size_t marked = static_cast<size_t>(
      std::count_if(viaCopies.begin(), viaCopies.end(), [](const std::pair<int64_t, bool>& r) { return r.second; }));
  EXPECT_GT(marked, 0u);
  EXPECT_LT(marked, viaCopies.size());
}

}  // namespace
