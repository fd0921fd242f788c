// One recovery run of a PST file, without a window: the reader made for the file's
// settings, the scan steps of each recovery mode in their order with their log lines, the
// spill files, the Deep list, and a snapshot put back into a new reader. The main window's
// workers, pst-probe and the benchmarks all run it; what a run reports, and its Stop, go
// through the run's RunContext, which the reader works for while a step of the run reads.
#pragma once
#include <functional>
#include <memory>
#include <string>

#include "platform/app_core.h"
#include "platform/cstring.h"
#include "platform/run_context.h"
#include "platform/types.h"
#include "platform/window.h"
#include "recovery/snapshot_file.h"

class PstClass;
struct ItemSummary;

// Reports come on the thread that runs the scan.
using RecoverySink = RunContext;

// The settings a run needs, as the settings dialog and a snapshot give them.
struct RunSettings {
  int nPstType = PST_TYPE_ANSI;
  int nEncryption = ENCRYPTION_COMPRESSIBLE;
  int bHandleAlignment = 0;
  int nRecoveryMode = RECOVERY_MODE_STANDARD;
  int bNonEnglishChars = 0;
  int bPlainTextPart = 0;

  static RunSettings FromSnapshot(const SnapshotSettings& stored);

  // The fields that the dialog's choice and a stored snapshot name alike.
  template <class Chosen>
  static RunSettings From(const Chosen& chosen, int plainTextPart) {
    RunSettings settings;
    settings.nPstType = chosen.nPstType;
    settings.nEncryption = chosen.nEncryption;
    settings.bHandleAlignment = chosen.bHandleAlignment;
    settings.nRecoveryMode = chosen.nRecoveryMode;
    settings.bNonEnglishChars = chosen.bNonEnglishChars;
    settings.bPlainTextPart = plainTextPart;
    return settings;
  }
};

// The reader for the file type (Pst32Class for ANSI files), with the settings copied in.
// The file is not opened yet.
std::unique_ptr<PstClass> MakeReader(const RunSettings& settings);

// Opens the PST file read-only; reason, when given, receives why it could not be opened.
bool OpenRunReader(PstClass& reader, const CString& path, std::string* reason = nullptr);

// Why a file is refused that does not start with a PST file header.
const char* NotPstFileText();

// The text a refusal's box shows: the program's text, then the reason (when there is one)
// in a paragraph of its own.
CString WithReason(const char* text, const std::string& reason);

// The spill file a Standard or Advanced run writes in the work folder.
const char* SpillFileName(int recoveryMode);

enum class ScanOutcome {
  kReady,    // the reader holds the mode's scan state
  kFailed,   // a step failed
  kStopped,  // Stop came before a step, or while it ran
};

struct ScanResult {
  ScanOutcome outcome = ScanOutcome::kFailed;
  // The step that failed, in a few words ("header read failed"); null when none did.
  const char* failedStep = nullptr;
  // Why it failed, as the user is told it after the run's closing text (a system error,
  // a file that is no PST file); empty when the step gave no reason.
  std::string reason;
};

// Runs the scans of the settings' mode on an opened reader, in their order: Standard and
// Advanced end with the folder records linked, Deep with the heaps found. A Standard or
// Advanced run that does not reach its end closes the PST file and deletes its spill file;
// the caller then drops the reader.
ScanResult RunRecoveryScan(PstClass& reader, const RunSettings& settings, RecoverySink& sink);

// The first steps of a Standard run: header, node B-tree, spill file, block B-tree.
ScanResult LoadStandardIndex(PstClass& reader, const RunSettings& settings, RecoverySink& sink);

// Why a Deep run cannot read a file with these settings (the cyclic encoding, 4 KB
// pages), as the settings dialog's refusal says it; null when it can.
const char* DeepModeRefusal(int encryption);

// The texts that end a run in the log and the message box. A Standard run whose index
// walk lost pages (PstClass::IndexPagesLost) says so and suggests Advanced mode.
const char* RunEndText(int recoveryMode, ScanOutcome outcome, bool indexPagesLost = false);

// The Deep list: calls listed(k, summary) for each hit k of the reader's Deep hits whose
// summary the list shows, in order; the bar moves in steps of a 200th of the hits. Ends
// early when Stop comes.
void ForEachListedDeepHit(PstClass& reader, RecoverySink& sink,
                          const std::function<void(size_t, const ItemSummary&)>& listed);

// Why a snapshot could not be put back.
enum class RestoreFault {
  kNone,
  kNoPstFile,    // the PST file it names is missing, or not a regular file
  kPstChanged,   // the PST file's size, or its identity when the snapshot has one, differs
  kSpillFailed,  // the spill file could not be written
};

// Opens the PST file a checked snapshot names in a reader made by MakeReader for its
// settings and puts the scan state back: the Deep hits, or the spill image (copied from
// the snapshot file to this mode's spill file in the work folder), the node list and the
// block index, then the named-property map. snap.identity, when set, must match the file.
RestoreFault RestoreSnapshotRun(CFile& snapshotFile, RecoverySnapshot& snap, PstClass& reader, RecoverySink& sink);
