#include "recovery/recovery_run.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>

#include "items/kept_properties.h"
#include "reader/item_summary.h"
#include "reader/pst_class.h"
#include "recovery/item_filter.h"
#include "recovery/row_marks.h"

namespace {

const char* const kAborted =
    "Scanning process aborted for selected pst file, select another recovery mode or change the PST file type.";
const char* const kCompleted =
    "Scanning process completed for selected pst file, click on folder to see recovered email items.";
const char* const kStopped =
    "Scanning process stopped for selected pst file, click on folder to see the email items recovered before the stop.";
// A Standard run whose index walk lost pages lists what the rest of the index holds.
const char* const kIndexPagesLost =
    "Some index pages of the pst file could not be read, email items below them are not listed....";
const char* const kCompletedPagesLost =
    "Scanning process completed for selected pst file, but part of its index could not be read and some email "
    "items may be missing; select Advanced recovery mode to recover them.";
const char* const kNotPstFile =
    "The selected file is not a PST file: it does not start with a PST file header, select a PST or OST file.";
// Why a step failed, for the closing box; the user can act on them (Advanced mode reads a
// file without its indexes).
const char* const kHeaderUnreadable = "The header of the pst file could not be read with the selected file settings.";
const char* const kNodeIndexUnreadable =
    "The folder index of the pst file could not be read; Advanced mode reads the file without it.";
const char* const kBlockIndexUnreadable =
    "The data index of the pst file could not be read; Advanced mode reads the file without it.";
const char* const kPagesUnreadable = "The pages of the pst file could not be read with the selected file settings.";
const char* const kNamedMapUnreadable = "The named-property map of the pst file could not be read.";
const char* const kWorkFileFailed =
    "The pst file could not be read, or the work file in the temporary folder could not be written.";
const char* const kDeepCompleted = "Scanning process completed for selected PST file.";
const char* const kDeepStopped = "Scanning process stopped for selected PST file.";

BYTE EncodingByte(const RunSettings& settings) { return static_cast<BYTE>(settings.nEncryption & 0xFF); }

ScanResult Failed(const char* step) { return {ScanOutcome::kFailed, step, {}}; }

// A step that failed for a reason the user can act on: logged, and kept for the box.
ScanResult FailedBecause(RecoverySink& sink, const char* step, std::string reason) {
  sink.Log(reason.c_str());
  return {ScanOutcome::kFailed, step, std::move(reason)};
}

// While a step of the run reads, the reader works for the run: the run's Stop ends its
// scans and its progress goes to the run's watcher.
class WorkingFor {
 public:
  WorkingFor(PstClass& reader, RunContext& run) : m_reader(reader), m_before(reader.Run()) { reader.SetRun(&run); }
  ~WorkingFor() { m_reader.SetRun(m_before); }
  WorkingFor(const WorkingFor&) = delete;
  WorkingFor& operator=(const WorkingFor&) = delete;

