// The damaged mark a row gets when its folder is listed. After Advanced mode's scan, which
// read every block, a row is marked exactly when its item cannot be read whole (the probe's
// item command exits 1 for it); a mark found later stays on the row when the folder is
// listed again, and the record beside a snapshot gives every mark back to a run without
// the scan.
#include <gtest/gtest.h>
#include <unistd.h>

#include <set>
#include <string>
#include <vector>

#include "probe/probe_common.h"
#include "probe/probe_item.h"
#include "probe/probe_list.h"
#include "probe/probe_modes.h"
#include "reader/pst_class.h"
#include "recovery/row_marks.h"
#include "recovery/snapshot_marks.h"
#include "support/pst_damage.h"
#include "support/test_paths.h"
#include "tests/support/pst_class_internals.h"

namespace {

struct Sample {
  const char* name;
  int pstType;
};
const Sample kSamples[] = {
    {"pst-extractor__enron.pst", PST_TYPE_UNICODE},
    {"aspose-java__Outlook.pst", PST_TYPE_UNICODE},
    {"pst2john__97_outlook_qwerty12345.pst", PST_TYPE_ANSI},
};

struct Damage {
  const char* name;
  void (*make)(std::vector<uint8_t>& image);
};
const Damage kDamages[] = {
    // Flaky media: random bytes in every 4 KiB page.
    {"noise_in_every_page", [](std::vector<uint8_t>& img) { pstbuild::NoiseEveryPage(img, 4096, 16, 51); }},
    {"bit_flips", [](std::vector<uint8_t>& img) { pstbuild::FlipBits(img, 4096, 51); }},
    // Runs of eight unreadable sectors every 128 KiB, read back as zeros.
    {"bad_sector_runs", [](std::vector<uint8_t>& img) { pstbuild::ZeroSectorRuns(img, 8, 128 * 1024, 51, true); }},
    {"cut_to_70", [](std::vector<uint8_t>& img) { pstbuild::Truncate(img, img.size() * 70 / 100); }},
};

// The rows marked but whole and the rows not whole but unmarked: " MARKED BUT WHOLE | NOT
// WHOLE BUT UNMARKED" (decimal NIDs). A block below the message that the item's reads
// never use (a subnode its heap names for no value the item keeps) marks no row.
constexpr char kNoDifference[] = " |";

// The listed rows of every folder of the run's tree: NID -> marked.
struct Listed {
  std::vector<UINT64> rows;
  std::set<UINT64> marked;
};

Listed ListAll(PstClass& reader) {
  Listed listed;
  probe::RunOptions advanced;
  advanced.mode = RECOVERY_MODE_ADVANCED;
  for (const probe::TreeLine& line : probe::RecoveredTree(reader, advanced, "store"))
    for (const probe::ListRow& row : probe::ListFolder(reader, line.index)) {
      listed.rows.push_back(row.nid);
      if (row.damaged) listed.marked.insert(row.nid);
    }
  return listed;
}

class RowMarks : public ::testing::TestWithParam<std::tuple<size_t, size_t>> {
 protected:
  void SetUp() override {
    probe::InitEnvironment();
    char tmpl[] = "/tmp/row-marks-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir = tmpl;
  }
  void TearDown() override {
    for (const std::string& f : made) ::unlink(f.c_str());
    ::rmdir(dir.c_str());
    probe::CleanupEnvironment();
  }
  // An Advanced run of the damaged copy; null when the copy cannot be made or run.
  std::unique_ptr<PstClass> RunCopy(const Sample& sample, const Damage& damage) {
    std::vector<uint8_t> image = pstbuild::ReadFile(testpaths::SharedPstDir() + "/" + sample.name);
    if (image.empty()) return nullptr;
    damage.make(image);
    const std::string path = dir + "/copy.pst";
    made.push_back(path);
    if (!pstbuild::WriteFile(path, image)) return nullptr;
    probe::Options opt;
    opt.file = path;
    opt.pstType = sample.pstType;
    opt.encryption = ENCRYPTION_COMPRESSIBLE;
    std::unique_ptr<PstClass> reader = probe::OpenReader(opt);
    probe::RunOptions advanced;
    advanced.mode = RECOVERY_MODE_ADVANCED;
    std::string error;
    if (!reader || !probe::RunRecovery(*reader, advanced, &error)) return nullptr;
    return reader;
  }
  std::string dir;
  std::vector<std::string> made;
};

TEST_P(RowMarks, AdvancedMarksAtListingExactlyTheRowsWhoseItemIsNotWhole) {
  const Sample& sample = kSamples[std::get<0>(GetParam())];
  const Damage& damage = kDamages[std::get<1>(GetParam())];
  std::unique_ptr<PstClass> reader = RunCopy(sample, damage);
  ASSERT_TRUE(reader);
  const Listed listed = ListAll(*reader);
  std::set<UINT64> notWhole;
  for (const UINT64 nid : listed.rows) {
    std::string out, error;
    bool incomplete = false;
    if (!probe::DescribeItem(*reader, nid, &out, &error, &incomplete) || incomplete) notWhole.insert(nid);
  }
  std::string marksOnly, notWholeOnly;
  for (const UINT64 nid : listed.marked)
    if (!notWhole.count(nid)) marksOnly += " " + std::to_string(nid);
  for (const UINT64 nid : notWhole)
    if (!listed.marked.count(nid)) notWholeOnly += " " + std::to_string(nid);
  EXPECT_EQ(marksOnly + " |" + notWholeOnly, kNoDifference)
      << listed.rows.size() << " rows listed, " << listed.marked.size()
      << " marked: marked but whole | not whole but unmarked";

  // Listed again: the same marks.
  EXPECT_EQ(ListAll(*reader).marked, listed.marked);

  // A run without the scan's findings, as after a snapshot is loaded, gets every mark back
  // from the record beside the snapshot.
  const std::string snapshot = dir + "/run.PSTSNP";
  ASSERT_TRUE(WriteSnapshotMarks(CString(snapshot), *reader, RECOVERY_MODE_ADVANCED));
  made.push_back(std::string(SnapshotMarksPath(CString(snapshot)).ToUtf8()));
  std::unique_ptr<PstClass> restored = RunCopy(sample, damage);
  ASSERT_TRUE(restored);
  PstClassInternals::ScanChecks(*restored).reset();
  EXPECT_EQ(ReadSnapshotMarks(CString(snapshot), *restored), MarksRecord::kRead);
  EXPECT_EQ(ListAll(*restored).marked, listed.marked);
}

std::string CaseName(const ::testing::TestParamInfo<std::tuple<size_t, size_t>>& info) {
  std::string name = kDamages[std::get<1>(info.param)].name + std::string("_");
  for (const char* p = kSamples[std::get<0>(info.param)].name; *p && *p != '.'; ++p)
    name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
  return name;
}
INSTANTIATE_TEST_SUITE_P(Copies, RowMarks,
                         ::testing::Combine(::testing::Range<size_t>(0, std::size(kSamples)),
                                            ::testing::Range<size_t>(0, std::size(kDamages))),
                         CaseName);

// A mark a preview or a Save found stays on the row when its folder is listed again, in
// a mode whose listing has no scan to ask; a damaged record beside a snapshot gives none.
TEST(RowMarksKept, AMarkFoundLaterStaysAndADamagedRecordGivesNone) {
  probe::InitEnvironment();
  std::string error;
  std::unique_ptr<PstClass> reader =
      probe::OpenStandard(testpaths::SharedPstDir() + "/pst-extractor__enron.pst", &error);
  ASSERT_TRUE(reader) << error;
  const std::vector<probe::TreeLine> tree = probe::FolderTree(*reader, "store");
  int64_t folder = -1;
  for (const probe::TreeLine& line : tree)
    if (line.count > 0) folder = line.index;
  ASSERT_GE(folder, 0);
  std::vector<probe::ListRow> rows = probe::ListFolder(*reader, folder);
  ASSERT_FALSE(rows.empty());
  for (const probe::ListRow& row : rows) EXPECT_FALSE(row.damaged) << std::hex << row.nid;
  NoteRowDamaged(*reader, rows.back().nid);
  rows = probe::ListFolder(*reader, folder);
  EXPECT_TRUE(rows.back().damaged);
  EXPECT_FALSE(rows.front().damaged);

  char tmpl[] = "/tmp/row-marks-XXXXXX";
  ASSERT_NE(::mkdtemp(tmpl), nullptr);
  const std::string snapshot = std::string(tmpl) + "/run.PSTSNP";
  ASSERT_TRUE(WriteSnapshotMarks(CString(snapshot), *reader, RECOVERY_MODE_STANDARD));
  const std::string record = SnapshotMarksPath(CString(snapshot)).ToUtf8();
  std::unique_ptr<PstClass> other =
      probe::OpenStandard(testpaths::SharedPstDir() + "/pst-extractor__enron.pst", &error);
  ASSERT_TRUE(other) << error;
  EXPECT_EQ(ReadSnapshotMarks(CString(snapshot), *other), MarksRecord::kRead);
  EXPECT_TRUE(probe::ListFolder(*other, folder).back().damaged);
  // Cut inside its one key: a damaged record, which marks nothing.
  ASSERT_EQ(::truncate(record.c_str(), 20), 0);
  std::unique_ptr<PstClass> third =
      probe::OpenStandard(testpaths::SharedPstDir() + "/pst-extractor__enron.pst", &error);
  ASSERT_TRUE(third) << error;
  EXPECT_EQ(ReadSnapshotMarks(CString(snapshot), *third), MarksRecord::kDamaged);
  EXPECT_FALSE(probe::ListFolder(*third, folder).back().damaged);
  EXPECT_EQ(ReadSnapshotMarks(CString(std::string(tmpl) + "/none.PSTSNP"), *third), MarksRecord::kAbsent);
  ::unlink(record.c_str());
  ::rmdir(tmpl);
  probe::CleanupEnvironment();
}

}  // namespace
