// The recovery run driven directly, as the window's workers drive it: the log lines of
// each mode in their order, the spill files, the outcome of a run that Stop or a failing
// step ends, the Deep list and a snapshot put back into a new reader.
#include "recovery/recovery_run.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "probe_common.h"
#include "items/item_records.h"
#include "platform/codepage.h"
#include "reader/item_summary.h"
#include "reader/pst_class.h"
#include "recovery/item_filter.h"
#include "support/pst_builder.h"
#include "support/pst_damage.h"
#include "support/test_paths.h"

namespace {

// Records what a run reports; Stop comes once the log has stopAfter lines.
class RecordingSink : public RecoverySink {
 public:
  void Log(const char* line) override {
    lines.emplace_back(line);
    if (stopAfter >= 0 && static_cast<int>(lines.size()) >= stopAfter) Stop();
  }
  void ProgressRange(INT64 upper) override { events.push_back("range " + std::to_string(upper)); }
  void Progress(INT64 pos) override {
    positions.push_back(pos);
    if (stopAtPosition > 0 && positions.size() == stopAtPosition) Stop();
  }
  void ProgressMeasured() override { events.push_back("measured"); }

  std::vector<std::string> lines;
  std::vector<std::string> events;
  std::vector<INT64> positions;
  int stopAfter = -1;
  size_t stopAtPosition = 0;  // Stop comes with this position report (from 1)
};

bool Exists(const CString& path) {
  struct stat st {};
  return ::stat(path.ToUtf8().c_str(), &st) == 0;
}

CString SpillPath(int mode) { return theApp.GetWorkFolderPath() + SpillFileName(mode); }

// A Unicode sample with folders, messages and Deep hits.
const char kSample[] = "/pstsdk__sample1.pst";
// An ANSI sample.
const char kAnsiSample[] = "/pstsdk__test_ansi.pst";

class RecoveryRun : public ::testing::Test {
 protected:
  void SetUp() override { probe::InitEnvironment(); }
  void TearDown() override { probe::CleanupEnvironment(); }