 private:
  PstClass& m_reader;
  RunContext* m_before;
};

// The spill file in the work folder, created empty; false when there is none to use,
// after a log line with the system's reason, which goes to *reason as well.
bool OpenSpill(PstClass& reader, int mode, RecoverySink& sink, std::string* reason = nullptr) {
  const CString work = theApp.GetWorkFolderPath();
  int err = errno;
  const char* what = "The work folder could not be made in the temporary folder: ";
  if (!work.IsEmpty()) {
    if (reader.OpenSpill(work + SpillFileName(mode), &err)) return true;
    what = "The work file could not be created in the temporary folder: ";
  }
  const std::string line = std::string(what) + (err ? std::strerror(err) : "unknown reason") + ".";
  sink.Log(line.c_str());
  if (reason) *reason = line;
  return false;
}

// A file that does not even start as a PST file (a text file named .pst) is told so: the
// run's closing box only says that the scan was aborted.
ScanResult FailedOnFile(PstClass& reader, RecoverySink& sink, const char* step, const char* otherwise) {
  return FailedBecause(sink, step, reader.CheckHeader() != 1 ? kNotPstFile : otherwise);
}

ScanResult SpillFailed(PstClass& reader, int mode, RecoverySink& sink) {
  std::string reason;
  if (OpenSpill(reader, mode, sink, &reason)) return {ScanOutcome::kReady, nullptr, {}};
  return {ScanOutcome::kFailed, "cannot create the spill file", std::move(reason)};
}

ScanResult AdvancedSteps(PstClass& reader, const RunSettings& settings, RecoverySink& sink) {
  sink.Log("Scanning pst file....");
  const ScanResult spill = SpillFailed(reader, RECOVERY_MODE_ADVANCED, sink);
  if (spill.outcome != ScanOutcome::kReady) return spill;
  sink.Log("Parsing file....");
  if (!sink.Running()) return Failed(nullptr);
  if (!reader.ScanPages(EncodingByte(settings)))
    return FailedOnFile(reader, sink, "page scan failed", kPagesUnreadable);
  sink.Log("Loading file attributes ....");
  if (!sink.Running()) return Failed(nullptr);
  if (reader.LoadNamedPropertyMap() == -1)
    return FailedBecause(sink, "named-property map load failed", kNamedMapUnreadable);
  sink.Log("Creating internal tree structure of file..");
  if (!sink.Running()) return Failed(nullptr);
  reader.SetNodes(reader.BuildFolderTree());
  reader.ReadFileContext();
  sink.Log("Scanning Deleted Items in pst file.....");
  if (!sink.Running()) return Failed(nullptr);
  if (!reader.CollectMissingBlocks())
    return FailedBecause(sink, "collecting the missing blocks failed", kWorkFileFailed);
  sink.Log("Displaying folder structure in tree control....");
  if (!sink.Running()) return Failed(nullptr);
  if (!reader.RecoverDeletedBlocks()) return FailedBecause(sink, "deleted-block recovery failed", kWorkFileFailed);
  return {ScanOutcome::kReady, nullptr, {}};
}

ScanResult StandardSteps(PstClass& reader, const RunSettings& settings, RecoverySink& sink) {
  const ScanResult index = LoadStandardIndex(reader, settings, sink);
  if (index.outcome != ScanOutcome::kReady) return index;
  sink.Log("Loading file attributes....");
  if (!sink.Running()) return Failed(nullptr);
  if (reader.LoadNamedPropertyMap() == -1)
    return FailedBecause(sink, "named-property map load failed", kNamedMapUnreadable);
  sink.Log("Generating folder structure for corrupt pst file.....");
  if (!sink.Running()) return Failed(nullptr);
  reader.SetNodes(reader.BuildFolderTree());
  reader.ReadFileContext();
  return {ScanOutcome::kReady, nullptr, {}};
}

ScanResult DeepSteps(PstClass& reader, const RunSettings& settings, RecoverySink& sink) {
  sink.Log("Checking pst file integrity....");
  sink.ProgressMeasured();
  // The alignment option plays no part in Deep mode: it reads raw offsets.
  // The scan keeps its hits in the reader: they are not copied to be handed back.
  if (sink.Running()) reader.DeepScan(EncodingByte(settings));
  // Named properties (a distribution list's members) need the map, where the file still has it.
  if (sink.Running()) reader.LoadDeepNamedPropertyMap();
  reader.ReadFileContext();
  sink.ProgressRange(static_cast<INT64>(reader.DeepHits().size()));
  sink.Log("Displaying folder structure in tree control....");
  return {sink.Running() ? ScanOutcome::kReady : ScanOutcome::kStopped, nullptr, {}};
}

}  // namespace

RunSettings RunSettings::FromSnapshot(const SnapshotSettings& stored) { return From(stored, stored.bPlainTextPart); }

std::unique_ptr<PstClass> MakeReader(const RunSettings& settings) {
  std::unique_ptr<PstClass> reader = MakePstReader(settings.nPstType == PST_TYPE_ANSI);
  reader->SetPstType(settings.nPstType);
  reader->SetNonEnglishChars(settings.bNonEnglishChars);
  reader->SetEncryption(settings.nEncryption);
  reader->SetPlainTextPart(settings.bPlainTextPart);
  reader->SetKeptProperties(ItemKeepsProperty);
  return reader;
}

bool OpenRunReader(PstClass& reader, const CString& path, std::string* reason) {
  if (reader.Open(path) != 0) return true;
  // The reader keeps no error of its own: the system is asked again for its reason.
  int err = 0;
  CFile again;
  if (again.Open(path, CFile::modeRead, &err)) err = 0;
  if (reason)
    *reason = std::string("The PST file could not be opened: ") + (err ? std::strerror(err) : "unknown reason") + ".";
  return false;
}

const char* NotPstFileText() { return kNotPstFile; }

CString WithReason(const char* text, const std::string& reason) {
  CString shown(text);
  if (!reason.empty()) shown += CString("\n\n") + CString(reason.c_str());
  return shown;
}

const char* SpillFileName(int recoveryMode) {
  return recoveryMode == RECOVERY_MODE_ADVANCED ? "AdvTmp.txt" : "stdTmp.txt";
}

ScanResult LoadStandardIndex(PstClass& reader, const RunSettings& settings, RecoverySink& sink) {
  const WorkingFor during(reader, sink);
  sink.Log("Reading pst file header....");
  if (!sink.Running()) return Failed(nullptr);
  if (!reader.ReadHeader(EncodingByte(settings)))
    return FailedOnFile(reader, sink, "header read failed", kHeaderUnreadable);
  sink.Log("Creating folder structure for pst file....");
  if (!sink.Running()) return Failed(nullptr);
  if (!reader.LoadNodeBTree()) return FailedBecause(sink, "node B-tree load failed", kNodeIndexUnreadable);
  const ScanResult spill = SpillFailed(reader, RECOVERY_MODE_STANDARD, sink);
  if (spill.outcome != ScanOutcome::kReady) return spill;
  sink.Log("Parsing file....");
  if (!sink.Running()) return Failed(nullptr);
  if (!reader.LoadBlockBTree()) return FailedBecause(sink, "block B-tree load failed", kBlockIndexUnreadable);
  if (reader.IndexPagesLost()) sink.Log(kIndexPagesLost);
  return {ScanOutcome::kReady, nullptr, {}};
}

