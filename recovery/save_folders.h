// Saving the items of the checked folders: the folder hierarchy is made again below a
// folder the user chose, and each item is written there by its writer (messages and
// the other kinds as ".eml", contacts as ".vcf", appointments as ".ics") under a name
// made from its subject. Nothing here needs a window: the main window collects the
// checked folders on the UI thread and runs SaveCheckedFolders on a worker, and the
// export benchmark runs it as it is.
#pragma once
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/cstring.h"
#include "platform/run_context.h"
#include "platform/types.h"
#include "recovery/folder_maker.h"
#include "recovery/save_names.h"

class PstClass;

namespace savefolders {

// A checked folder as the tree shows it.
struct CheckedFolder {
  std::vector<FolderStep> path;  // from the top-level item down to the folder itself
  INT64 nodeIndex = -1;          // the folder's record in the reader's node list; -1: none
  bool deepHits = false;         // the Deep "Lost & Found": the Deep list's hits
};

struct SaveOptions {
  // A private folder (with its trailing slash) for the temporary files of embedded
  // appointments and contacts.
  CString work;
  // Items are loaded and written on this many threads, each with a reader of its own:
  // the one given to SaveCheckedFolders, and openReader's for the others (normally the
  // given one's OpenCopy), all opened before the first item is loaded. A thread whose
  // reader does not open does not run.
  int threads = 1;
  std::function<std::unique_ptr<PstClass>()> openReader;
  // Items a thread keeps loaded while they wait for the names of earlier items (another
  // thread's, say one the system does not run for a while). Past that, an item whose
  // thread waits on another thread's step is written at once, so that the threads can run
  // far ahead in little memory; behind named items the thread writes those first
  // (save_work.h). 0: every such item is written so. It goes into an unnamed file of its
  // own in the chosen folder, named when its name is taken (the bytes are written once);
  // where the file system makes no unnamed files, or the thread holds as many open as it
  // may, into an unlinked file of the thread's in work, copied into its own file when
  // named. Without either, items stay loaded.
  size_t loadedHeldPerThread = 16;
  // False: items written ahead always go through the work folder's file (the way taken
  // where unnamed files cannot be made).
  bool writeAheadUnnamed = true;
  // Starts a thread of the save running body; empty: std::thread. May throw what
  // std::thread throws (std::system_error when the system has no thread to give).
  std::function<std::thread(std::function<void()> body)> startThread;
};

struct SaveResult {
  // kFileLost: the PST file could no longer be read (cut short, a read error), before the
  // save or during it; fileLost says why. kThreadFailed: a thread of the save could not be
  // started; threadFailed says why. The threads that did start ended after writing what
  // was named by then. kNothingListed: the checked folders list no item, and the index the
  // Standard run walked lost pages, so that items may lie below them (Advanced lists them).
  enum End { kCompleted, kStopped, kNoDestination, kFileLost, kThreadFailed, kNothingListed };
  End end = kCompleted;
  std::string fileLost;
  std::string threadFailed;
  INT64 saved = 0;       // whole
  INT64 incomplete = 0;  // written with a body or attachment that could not be read, or damaged
  INT64 damaged = 0;     // of those, written with data from blocks that failed their check
  INT64 failed = 0;
  INT64 spooled = 0;        // items written through a thread's file in the work folder
  UINT64 spooledBytes = 0;  // and their bytes, copied from there into their own files
  INT64 parked = 0;         // items written ahead of their names into their own unnamed files
  UINT64 parkedBytes = 0;   // and their bytes, written once
  CString topFolder;        // where the items went, below the chosen folder
};

// Saves the items of folders (pre-order, each record once) below destination. Each item
// is loaded once, its document made, and written once to a new file (O_EXCL) named
// after its subject, made by the thread that writes it. Folders are made and names taken
// one step at a time, each folder's names in the order of its items, so that any number of
// threads gives the names one thread gives; the items of consecutive folders are loaded
// in the order they lie in the file; loading and writing run on all threads. An item that does not load or
// write is logged and counted as failed, and the save goes on; no name is taken after
// run.Running() said false. Any other exception, a fault of the program, ends the save
// on every thread and reaches the caller. A file that no longer reads as it was scanned
// (PstClass::StillReadable, before the save; a read of any thread's reader during it)
// ends the save as a failure: the item whose reads met it is not saved, and no name is
// taken after it. The run hears of each checked folder as it starts (Status and Log),
// each item counted (Progress, after a ProgressRange of the items to count) and each
// item that failed or was saved incomplete (Log); its reports come one at a time, from
// any of the threads.
SaveResult SaveCheckedFolders(PstClass& reader, const std::vector<CheckedFolder>& folders, const CString& destination,
                              const SaveOptions& options, RunContext& run);

// Threads for a save on this machine.
int SaveThreadCount();

// The closing text: how the save ended, with the items saved and failed.
CString ClosingText(const SaveResult& result);
// Whether path is a folder the user may create folders in.
bool IsWritableFolder(const CString& path);

// What the Save command hands its worker.
struct SaveJob {
  CString destination;
  std::vector<CheckedFolder> folders;
};

}  // namespace savefolders
