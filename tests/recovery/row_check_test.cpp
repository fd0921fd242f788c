// The check of a Standard listing's rows, run after the listing on a copy of the reader:
// once it has run, a folder's rows are marked exactly where the probe's item command
// exits 1 (the item does not come back whole), the marks stay when the folder is listed
// again, and the check stops when told to.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <set>
#include <string>
#include <vector>

#include "probe/probe_common.h"
#include "probe/probe_item.h"
#include "probe/probe_list.h"
#include "probe/probe_tree.h"
#include "reader/pst_class.h"
#include "recovery/row_check.h"
#include "support/pst_damage.h"
#include "support/test_paths.h"

namespace {

const char* const kSamples[] = {
    "pst-extractor__enron.pst",
    "aspose-java__Outlook.pst",
    "pst2john__97_outlook_qwerty12345.pst",
};

struct Damage {
  const char* name;
  void (*make)(std::vector<uint8_t>& image);
};
const Damage kDamages[] = {
    // Data blocks with a bit flipped; the B-trees whole, so the listing shows every row.
    {"data_bit_flips", [](std::vector<uint8_t>& img) { pstbuild::FlipBitsOutsidePages(img, 16 * 1024, 51); }},
    // Runs of unreadable sectors read back as zeros, B-tree pages among them.
    {"bad_sector_runs", [](std::vector<uint8_t>& img) { pstbuild::ZeroSectorRuns(img, 4, 256 * 1024, 51, true); }},
};

// Every folder's listed rows of a Standard run, in tree order.
struct Listed {
  std::vector<RowToCheck> rows;
  std::set<UINT64> marked;
};

Listed ListAll(PstClass& reader) {
  Listed listed;
  for (const probe::TreeLine& line : probe::FolderTree(reader, "store"))
    for (const probe::ListRow& row : probe::ListFolder(reader, line.index)) {
      listed.rows.push_back(RowToCheck{static_cast<int>(listed.rows.size()), row.nid});
      if (row.damaged) listed.marked.insert(row.nid);
    }
  return listed;
}

std::string Decimal(const std::set<UINT64>& nids) {
  std::string out;
  for (const UINT64 nid : nids) out += " " + std::to_string(nid);
  return out;
}

class RowCheck : public ::testing::TestWithParam<std::tuple<size_t, size_t>> {
 protected:
  void SetUp() override {
    probe::InitEnvironment();
    char tmpl[] = "/tmp/row-check-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir = tmpl;
  }
  void TearDown() override {
    ::unlink(copy.c_str());
    ::rmdir(dir.c_str());
    probe::CleanupEnvironment();
  }
  // A Standard run of the damaged copy; null when it cannot be made or run.
  std::unique_ptr<PstClass> RunCopy(const char* sample, const Damage& damage) {
    std::vector<uint8_t> image = pstbuild::ReadFile(testpaths::SharedPstDir() + "/" + sample);
    if (image.empty()) return nullptr;
    damage.make(image);
    copy = dir + "/copy.pst";
    if (!pstbuild::WriteFile(copy, image)) return nullptr;
    std::string error;
    return probe::OpenStandard(copy, &error);
  }
  std::string dir;
  std::string copy;
};

TEST_P(RowCheck, MarksExactlyTheRowsWhoseItemIsNotWholeAndTheMarksStay) {
  std::unique_ptr<PstClass> reader = RunCopy(kSamples[std::get<0>(GetParam())], kDamages[std::get<1>(GetParam())]);
  ASSERT_TRUE(reader);
  const Listed listed = ListAll(*reader);
  ASSERT_FALSE(listed.rows.empty());
  std::set<UINT64> notWhole;
  for (const RowToCheck& row : listed.rows) {
    std::string out, error;
    bool incomplete = false;
    if (!probe::DescribeItem(*reader, row.nid, &out, &error, &incomplete) || incomplete) notWhole.insert(row.nid);
  }

  // The check reads on a copy of its own, as the window's does.
  std::unique_ptr<PstClass> checker = reader->OpenCopy();
  ASSERT_TRUE(checker);
  std::atomic<bool> stopped{false};
  std::set<UINT64> found;
  CheckListedRows(*checker, listed.rows, stopped, [&](const RowToCheck& row) {
    EXPECT_EQ(listed.rows[static_cast<size_t>(row.rowId)].nid, row.nid);
    EXPECT_TRUE(found.insert(row.nid).second) << "a row handed on twice";
  });
  // Only rows the listing had not marked are handed on.
  for (const UINT64 nid : found) EXPECT_FALSE(listed.marked.count(nid)) << nid;

  // Listed again: the listing's marks and the check's, together the rows that are not whole.
  const Listed again = ListAll(*reader);
  std::set<UINT64> marksOnly, notWholeOnly;
  for (const UINT64 nid : again.marked)
    if (!notWhole.count(nid)) marksOnly.insert(nid);
  for (const UINT64 nid : notWhole)
    if (!again.marked.count(nid)) notWholeOnly.insert(nid);
  EXPECT_EQ(Decimal(marksOnly) + " |" + Decimal(notWholeOnly), " |")
      << listed.rows.size() << " rows listed, " << listed.marked.size() << " marked by the listing, " << found.size()
      << " by the check: marked but whole | not whole but unmarked";
  EXPECT_FALSE(notWhole.empty()) << "the damage reached no listed item";
}

std::string CaseName(const ::testing::TestParamInfo<std::tuple<size_t, size_t>>& info) {
  std::string name = kDamages[std::get<1>(info.param)].name + std::string("_");
  for (const char* p = kSamples[std::get<0>(info.param)]; *p && *p != '.'; ++p)
    name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
  return name;
}
INSTANTIATE_TEST_SUITE_P(Copies, RowCheck,
                         ::testing::Combine(::testing::Range<size_t>(0, std::size(kSamples)),
                                            ::testing::Range<size_t>(0, std::size(kDamages))),
                         CaseName);

// Stopped before it starts, the check reads and marks nothing; stopped from the first row
// it hands on, it hands on no other.
TEST(RowCheckStop, AStoppedCheckMarksNoMoreRows) {
  probe::InitEnvironment();
  char tmpl[] = "/tmp/row-check-XXXXXX";
  ASSERT_NE(::mkdtemp(tmpl), nullptr);
  const std::string path = std::string(tmpl) + "/copy.pst";
  std::vector<uint8_t> image = pstbuild::ReadFile(testpaths::SharedPstDir() + "/" + kSamples[0]);
  ASSERT_FALSE(image.empty());
  pstbuild::FlipBitsOutsidePages(image, 16 * 1024, 51);
  ASSERT_TRUE(pstbuild::WriteFile(path, image));
  std::string error;
  std::unique_ptr<PstClass> reader = probe::OpenStandard(path, &error);
  ASSERT_TRUE(reader) << error;
  const Listed listed = ListAll(*reader);

  std::atomic<bool> stopped{true};
  int handed = 0;
  CheckListedRows(*reader, listed.rows, stopped, [&](const RowToCheck&) { ++handed; });
  EXPECT_EQ(handed, 0);
  EXPECT_EQ(ListAll(*reader).marked, listed.marked);

  stopped = false;
  CheckListedRows(*reader, listed.rows, stopped, [&](const RowToCheck&) {
    ++handed;
    stopped = true;
  });
  EXPECT_EQ(handed, 1);
  EXPECT_EQ(ListAll(*reader).marked.size(), listed.marked.size() + 1);

  ::unlink(path.c_str());
  ::rmdir(tmpl);
  probe::CleanupEnvironment();
}

}  // namespace