ScanResult RunRecoveryScan(PstClass& reader, const RunSettings& settings, RecoverySink& sink) {
  const WorkingFor during(reader, sink);
  if (settings.nRecoveryMode == RECOVERY_MODE_DEEP) return DeepSteps(reader, settings, sink);
  ScanResult result{ScanOutcome::kStopped, nullptr, {}};
  sink.Log("Checking pst file integrity....");
  if (sink.Running()) {
    if (settings.bHandleAlignment == 1) {
      sink.Log("Checking adjustment factor in pst file....");
      reader.SetAdjustmentFactor(reader.FindAdjustmentFactor());
    }
    result = settings.nRecoveryMode == RECOVERY_MODE_ADVANCED ? AdvancedSteps(reader, settings, sink)
                                                              : StandardSteps(reader, settings, sink);
    if (result.outcome == ScanOutcome::kReady) {
      // The listings, previews and the Save read items at places apart, each planning its
      // own spans: the system's read-ahead would only bring in other items' bytes.
      reader.AdvisePstAccess(CFile::Access::kScattered);
      return result;
    }
  }
  // A run that did not reach its end leaves no PST file open and no spill file behind.
  reader.Close();
  if (reader.SpillFile().IsOpen()) CFile::Remove(reader.SpillFile().GetFilePath());
  if (!sink.Running()) result.outcome = ScanOutcome::kStopped;
  return result;
}

const char* DeepModeRefusal(int encryption) {
  // The Deep scan reads heaps at raw offsets: no key to undo the cyclic encoding with,
  // and no heaps stored as such in 4 KB-page files.
  if (encryption == ENCRYPTION_HIGH)
    return "Deep mode does not work in High Encryption, please select another encryption option.";
  if (encryption == ENCRYPTION_DEFLECT)
    return "Deep mode does not work in Deflect Encryption, please select another encryption option.";
  return nullptr;
}

const char* RunEndText(int recoveryMode, ScanOutcome outcome, bool indexPagesLost) {
  if (recoveryMode == RECOVERY_MODE_DEEP) {
    if (outcome == ScanOutcome::kFailed) return kAborted;
    return outcome == ScanOutcome::kStopped ? kDeepStopped : kDeepCompleted;
  }
  switch (outcome) {
    case ScanOutcome::kReady:
      return indexPagesLost && recoveryMode == RECOVERY_MODE_STANDARD ? kCompletedPagesLost : kCompleted;
    case ScanOutcome::kStopped: return kStopped;
    default: return kAborted;
  }
}

void ForEachListedDeepHit(PstClass& reader, RecoverySink& sink,
                          const std::function<void(size_t, const ItemSummary&)>& listed) {
  const WorkingFor during(reader, sink);
  const DeepHitList& hits = reader.DeepHits();
  const size_t count = hits.size();
  // The bar moves in steps of a 200th: one report per hit would cost more than the read.
  const size_t step = std::max<size_t>(1, count / 200);
  for (size_t k = 0; k < count && sink.Running(); ++k) {
    const ItemSummary* found = ListedDeepHitSummary(reader, k);
    if ((k + 1) % step == 0 || k + 1 == count) sink.Progress(static_cast<INT64>(k + 1));
    if (!found) continue;
    // The filter hands out the reader's own summary read-only: the row gets a copy.
    ItemSummary summary = *found;
    summary.m_bDamaged = ListedDeepRowDamaged(reader, k, *found);
    listed(k, summary);
  }
}

RestoreFault RestoreSnapshotRun(CFile& snapshotFile, RecoverySnapshot& snap, PstClass& reader, RecoverySink& sink) {
  const WorkingFor during(reader, sink);
  if (!IsRegularFile(snap.strPstPath) || !reader.Open(snap.strPstPath)) return RestoreFault::kNoPstFile;
  // Offsets, the node list and the block index describe the file as it was scanned.
  if (reader.PstFile().GetLength() != static_cast<UINT64>(snap.nFileSize)) return RestoreFault::kPstChanged;
  // Another file of the same size is not the file either.
  if (snap.identity && MeasurePstIdentity(reader.PstFile()) != *snap.identity) return RestoreFault::kPstChanged;
  const int mode = snap.settings.nRecoveryMode;
  if (mode == RECOVERY_MODE_DEEP) {
    RestoreReaderState(snap, reader);
    return RestoreFault::kNone;
  }
  // The spill file goes where a run of this mode puts it, in this session's work folder:
  // a snapshot never decides which file gets overwritten.
  if (!OpenSpill(reader, mode, sink) || !CopySpillImage(snapshotFile, snap, reader.SpillImage()))
    return RestoreFault::kSpillFailed;
  RestoreReaderState(snap, reader);
  sink.Log("loading pst file attributes.");
  reader.LoadNamedPropertyMap();
  return RestoreFault::kNone;
}
