// Damaged copies of shared samples in the window, driven as a user drives it: in Advanced
// mode every folder is clicked with the pointer and lists what pst-probe lists for it (each
// message in one folder), the Deep list is the probe's, and nothing says the file can no longer be read; a copy cut
// short while it is shown says so at the next click. These run alone on their display.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <string>
#include <tuple>
#include <vector>

#include "app/main_frame.h"
#include "app/pelliton_app.h"
#include "app/resource_ids.h"
#include "reader/pst_class.h"
#include "support/pst_damage.h"
#include "support/test_paths.h"
#include "tests/app/gui_support.h"
#include "tests/app/screen_support.h"
#include "tests/app/window_fixture.h"
#include "tests/reader/probe_run.h"

namespace {

const char* const kUnreadable = "can no longer be read";

struct Sample {
  const char* name;
  int typeIndex;  // the settings dialog's file type: 0 ANSI, 1 Unicode
  const char* probeType;
};
const Sample kSamples[] = {
    {"pst-extractor__enron.pst", 1, "unicode"},
    {"aspose-java__Outlook.pst", 1, "unicode"},
    {"pst2john__97_outlook_pass12345.pst", 0, "ansi"},
};

// A damaged copy of from written to to; false when it could not be made.
using MakeCopy = std::function<bool(const std::string& from, const std::string& to)>;

MakeCopy WithTool(const char* kind) {
  return [kind](const std::string& from, const std::string& to) {
    const std::string tool = testpaths::ProjectRoot() + "/../shared/tools/damage.py";
    const testsupport::CommandRun run =
        testsupport::RunCommand("python3 '" + tool + "' '" + from + "' " + kind + " '" + to + "' >/dev/null");
    if (run.end.timedOut) ADD_FAILURE() << "damage.py " << kind << ": " << run.end.Describe();
    return run.end.Exited(0);
  };
}

MakeCopy WithImage(std::function<void(std::vector<uint8_t>&)> damage) {
  return [damage](const std::string& from, const std::string& to) {
    std::vector<uint8_t> image = pstbuild::ReadFile(from);
    if (image.empty()) return false;
    damage(image);
    return pstbuild::WriteFile(to, image);
  };
}

MakeCopy CutTo(int percent) {
  return WithImage([percent](std::vector<uint8_t>& img) { pstbuild::Truncate(img, img.size() * percent / 100); });
}

// Another file's clusters linked into this one by a damaged file system: from percent of
// the file on, the bytes at the same places of a larger sample of the same format.
MakeCopy ForeignTail(int percent) {
  return [percent](const std::string& from, const std::string& to) {
    const bool ansi = from.find("pst2john__97") != std::string::npos;
    const bool enron = from.find("enron") != std::string::npos;
    const std::string other = testpaths::SharedPstDir() + "/" +
                              (ansi    ? "pst2john__97_outlook_qwerty12345.pst"
                               : enron ? "aspose-java__Outlook.pst"
                                       : "pst-extractor__enron.pst");
    std::vector<uint8_t> image = pstbuild::ReadFile(from);
    const std::vector<uint8_t> theirs = pstbuild::ReadFile(other);
    if (image.empty() || theirs.empty()) return false;
    const size_t at = image.size() * percent / 100 / 4096 * 4096;
    for (size_t i = at; i < image.size(); ++i) image[i] = i < theirs.size() ? theirs[i] : 0;
    return pstbuild::WriteFile(to, image);
  };
}

const struct Damage {
  const char* name;
  MakeCopy make;
} kDamages[] = {
    {"page_noise_2", WithTool("page_noise_2")},
    {"truncated_70", WithTool("truncated_70")},
    {"btree_pages_zeroed", WithTool("btree_pages_zeroed")},
    // Flaky media: 16 random bytes somewhere in every 4 KiB page.
    {"noise_in_every_page", WithImage([](auto& img) { pstbuild::NoiseEveryPage(img, 4096, 16, 32); })},
    {"bit_flips", WithImage([](auto& img) { pstbuild::FlipBits(img, 2048, 38); })},
    // Runs of eight unreadable sectors every 256 KiB, read back as zeros.
    {"bad_sector_runs", WithImage([](auto& img) { pstbuild::ZeroSectorRuns(img, 8, 256 * 1024, 38, true); })},
    {"cut_to_30", CutTo(30)},
    {"cut_to_95", CutTo(95)},
    {"foreign_tail_60", ForeignTail(60)},
};

class DamagedCopies : public guitest::SmallScreenWindowTest {
 protected:
  // A click with the pointer on the item's label, and the listing's end.
  void ClickItem(const wxTreeItemId& item) {
    // Two clicks within the display's double-click time make a double click, which selects
    // the item without listing it: a user's clicks on folder after folder are further apart.
    const auto since = std::chrono::steady_clock::now() - m_lastClick;
    if (since < std::chrono::milliseconds(600))
      guitest::Pump(static_cast<int>(600 - std::chrono::duration_cast<std::chrono::milliseconds>(since).count()));
    ASSERT_TRUE(guitest::ClickTreeLabel(frame->GetFolderTree(), item));
    m_lastClick = std::chrono::steady_clock::now();
    ASSERT_TRUE(guitest::PumpUntil([&] { return frame->GetSelectedFolder() == item; }, 10000))
        << "the click did not reach " << frame->GetFolderTree()->GetItemText(item) << " "
        << ::testing::PrintToString(boxes.Texts()) << " selected "
        << frame->GetFolderTree()->GetItemText(frame->GetFolderTree()->GetSelection());
    ASSERT_TRUE(WaitIdle());
  }
  std::chrono::steady_clock::time_point m_lastClick;
  // "# PATH" as pst-probe list heads a folder: the labels below the store's item.
  std::string Heading(const wxTreeItemId& item) const {
    CXHtmlTree* tree = frame->GetFolderTree();
    std::vector<std::string> names;
    for (wxTreeItemId at = item; at.IsOk() && at != tree->GetRootItem(); at = tree->GetItemParent(at))
      names.push_back(std::string(tree->GetItemText(at).utf8_str()));
    std::string joined;
    // The last is the store's item, which the path leaves out.
    for (size_t i = names.size() - 1; i-- > 0;) joined += names[i] + (i > 0 ? "/" : "");
    return "# " + joined + "\n";
  }
  // Whether a box or a log line said the file can no longer be read.
  bool SaidUnreadable() {
    std::vector<std::string> said = boxes.Texts();
    const std::vector<std::string> log = LogLines();
    said.insert(said.end(), log.begin(), log.end());
    return std::any_of(said.begin(), said.end(),
                       [](const std::string& s) { return s.find(kUnreadable) != std::string::npos; });
  }
};

class DamagedCopyClicked : public DamagedCopies, public ::testing::WithParamInterface<std::tuple<size_t, size_t>> {};

TEST_P(DamagedCopyClicked, EveryFolderListsWhatTheProbeListsAndTheFileStaysReadable) {
  const Sample& sample = kSamples[std::get<0>(GetParam())];
  const Damage& damage = kDamages[std::get<1>(GetParam())];
  const std::string copy = guitest::SandboxDir() + "/" + damage.name + "_" + sample.name;
  ASSERT_TRUE(damage.make(testpaths::SharedPstDir() + "/" + sample.name, copy));
  for (int mode : {RECOVERY_MODE_ADVANCED, RECOVERY_MODE_DEEP}) {
    const bool deep = mode == RECOVERY_MODE_DEEP;
    SCOPED_TRACE(deep ? "Deep" : "Advanced");
    const RunResult list = RunProbe("list '" + copy + "' --mode " + (deep ? "deep" : "advanced") + " --type " +
                                    sample.probeType + " --encryption compressible");
    boxes.Clear();
    OpenAndWait(copy, {mode, sample.typeIndex, 0}, 120000);
    if (list.status != 0 && list.fileCheck.empty()) {
      // The run itself failed in the probe: the window's ends the same way.
      EXPECT_TRUE(frame->GetFolderTree()->IsEmpty()) << list.err;
      continue;
    }
    EXPECT_EQ(list.fileCheck, "file: readable");
    std::string shown;
    for (const wxTreeItemId& item : TreeItems()) {
      ClickItem(item);
      if (HasFatalFailure()) return;
      // A Deep folder click lists nothing new: the rows stay the run's.
      if (!deep) shown += Heading(item) + GridRowsText();
    }
    if (deep && frame->GetMessageGrid()->GetRowCount() > 0) shown = "# Lost & Found\n" + GridRowsText(true);
    EXPECT_EQ(shown, guitest::ProbeListWithoutClass(list.out));
    // Each message in one folder only.
    EXPECT_EQ(ListedTwice(list.out), std::vector<std::string>()) << list.out;
    EXPECT_FALSE(SaidUnreadable()) << ::testing::PrintToString(boxes.Texts());
  }
}

std::string CopyName(const ::testing::TestParamInfo<std::tuple<size_t, size_t>>& info) {
  std::string name = kDamages[std::get<1>(info.param)].name + std::string("_");
  for (const char* p = kSamples[std::get<0>(info.param)].name; *p && *p != '.'; ++p)
    name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
  return name;
}
INSTANTIATE_TEST_SUITE_P(Copies, DamagedCopyClicked,
                         ::testing::Combine(::testing::Range<size_t>(0, std::size(kSamples)),
                                            ::testing::Range<size_t>(0, std::size(kDamages))),
                         CopyName);

// The marks the grid draws stay on the rows: after a click on another folder and back,
// and after the run is saved as a snapshot and loaded again, every folder shows the rows
// pst-probe lists with their marks, no preview having been asked for.
TEST_F(DamagedCopies, MarksStayAfterASecondClickAndASnapshotRoundTrip) {
  const std::string copy = guitest::SandboxDir() + "/page_noise_2_enron.pst";
  ASSERT_TRUE(WithTool("page_noise_2")(testpaths::SharedPstDir() + "/pst-extractor__enron.pst", copy));
  const RunResult list = RunProbe("list '" + copy + "' --mode advanced --type unicode --encryption compressible");
  ASSERT_EQ(list.status, 0) << list.err;
  const std::string expected = guitest::ProbeListWithoutClass(list.out);
  ASSERT_NE(expected.find("\tdamaged\n"), std::string::npos) << "the copy has no damaged row";
  OpenAndWait(copy, {RECOVERY_MODE_ADVANCED, 1, 0}, 120000);
  auto everyFolder = [&] {
    std::string shown;
    for (const wxTreeItemId& item : TreeItems()) {
      ClickItem(item);
      if (HasFatalFailure()) return std::string();
      shown += Heading(item) + GridRowsText();
    }
    return shown;
  };
  EXPECT_EQ(everyFolder(), expected);
  // The folder with the most marks, listed again after another folder.
  const std::vector<wxTreeItemId> items = TreeItems();
  ASSERT_GE(items.size(), 2u);
  wxTreeItemId most;
  size_t mostMarks = 0;
  for (const wxTreeItemId& item : items) {
    ClickItem(item);
    ASSERT_FALSE(HasFatalFailure());
    const std::string rows = GridRowsText();
    size_t marks = 0;
    for (size_t at = rows.find("\tdamaged\n"); at != std::string::npos; at = rows.find("\tdamaged\n", at + 1)) ++marks;
    if (marks > mostMarks) {
      mostMarks = marks;
      most = item;
    }
  }
  ASSERT_TRUE(most.IsOk());
  ClickItem(most);
  const std::string first = GridRowsText();
  ClickItem(most == items[0] ? items[1] : items[0]);
  ClickItem(most);
  EXPECT_EQ(GridRowsText(), first);

  const std::string snap = guitest::SandboxDir() + "/marks.PSTSNP";
  shell.pathQueue.push_back(CString(snap));
  frame->OnCommand(ID_SNAPSHOT_SAVE);
  ASSERT_TRUE(WaitIdle());
  shell.pathQueue.push_back(CString(snap));
  frame->OnCommand(ID_SNAPSHOT_LOAD);
  ASSERT_TRUE(WaitIdle());
  EXPECT_EQ(everyFolder(), expected);
}

// In Standard mode the listing reads only what its rows show; the rest of each row's item
// is read after the listing, off the window's thread, and every row whose item pst-probe
// item cannot read whole turns red without a preview being asked for. A click on another
// folder stops the check: its finds never reach that folder's rows. The marks stay when
// the folder is listed again, and after a snapshot round trip.
TEST_F(DamagedCopies, StandardChecksTheListedRowsAfterTheListing) {
  const std::string copy = guitest::SandboxDir() + "/data_bit_flips_enron.pst";
  ASSERT_TRUE(WithImage([](auto& img) { pstbuild::FlipBitsOutsidePages(img, 16 * 1024, 51); })(
      testpaths::SharedPstDir() + "/pst-extractor__enron.pst", copy));
  const std::string options = " --mode standard --type unicode --encryption compressible";
  const RunResult list = RunProbe("list '" + copy + "'" + options);
  ASSERT_EQ(list.status, 0) << list.err;
  // Per folder: each row's NID and, as the window should end up marking it, "damaged" where
  // pst-probe item exits 1; with how many rows the listing alone marks.
  struct Folder {
    const char* path;
    std::string expected;
    int listingMarks;
    int notWhole;
  } folders[] = {{"Top of Personal Folders/lokay-m/MLOKAY (Non-Privileged)/TW-Commercial Group", "", 0, 0},
                 {"Top of Personal Folders/lokay-m/MLOKAY (Non-Privileged)/Systems", "", 0, 0}};
  for (Folder& folder : folders) {
    const std::string heading = std::string("# ") + folder.path + "\n";
    const size_t at = list.out.find(heading);
    ASSERT_NE(at, std::string::npos) << heading;
    size_t line = at + heading.size();
    while (line < list.out.size() && list.out[line] != '#') {
      const size_t end = list.out.find('\n', line);
      const std::string row = list.out.substr(line, end - line);
      const std::string nid = row.substr(0, row.find('\t'));
      if (row.size() >= 8 && row.compare(row.size() - 8, 8, "\tdamaged") == 0) ++folder.listingMarks;
      const RunResult item = RunProbe("item '" + copy + "' " + nid + options + " >/dev/null");
      ASSERT_TRUE(WIFEXITED(item.status) && WEXITSTATUS(item.status) <= 1) << nid << " " << item.err;
      const bool notWhole = WEXITSTATUS(item.status) == 1;
      folder.notWhole += notWhole ? 1 : 0;
      folder.expected += nid + (notWhole ? "\tdamaged\n" : "\t\n");
      line = end + 1;
    }
    // The listing's own reads leave rows for the check to find.
    ASSERT_GT(folder.notWhole, folder.listingMarks) << folder.path;
  }
  // The grid's rows: NID and mark.
  auto marks = [this] {
    const std::string rows = GridRowsText();
    std::string out;
    for (size_t line = 0; line < rows.size();) {
      const size_t end = rows.find('\n', line);
      const std::string row = rows.substr(line, end - line);
      out += row.substr(0, row.find('\t')) + row.substr(row.rfind('\t')) + "\n";
      line = end + 1;
    }
    return out;
  };
  auto itemOf = [this](const Folder& folder) {
    for (const wxTreeItemId& item : TreeItems())
      if (Heading(item) == std::string("# ") + folder.path + "\n") return item;
    return wxTreeItemId();
  };
  auto checkEnded = [this] { return guitest::PumpUntil([this] { return !frame->IsRowCheckRunning(); }, 120000); };

  OpenAndWait(copy, {RECOVERY_MODE_STANDARD, 1, 0}, 120000);
  const wxTreeItemId first = itemOf(folders[0]), second = itemOf(folders[1]);
  ASSERT_TRUE(first.IsOk() && second.IsOk());
  ClickItem(first);
  ASSERT_TRUE(checkEnded()) << "the check did not end";
  EXPECT_EQ(marks(), folders[0].expected);

  // Straight on to the other folder and back: each shows its own marks only.
  ClickItem(second);
  ClickItem(first);
  EXPECT_EQ(marks(), folders[0].expected) << "the marks found were not kept";
  ClickItem(second);
  ASSERT_TRUE(checkEnded()) << "the check did not end";
  EXPECT_EQ(marks(), folders[1].expected);

  // Kept in the snapshot: listed with their marks at once.
  const std::string snap = guitest::SandboxDir() + "/checked.PSTSNP";
  shell.pathQueue.push_back(CString(snap));
  frame->OnCommand(ID_SNAPSHOT_SAVE);
  ASSERT_TRUE(WaitIdle());
  shell.pathQueue.push_back(CString(snap));
  frame->OnCommand(ID_SNAPSHOT_LOAD);
  ASSERT_TRUE(WaitIdle());
  for (const Folder& folder : folders) {
    SCOPED_TRACE(folder.path);
    ClickItem(itemOf(folder));
    EXPECT_EQ(marks(), folder.expected);
  }
}

// The file cut short by another program while its recovery is shown: the next click says
// so, and why.
TEST_F(DamagedCopies, ACopyCutShortWhileShownSaysSoAtTheNextClick) {
  const std::string copy = guitest::SandboxDir() + "/shown.pst";
  const std::vector<uint8_t> image = pstbuild::ReadFile(testpaths::SharedPstDir() + "/pst-extractor__enron.pst");
  ASSERT_TRUE(pstbuild::WriteFile(copy, image));
  OpenAndWait(copy, {RECOVERY_MODE_ADVANCED, 1, 0}, 120000);
  const std::vector<wxTreeItemId> items = TreeItems();
  ASSERT_GE(items.size(), 3u);
  ClickItem(items[2]);
  EXPECT_FALSE(SaidUnreadable());
  ASSERT_EQ(::truncate(copy.c_str(), static_cast<off_t>(image.size() / 2)), 0);
  boxes.Clear();
  ClickItem(items[1]);
  const std::string said = "PST file " + copy + " can no longer be read: it is now " +
                           std::to_string(image.size() / 2) + " bytes long, " + std::to_string(image.size()) +
                           " bytes when it was opened.";
  EXPECT_EQ(boxes.Texts(), std::vector<std::string>{said});
  EXPECT_EQ(frame->GetCaptionBar()->GetText(), "PST file can no longer be read.");
  EXPECT_EQ(frame->GetMessageGrid()->GetRowCount(), 0);
}

}  // namespace