  // The reader for a sample as Auto Detect chooses it, opened, with the settings a run of
  // this mode uses.
  std::unique_ptr<PstClass> Open(const std::string& name, int mode, RunSettings* settings) {
    probe::Options opt;
    opt.file = testpaths::SharedPstDir() + name;
    const probe::Detection found = probe::Detect(opt.file);
    EXPECT_TRUE(found.error.empty()) << found.error;
    settings->nPstType = found.version == PST_VERSION_ANSI ? PST_TYPE_ANSI : PST_TYPE_UNICODE;
    settings->nEncryption = found.encryption;
    settings->nRecoveryMode = mode;
    std::unique_ptr<PstClass> reader = MakeReader(*settings);
    EXPECT_TRUE(OpenRunReader(*reader, CString(opt.file)));
    return reader;
  }
};

TEST_F(RecoveryRun, MakeReaderChoosesTheReaderForTheFileTypeAndCopiesTheSettings) {
  RunSettings settings;
  settings.nPstType = PST_TYPE_ANSI;
  settings.nEncryption = ENCRYPTION_HIGH;
  settings.bNonEnglishChars = 1;
  settings.bPlainTextPart = 1;
  std::unique_ptr<PstClass> ansi = MakeReader(settings);
  EXPECT_NE(dynamic_cast<Pst32Class*>(ansi.get()), nullptr);
  EXPECT_EQ(ansi->PstType(), PST_TYPE_ANSI);
  EXPECT_EQ(ansi->Encryption(), ENCRYPTION_HIGH);
  EXPECT_EQ(ansi->NonEnglishChars(), 1);
  EXPECT_EQ(ansi->PlainTextPart(), 1);
  settings.nPstType = PST_TYPE_UNICODE;
  std::unique_ptr<PstClass> unicode = MakeReader(settings);
  EXPECT_EQ(dynamic_cast<Pst32Class*>(unicode.get()), nullptr);
  EXPECT_EQ(unicode->PstType(), PST_TYPE_UNICODE);
}

// Each mode's steps in their order, on a Unicode and an ANSI sample, with and without the
// alignment step.
TEST_F(RecoveryRun, EachModeRunsItsStepsInOrder) {
  const std::vector<std::string> kStandard = {"Checking pst file integrity....",
                                              "Reading pst file header....",
                                              "Creating folder structure for pst file....",
                                              "Parsing file....",
                                              "Loading file attributes....",
                                              "Generating folder structure for corrupt pst file....."};
  const std::vector<std::string> kAdvanced = {"Checking pst file integrity....",
                                              "Scanning pst file....",
                                              "Parsing file....",
                                              "Loading file attributes ....",
                                              "Creating internal tree structure of file..",
                                              "Scanning Deleted Items in pst file.....",
                                              "Displaying folder structure in tree control...."};
  const std::vector<std::string> kDeep = {"Checking pst file integrity....",
                                          "Displaying folder structure in tree control...."};
  const struct {
    const char* sample;
    int mode;
    int align;
    const std::vector<std::string>* lines;
  } kCases[] = {
      {kSample, RECOVERY_MODE_STANDARD, 0, &kStandard},
      {kSample, RECOVERY_MODE_STANDARD, 1, &kStandard},
      {kSample, RECOVERY_MODE_ADVANCED, 0, &kAdvanced},
      {kSample, RECOVERY_MODE_ADVANCED, 1, &kAdvanced},
      {kSample, RECOVERY_MODE_DEEP, 0, &kDeep},
      {kAnsiSample, RECOVERY_MODE_STANDARD, 0, &kStandard},
      {kAnsiSample, RECOVERY_MODE_ADVANCED, 0, &kAdvanced},
      {kAnsiSample, RECOVERY_MODE_DEEP, 0, &kDeep},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(std::string(c.sample) + " mode " + std::to_string(c.mode) + " align " + std::to_string(c.align));
    RunSettings settings;
    settings.bHandleAlignment = c.align;
    std::unique_ptr<PstClass> reader = Open(c.sample, c.mode, &settings);
    RecordingSink sink;
    const ScanResult result = RunRecoveryScan(*reader, settings, sink);
    ASSERT_EQ(result.outcome, ScanOutcome::kReady) << (result.failedStep ? result.failedStep : "");
    EXPECT_EQ(result.failedStep, nullptr);
    std::vector<std::string> expected = *c.lines;
    if (c.align) expected.insert(expected.begin() + 1, "Checking adjustment factor in pst file....");
    EXPECT_EQ(sink.lines, expected);
    if (c.mode == RECOVERY_MODE_DEEP) {
      EXPECT_FALSE(reader->DeepHits().empty());
      // The scan moves the bar itself (10000 steps over the file); the bar counts the hits
      // once it has ended.
      const std::vector<std::string> events = {"measured", "range 10000",
                                               "range " + std::to_string(reader->DeepHits().size())};
      EXPECT_EQ(sink.events, events);
      EXPECT_FALSE(reader->SpillFile().IsOpen());
    } else {
      EXPECT_GT(reader->Nodes().size(), 1u);
      EXPECT_TRUE(reader->SpillFile().IsOpen());
      EXPECT_TRUE(Exists(SpillPath(c.mode)));
      EXPECT_TRUE(reader->PstFile().IsOpen());
    }
  }
}

// Stop before any step, and Stop after each logged step: the run ends as stopped, with the
// PST file closed and no spill file left behind.
TEST_F(RecoveryRun, StopEndsTheRunAndLeavesNoSpillFile) {
  for (int mode : {RECOVERY_MODE_STANDARD, RECOVERY_MODE_ADVANCED}) {
    for (int stopAfter = 1; stopAfter <= 6; ++stopAfter) {
      SCOPED_TRACE("mode " + std::to_string(mode) + " stop after line " + std::to_string(stopAfter));
      RunSettings settings;
      std::unique_ptr<PstClass> reader = Open(kSample, mode, &settings);
      RecordingSink sink;
      sink.stopAfter = stopAfter;
      const ScanResult result = RunRecoveryScan(*reader, settings, sink);
      EXPECT_EQ(result.outcome, ScanOutcome::kStopped);
      // A step that logs without reading goes on to the next line.
      EXPECT_GE(static_cast<int>(sink.lines.size()), stopAfter);
      EXPECT_LE(static_cast<int>(sink.lines.size()), stopAfter + 1);
      EXPECT_FALSE(reader->PstFile().IsOpen());
      EXPECT_FALSE(Exists(SpillPath(mode)));
    }
  }
  RunSettings settings;
  std::unique_ptr<PstClass> reader = Open(kSample, RECOVERY_MODE_DEEP, &settings);
  RecordingSink sink;
  sink.Stop();
  EXPECT_EQ(RunRecoveryScan(*reader, settings, sink).outcome, ScanOutcome::kStopped);
  EXPECT_TRUE(reader->DeepHits().empty());
}

// Stop from the run's watcher while the page scan or the Deep scan is partway through the
// file, with no window: the run reports stopped and keeps what the scan found before it.
TEST_F(RecoveryRun, StopPartwayThroughAScanKeepsWhatItFound) {
  pstbuild::Options o;
  o.format = pstbuild::Format::Unicode;
  o.crypt = pstbuild::Crypt::Permute;
  pstbuild::PstBuilder b(o);
  pstbuild::Folder inbox;
  inbox.name = "Inbox";
  for (int i = 0; i < 5; ++i) {
    pstbuild::Message m;
    m.props.push_back(pstbuild::PropString(0x001A, "IPM.Note"));
    m.props.push_back(pstbuild::PropString(0x0037, "mail " + std::to_string(i)));
    inbox.messages.push_back(m);
  }
  b.Root().subfolders.push_back(inbox);
  std::vector<uint8_t> image = b.Build();
  image.resize(24u << 20, 0);  // the store, then empty space for several read windows
  const std::string path = theApp.GetWorkFolderPath().ToUtf8() + "partway.pst";
  ASSERT_TRUE(pstbuild::WriteFile(path, image));

  for (int mode : {RECOVERY_MODE_ADVANCED, RECOVERY_MODE_DEEP}) {
    SCOPED_TRACE("mode " + std::to_string(mode));
    RunSettings settings;
    settings.nPstType = PST_TYPE_UNICODE;
    settings.nEncryption = ENCRYPTION_COMPRESSIBLE;
    settings.nRecoveryMode = mode;
    // The whole run, for comparison.
    std::unique_ptr<PstClass> whole = MakeReader(settings);
    ASSERT_TRUE(OpenRunReader(*whole, CString(path)));
    RecordingSink all;
    ASSERT_EQ(RunRecoveryScan(*whole, settings, all).outcome, ScanOutcome::kReady);
    ASSERT_GT(all.positions.size(), 4u);

    // Stop with the first step past the start: the store lies in the first read window.
    std::unique_ptr<PstClass> reader = MakeReader(settings);
    ASSERT_TRUE(OpenRunReader(*reader, CString(path)));
    RecordingSink sink;
    sink.stopAtPosition = 2;
    EXPECT_EQ(RunRecoveryScan(*reader, settings, sink).outcome, ScanOutcome::kStopped);
    EXPECT_FALSE(sink.Running());
    EXPECT_LE(sink.positions.size(), 3u) << "the scan ended at the stop, not at the end of the file";
    if (mode == RECOVERY_MODE_DEEP) {
      EXPECT_FALSE(reader->DeepHits().empty());
      EXPECT_EQ(reader->DeepHits().size(), whole->DeepHits().size());
    } else {
      EXPECT_GT(reader->Nodes().size(), 1u) << "the nodes the page scan found before the stop";
      EXPECT_FALSE(Exists(SpillPath(mode)));
    }
    whole->Close();
    if (whole->SpillFile().IsOpen()) CFile::Remove(whole->SpillFile().GetFilePath());
  }
  ::unlink(path.c_str());
}

// A step that fails names itself, and the run leaves nothing open behind it.
TEST_F(RecoveryRun, AFailingStepNamesItselfAndClosesTheFile) {
  const std::string damaged = theApp.GetWorkFolderPath().ToUtf8() + "no-header.pst";
  std::vector<uint8_t> bytes = pstbuild::ReadFile(testpaths::SharedPstDir() + kSample);
  ASSERT_GT(bytes.size(), 4u);
  bytes[0] ^= 0xFF;  // the header's magic
  ASSERT_TRUE(pstbuild::WriteFile(damaged, bytes));
  const struct {
    const char* file;
    int pstType;
    const char* step;
  } kCases[] = {
      {nullptr, PST_TYPE_UNICODE, "header read failed"},
      // An ANSI reader on a Unicode file finds no ANSI node B-tree.
      {kSample, PST_TYPE_ANSI, "node B-tree load failed"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.step);
    RunSettings settings;
    settings.nPstType = c.pstType;
    settings.nEncryption = ENCRYPTION_NONE;
    std::unique_ptr<PstClass> reader = MakeReader(settings);
    const std::string path = c.file ? testpaths::SharedPstDir() + c.file : damaged;
    ASSERT_TRUE(OpenRunReader(*reader, CString(path)));
    RecordingSink sink;
    std::string error;
    ASSERT_FALSE(probe::CaptureBoxes([&] { return RunRecoveryScan(*reader, settings, sink); }, &error));
    EXPECT_EQ(error.substr(0, std::string(c.step).size()), c.step);
    EXPECT_FALSE(reader->PstFile().IsOpen());
    EXPECT_FALSE(Exists(SpillPath(RECOVERY_MODE_STANDARD)));
  }
}

TEST_F(RecoveryRun, EndTextsFollowModeAndOutcome) {
  EXPECT_STREQ(RunEndText(RECOVERY_MODE_STANDARD, ScanOutcome::kFailed),
               "Scanning process aborted for selected pst file, select another recovery mode or change the PST file "
               "type.");
  EXPECT_STREQ(RunEndText(RECOVERY_MODE_DEEP, ScanOutcome::kFailed),
               RunEndText(RECOVERY_MODE_ADVANCED, ScanOutcome::kFailed));
  EXPECT_STREQ(RunEndText(RECOVERY_MODE_ADVANCED, ScanOutcome::kReady),
               "Scanning process completed for selected pst file, click on folder to see recovered email items.");
  EXPECT_STREQ(RunEndText(RECOVERY_MODE_STANDARD, ScanOutcome::kStopped),
               "Scanning process stopped for selected pst file, click on folder to see the email items recovered "
               "before the stop.");
  EXPECT_STREQ(RunEndText(RECOVERY_MODE_DEEP, ScanOutcome::kReady),
               "Scanning process completed for selected PST file.");
  EXPECT_STREQ(RunEndText(RECOVERY_MODE_DEEP, ScanOutcome::kStopped),
               "Scanning process stopped for selected PST file.");
  // A Standard run whose index walk lost pages says so and points to Advanced mode; the
  // other modes walk no index.
  EXPECT_STREQ(RunEndText(RECOVERY_MODE_STANDARD, ScanOutcome::kReady, true),
               "Scanning process completed for selected pst file, but part of its index could not be read and some "
               "email items may be missing; select Advanced recovery mode to recover them.");
  EXPECT_STREQ(RunEndText(RECOVERY_MODE_ADVANCED, ScanOutcome::kReady, true),
               RunEndText(RECOVERY_MODE_ADVANCED, ScanOutcome::kReady));
  EXPECT_STREQ(RunEndText(RECOVERY_MODE_STANDARD, ScanOutcome::kStopped, true),
               RunEndText(RECOVERY_MODE_STANDARD, ScanOutcome::kStopped));
}

// The Deep list hands over the listed hits in order, skips what the filter leaves out and
// moves the bar to the hit count at its end.
TEST_F(RecoveryRun, TheDeepListHandsOverTheListedHitsInOrder) {
  RunSettings settings;
  std::unique_ptr<PstClass> reader = Open(kSample, RECOVERY_MODE_DEEP, &settings);
  RecordingSink scan;
  ASSERT_EQ(RunRecoveryScan(*reader, settings, scan).outcome, ScanOutcome::kReady);
  const size_t count = reader->DeepHits().size();
  ASSERT_GT(count, 0u);
  std::vector<size_t> listed;
  RecordingSink sink;
  ForEachListedDeepHit(*reader, sink, [&](size_t k, const ItemSummary& summary) {
    EXPECT_TRUE(IsListedDeepSummary(summary));
    listed.push_back(k);
  });
  ASSERT_FALSE(listed.empty());
  size_t expected = 0;
  for (size_t k = 0; k < count; ++k) {
    const ItemSummary* s = reader->GetDeepItemSummary(reader->DeepHits()[k].ib, reader->DeepHits()[k].cb);
    if (s && IsListedDeepSummary(*s)) ++expected;
  }
  EXPECT_EQ(listed.size(), expected);
  for (size_t i = 1; i < listed.size(); ++i) EXPECT_LT(listed[i - 1], listed[i]);
  ASSERT_FALSE(sink.positions.empty());
  EXPECT_EQ(sink.positions.back(), static_cast<INT64>(count));
  // Stop ends the list at once.
  RecordingSink stopped;
  stopped.Stop();
  size_t after = 0;
  ForEachListedDeepHit(*reader, stopped, [&](size_t, const ItemSummary&) { ++after; });
  EXPECT_EQ(after, 0u);
}

TEST(RecoveryFilter, SystemItemsAndTypeNamesAreLeftOut) {
  EXPECT_TRUE(IsSkippedTypeName(CString("NID_TYPE_ASSOC_MESSAGE")));
  EXPECT_FALSE(IsSkippedTypeName(CString("NID_TYPE_NORMAL_FOLDER")));
  EXPECT_FALSE(IsSkippedTypeName(CString("NID_TYPE_NORMAL_MESSAGE")));
  EXPECT_FALSE(IsSkippedTypeName(CString("Inbox")));
  ItemSummary s;
  EXPECT_FALSE(IsListedDeepSummary(s));
  s.m_strSubject = CString("Messages");
  EXPECT_FALSE(IsListedDeepSummary(s));
  s.m_strSubject = CString("Hello");
  EXPECT_TRUE(IsListedDeepSummary(s));
  s.m_strMessageClass = CString("IPM.Appointment");
  EXPECT_FALSE(IsListedNode(CString("Meeting"), s));
  EXPECT_TRUE(IsListedNode(CString("NID_TYPE_NORMAL_MESSAGE"), s));
  s.m_strMessageClass = CString("IPM.Note");
  EXPECT_TRUE(IsListedNode(CString("Meeting"), s));
  EXPECT_TRUE(IsReadableSummary(s));
  s.m_strSubject = CString("unknown");
  EXPECT_FALSE(IsReadableSummary(s));
}

// The members of a distribution list, read by each mode: Deep finds the name-to-id map
// through the node B-tree's pages as Standard does through its loaded index; with the
// header's node root broken it lists the same hits without the map, as before.
std::vector<std::string> Members(const ItemRecord* item) {
  std::vector<std::string> out;
  if (item && item->pDistListMembers)
    for (const DistListMember& m : *item->pDistListMembers)
      out.push_back(m.m_strDisplayName.ToUtf8() + " <" + m.m_strEmailAddress.ToUtf8() + ">");
  return out;
}

TEST_F(RecoveryRun, DeepModeReadsADistributionListsMembersAsStandardDoes) {
  const char kDistList[] = "/java-libpst__dist-list.pst";
  constexpr UINT64 kListNid = 0x200024;  // the list's node
  constexpr UINT64 kListHeap = 0x14F80;  // where Deep finds its property context
  RunSettings standardSettings;
  std::unique_ptr<PstClass> standard = Open(kDistList, RECOVERY_MODE_STANDARD, &standardSettings);
  RecordingSink sink;
  ASSERT_EQ(RunRecoveryScan(*standard, standardSettings, sink).outcome, ScanOutcome::kReady);
  const OwnedItem expectedItem(standard->LoadItem(standard->NamedProps(), kListNid));
  const std::vector<std::string> expected = Members(expectedItem.get());
  ASSERT_EQ(expected.size(), 3u);

  auto deepMembers = [&](const std::string& file, bool* mapLoaded, size_t* hits) {
    RunSettings settings = standardSettings;
    settings.nRecoveryMode = RECOVERY_MODE_DEEP;
    std::unique_ptr<PstClass> deep = MakeReader(settings);
    EXPECT_TRUE(OpenRunReader(*deep, CString(file)));
    RecordingSink deepSink;
    EXPECT_EQ(RunRecoveryScan(*deep, settings, deepSink).outcome, ScanOutcome::kReady);
    *mapLoaded = deep->NamedProps() && *deep->NamedProps();
    *hits = deep->DeepHits().size();
    for (const DeepScanHit& hit : deep->DeepHits()) {
      if (hit.ib != kListHeap) continue;
      // A copy (the Save's threads read through copies) reads the same members.
      std::unique_ptr<PstClass> copy = deep->OpenCopy();
      EXPECT_TRUE(copy);
      if (copy) {
        EXPECT_EQ(Members(OwnedItem(copy->LoadItemAtOffset(hit.ib, hit.cb)).get()),
                  Members(OwnedItem(deep->LoadItemAtOffset(hit.ib, hit.cb)).get()));
      }
      return Members(OwnedItem(deep->LoadItemAtOffset(hit.ib, hit.cb)).get());
    }
    ADD_FAILURE() << "no Deep hit at the list's heap";
    return std::vector<std::string>();
  };
  const std::string intact = testpaths::SharedPstDir() + kDistList;
  bool mapLoaded = false;
  size_t hits = 0;
  EXPECT_EQ(deepMembers(intact, &mapLoaded, &hits), expected);
  EXPECT_TRUE(mapLoaded);

  // The node B-tree's root points past the end of the file.
  std::vector<uint8_t> image = pstbuild::ReadFile(intact);
  ASSERT_GT(image.size(), 232u);
  for (size_t i = 224; i < 232; ++i) image[i] = 0x7F;
  const std::string broken = std::string(theApp.GetWorkFolderPath().ToUtf8()) + "broken-root.pst";
  ASSERT_TRUE(pstbuild::WriteFile(broken, image));
  bool brokenMapLoaded = true;
  size_t brokenHits = 0;
  EXPECT_TRUE(deepMembers(broken, &brokenMapLoaded, &brokenHits).empty());
  EXPECT_FALSE(brokenMapLoaded);
  EXPECT_EQ(brokenHits, hits);
  ::unlink(broken.c_str());
}

// Deep mode finds the same name-to-id map as Standard mode, in both file types.
TEST_F(RecoveryRun, DeepModeLoadsTheNamedPropertyMapStandardModeLoads) {
  auto names = [](const PstClass& reader) {
    std::vector<std::pair<DWORD, std::string>> out;
    for (const NamedPropertyNode* n = reader.NamedProps() ? *reader.NamedProps() : nullptr; n; n = n->pNext)
      out.emplace_back(n->propId, !n->pValue ? std::string()
                                  : n->kind == NAMED_PROP_STRING
                                      ? std::string(static_cast<const char*>(n->pValue))
                                      : std::to_string(*static_cast<const DWORD*>(n->pValue)));
    return out;
  };
  for (const char* sample : {kSample, kAnsiSample, "/pstsdk__test_unicode.pst"}) {
    SCOPED_TRACE(sample);
    RunSettings settings;
    std::unique_ptr<PstClass> standard = Open(sample, RECOVERY_MODE_STANDARD, &settings);
    RecordingSink sink;
    ASSERT_EQ(RunRecoveryScan(*standard, settings, sink).outcome, ScanOutcome::kReady);
    const auto expected = names(*standard);
    EXPECT_FALSE(expected.empty());
    std::unique_ptr<PstClass> deep = Open(sample, RECOVERY_MODE_DEEP, &settings);
    ASSERT_EQ(RunRecoveryScan(*deep, settings, sink).outcome, ScanOutcome::kReady);
    EXPECT_EQ(names(*deep), expected);
  }
}

// An ANSI file whose store states no code page, whose messages but one state 1251, and whose
// one message without a stated page has a Russian subject in 1251, read where the locale's
// page is 1252. The text context is a step of its own after each mode's scan and after a
// restore: in every mode, and in a reader put back from a snapshot, the message that
// states nothing reads in the page its file's items state, not in the locale's. Linking
// the folders decides nothing.
TEST_F(RecoveryRun, EveryModeAndARestoreDecideTheFilesTextContext) {
  const std::string subject = "\xD0\xE0\xE7\xE3\xEE\xE2\xEE\xF0";  // "Разговор" in 1251
  const std::string want = "\xD0\xA0\xD0\xB0\xD0\xB7\xD0\xB3\xD0\xBE\xD0\xB2\xD0\xBE\xD1\x80";
  pstbuild::Options o;
  o.format = pstbuild::Format::Ansi;
  pstbuild::PstBuilder b(o);
  pstbuild::Folder folder;
  folder.name = "Inbox";
  for (int i = 0; i < 4; ++i) {
    pstbuild::Message m;
    m.props.push_back(pstbuild::PropString(0x001A, "IPM.Note"));
    m.props.push_back(pstbuild::PropString(0x0037, i == 0 ? subject : "stated " + std::to_string(i)));
    if (i != 0) m.props.push_back(pstbuild::PropInt32(0x3FFD, 1251));
    folder.messages.push_back(std::move(m));
  }
  b.Root().subfolders.push_back(std::move(folder));
  const CString work = theApp.GetWorkFolderPath();
  const std::string file = std::string(work.ToUtf8()) + "stated-by-items.pst";
  b.WriteFile(file);
  const UINT64 unstated = b.Root().subfolders[0].messages[0].nid;
  plat::SetAnsiCodePage(1252);
  RunSettings settings;
  settings.nPstType = PST_TYPE_ANSI;
  settings.nEncryption = ENCRYPTION_COMPRESSIBLE;

  // The subject of the message that states nothing, as the mode's list shows it.
  auto listedSubject = [&](PstClass& reader, int mode) {
    if (mode != RECOVERY_MODE_DEEP) return reader.GetItemSummary(unstated)->m_strSubject.ToUtf8();
    std::string found;
    RecordingSink quiet;
    ForEachListedDeepHit(reader, quiet, [&](size_t, const ItemSummary& s) {
      const std::string text = s.m_strSubject.ToUtf8();
      if (text.rfind("stated", 0) != 0) found = text;
    });
    return found;
  };
  for (int mode : {RECOVERY_MODE_STANDARD, RECOVERY_MODE_ADVANCED, RECOVERY_MODE_DEEP}) {
    SCOPED_TRACE("mode " + std::to_string(mode));
    settings.nRecoveryMode = mode;
    std::unique_ptr<PstClass> scanned = MakeReader(settings);
    ASSERT_TRUE(OpenRunReader(*scanned, CString(file)));
    EXPECT_EQ(scanned->m_textContext.locale, 0u) << "decided before the scan";
    RecordingSink sink;
    ASSERT_EQ(RunRecoveryScan(*scanned, settings, sink).outcome, ScanOutcome::kReady);
    EXPECT_EQ(scanned->m_textContext.store, 0u);
    EXPECT_EQ(scanned->m_textContext.items, 1251u);
    EXPECT_EQ(scanned->m_textContext.locale, 1252u);
    EXPECT_EQ(listedSubject(*scanned, mode), want);
    EXPECT_EQ(scanned->m_recordKey.has_value(), mode != RECOVERY_MODE_DEEP) << "the store's key";

    const CString path = work + "context.PSTSNP";
    {
      CFile out;
      ASSERT_TRUE(out.Open(path, CFile::modeCreate | CFile::modeReadWrite));
      SnapshotSettings stored;
      stored.nPstType = settings.nPstType;
      stored.nEncryption = settings.nEncryption;
      stored.nRecoveryMode = mode;
      SnapshotWriter writer(out);
      writer.WriteHead(CString(file), stored);
      writer.WriteReaderState(*scanned, mode);
      writer.Flush();
    }
    scanned->CloseSpill();
    CFile in;
    ASSERT_TRUE(in.Open(path, CFile::modeRead));
    RecoverySnapshot snap;
    ASSERT_EQ(ReadSnapshotFile(in, &snap), SnapshotFault::kNone);
    std::unique_ptr<PstClass> restored = MakeReader(RunSettings::FromSnapshot(snap.settings));
    RecordingSink log;
    ASSERT_EQ(RestoreSnapshotRun(in, snap, *restored, log), RestoreFault::kNone);
    EXPECT_EQ(restored->m_textContext.items, 1251u);
    EXPECT_EQ(restored->m_textContext.locale, 1252u);
    EXPECT_EQ(listedSubject(*restored, mode), want);
  }

  // The folders' linking alone reads nothing of the store and decides no text context.
  settings.nRecoveryMode = RECOVERY_MODE_STANDARD;
  std::unique_ptr<PstClass> linked = MakeReader(settings);
  ASSERT_TRUE(OpenRunReader(*linked, CString(file)));
  RecordingSink sink;
  ASSERT_EQ(LoadStandardIndex(*linked, settings, sink).outcome, ScanOutcome::kReady);
  linked->SetNodes(linked->BuildFolderTree());
  EXPECT_FALSE(linked->m_recordKey);
  EXPECT_EQ(linked->m_textContext.locale, 0u);
  linked->ReadFileContext();
  EXPECT_TRUE(linked->m_recordKey);
  EXPECT_EQ(linked->m_textContext.items, 1251u);
  ::unlink(file.c_str());
}

// A finished run saved as a snapshot and put back: the same node list, block index and
// Deep hits; a PST file that changed size or is missing is refused.
TEST_F(RecoveryRun, ASnapshotIsPutBackIntoANewReader) {
  const CString work = theApp.GetWorkFolderPath();
  for (int mode : {RECOVERY_MODE_STANDARD, RECOVERY_MODE_ADVANCED, RECOVERY_MODE_DEEP}) {
    SCOPED_TRACE("mode " + std::to_string(mode));
    RunSettings settings;
    std::unique_ptr<PstClass> scanned = Open(kSample, mode, &settings);
    RecordingSink sink;
    ASSERT_EQ(RunRecoveryScan(*scanned, settings, sink).outcome, ScanOutcome::kReady);
    const CString pst = CString(testpaths::SharedPstDir() + kSample);
    const CString path = work + "run.PSTSNP";
    {
      CFile file;
      ASSERT_TRUE(file.Open(path, CFile::modeCreate | CFile::modeReadWrite));
      SnapshotSettings stored;
      stored.nPstType = settings.nPstType;
      stored.nEncryption = settings.nEncryption;
      stored.nRecoveryMode = mode;
      SnapshotWriter writer(file);
      writer.WriteHead(pst, stored);
      writer.WriteReaderState(*scanned, mode);
      writer.Flush();
    }
    // The restore writes the same spill file: the names are read first.
    std::vector<std::string> names;
    for (const NodeRecord& node : scanned->Nodes()) names.push_back(scanned->GetFolderName(node.nid).ToUtf8());
    scanned->CloseSpill();
    CFile file;
    ASSERT_TRUE(file.Open(path, CFile::modeRead));
    RecoverySnapshot snap;
    ASSERT_EQ(ReadSnapshotFile(file, &snap), SnapshotFault::kNone);
    std::unique_ptr<PstClass> restored = MakeReader(RunSettings::FromSnapshot(snap.settings));
    RecordingSink log;
    ASSERT_EQ(RestoreSnapshotRun(file, snap, *restored, log), RestoreFault::kNone);
    if (mode == RECOVERY_MODE_DEEP) {
      EXPECT_EQ(restored->DeepHits().size(), scanned->DeepHits().size());
      EXPECT_TRUE(log.lines.empty());
    } else {
      EXPECT_EQ(restored->Nodes().size(), scanned->Nodes().size());
      EXPECT_EQ(restored->Index(), scanned->Index());
      EXPECT_EQ(log.lines, std::vector<std::string>{"loading pst file attributes."});
      EXPECT_TRUE(Exists(SpillPath(mode)));
      std::vector<std::string> restoredNames;
      for (const NodeRecord& node : restored->Nodes())
        restoredNames.push_back(restored->GetFolderName(node.nid).ToUtf8());
      EXPECT_EQ(restoredNames, names);
    }
  }

  RecoverySnapshot changed;
  changed.strPstPath = CString(testpaths::SharedPstDir() + kSample);
  changed.nFileSize = 1;
  changed.settings.nPstType = PST_TYPE_UNICODE;
  CFile none;
  RecordingSink log;
  std::unique_ptr<PstClass> reader = MakeReader(RunSettings::FromSnapshot(changed.settings));
  EXPECT_EQ(RestoreSnapshotRun(none, changed, *reader, log), RestoreFault::kPstChanged);
  RecoverySnapshot missing = changed;
  missing.strPstPath = work + "missing.pst";
  reader = MakeReader(RunSettings::FromSnapshot(missing.settings));
  EXPECT_EQ(RestoreSnapshotRun(none, missing, *reader, log), RestoreFault::kNoPstFile);
  EXPECT_TRUE(log.lines.empty());
}

}  // namespace
