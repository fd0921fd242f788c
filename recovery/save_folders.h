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
#include <vector>

#include "platform/cstring.h"
#include "platform/run_context.h"
#include "platform/types.h"

class PstClass;

namespace savefolders {

// One tree item on the way down to a checked folder. The key tells apart two items with
// the same label.
struct FolderStep {
  const void* key = nullptr;
  CString label;
};

// A checked folder as the tree shows it.
struct CheckedFolder {
  std::vector<FolderStep> path;  // from the top-level item down to the folder itself
  INT64 nodeIndex = -1;          // the folder's record in the reader's node list; -1: none
  bool deepHits = false;         // the Deep "Lost & Found": the Deep list's hits
};

// ---- names ----
// The longest stem taken from PST text, in UTF-8 bytes: a " (N)" counter and the
// extension still fit the file system's 255.
constexpr size_t kMaxStemBytes = 200;

// ".vcf" for contacts, ".ics" for appointments, ".eml" for every other kind.
const char* ExtensionFor(int32_t kind);
// A folder label or a subject as one safe path component (exportname::SafeFileName).
CString FolderNameFor(const CString& label);
CString ItemStemFor(const CString& subject);
// The folder the store's top item becomes: the PST file's name without its extension.
CString TopFolderNameFor(const CString& pstPath);
// A label without the item count the Deep list appends ("Lost & Found[12]").
CString LabelWithoutCount(const CString& label);

// The names taken in folders, each folder a scope of its own. They are compared ignoring
// case, so that the saved tree can be copied to a file system that ignores case without
// two names meeting. The set keeps no list of names: the file system knows which exist,
// and each stem keeps the counter it reached (every name below it is taken), which is
// all a name made from two stems can collide through. The counters of the stems met last
// are kept, up to kMaxStems in all; a stem met again after that starts over, and the file
// system passes over what it already holds (only names that differ in case alone can
// then meet).
class NameSet {
 public:
  static constexpr size_t kMaxStems = 16384;
  // What a try to create a name in the file system gave.
  enum Made { kMade, kExists, kFailed };
  // The first of stem + ext, stem + " (2)" + ext, ... that is not taken here and that
  // make() creates; empty when make() fails otherwise. Each stem keeps the counter it
  // reached, so that the names tried do not grow with the items that share a stem.
  // *counter: the counter of the name made (1 for the stem itself).
  CString Take(const CString& stem, const CString& ext, const std::function<Made(const CString& name)>& make,
               UINT64* counter = nullptr) {
    return Take(nullptr, stem, ext, make, counter);
  }
  CString Take(const void* scope, const CString& stem, const CString& ext,
               const std::function<Made(const CString& name)>& make, UINT64* counter = nullptr);
  size_t StemsKept() const { return m_stems.size(); }

 private:
  // The first counter not tried for a key; 1 when none was.
  UINT64 Next(const std::u16string& key) const;
  // Whether a lower-cased name was taken through any stem and extension that make it.
  bool Taken(const std::u16string& scope, const std::u16string& foldedName);
  UINT64& Counter(const std::u16string& key);

  // The stems kept lie side by side, each with its counter and its neighbours in the order
  // of use, and a table of their positions, open-addressed, finds them: a save of many
  // items makes and frees no node per stem, and its end does not walk one.
  static constexpr uint32_t kNone = UINT32_MAX;
  struct Stem {
    std::u16string key;
    UINT64 next = 1;
    uint32_t newer = kNone, older = kNone;
  };
  // The table's slot holding the stem of key, or the free slot where it would go.
  size_t SlotOf(const std::u16string& key, size_t hash) const;
  void Unlink(uint32_t stem);
  void MakeNewest(uint32_t stem);
  // Empties a slot, moving the stems after it that the gap would hide.
  void FreeSlot(size_t slot);
  void Grow();
  std::vector<Stem> m_stems;      // a stem's place is reused once kMaxStems are kept
  std::vector<uint32_t> m_table;  // stem + 1 per slot, 0 for a free one; a power of two long
  uint32_t m_newest = kNone, m_oldest = kNone;
  std::vector<std::u16string> m_exts;  // lower-cased, every one given
  // Kept buffers for the keys and names of one Take, so that it costs no allocation.
  std::u16string m_foldedStem, m_foldedExt, m_scope, m_key, m_folded, m_probe;
};

// The folders made below the chosen one. Every step goes through directory descriptors
// with O_NOFOLLOW, and every folder and file is new (O_EXCL, mkdirat), so that nothing is
// reached through a symbolic link, nothing outside the chosen folder is touched and no
// existing file is overwritten.
class FolderMaker {
 public:
  FolderMaker() = default;
  ~FolderMaker();
  FolderMaker(const FolderMaker&) = delete;
  FolderMaker& operator=(const FolderMaker&) = delete;

  // Opens the chosen folder; false when it is no folder that can be opened.
  bool Open(const CString& destination);
  // Makes the folders of path that are not made yet (each a new folder, named after its
  // label) and makes the last one current; false when one cannot be made. The calls come
  // in pre-order, so only the folders of the current path stay open.
  bool EnterFolder(const std::vector<FolderStep>& path);
  // A new empty file in the current folder, open for writing: its name is the first free
  // one of stem + ext, stem + " (2)" + ext, ... (stem made safe by ItemStemFor). The
  // folder is held with the file, so that it can be finished after other folders were
  // entered. fd is -1 when no file could be made.
  struct NewFile {
    int fd = -1;
    CString name;
    std::shared_ptr<const int> folder;
    // What the name was made of, for the next free one when it is found taken.
    CString stem, ext;
    UINT64 counter = 1;
  };
  NewFile CreateFile(const CString& stem, const CString& ext);
  // The name CreateFile would give, taken in turn but not yet made (fd -1): the thread that
  // writes the file makes it with Make, so that names keep the order they were taken in
  // while files are made on many threads.
  NewFile ReserveFile(const CString& stem, const CString& ext);
  // Makes a reserved file (O_EXCL); when something else made that name meanwhile, the next
  // free counter after it is taken. False when no file could be made.
  static bool Make(NewFile& file);
  // Closes a file from CreateFile; it is removed again when it was not written whole or
  // nothing was written (written false: the caller knows, so no stat is needed). True when
  // it stays.
  static bool Finish(NewFile& file, bool written);
  // CreateFile, the bytes, Finish: the file's name, empty when none stays.
  CString AddFile(const CString& stem, const CString& ext, const std::string& bytes);
  // The current folder's path below the chosen folder ("Outlook/Inbox"); the path of the
  // first folder made ("Outlook"), empty before one was made.
  CString CurrentPath() const;
  CString TopPath() const { return m_strTop; }

 private:
  struct Level {
    const void* key;
    std::shared_ptr<const int> fd;  // closed when the last file made in it is finished
    CString name;
  };
  int CurrentFd() const { return m_vecOpen.empty() ? m_nDestination : *m_vecOpen.back().fd; }
  void CloseFrom(size_t depth);

  int m_nDestination = -1;
  CString m_strDestination;
  CString m_strTop;
  std::vector<Level> m_vecOpen;  // the current path, top first
  // Names per folder, scoped by the key of its tree item (nullptr: the chosen folder), and
  // the name each tree item's folder got.
  NameSet m_names;
  std::map<const void*, CString> m_mapMade;
};

// ---- the save ----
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
  // thread's, say one the system does not run for a while). Past that, an item is written
  // at once into an unlinked file of the thread's in work and copied into its own file
  // when named, so that the threads can run far ahead in little memory. 0: every such
  // item goes through that file. Without a work folder, or when its file cannot be
  // written, items stay loaded.
  size_t loadedHeldPerThread = 16;
};

struct SaveResult {
  // kFileLost: the PST file could no longer be read (cut short, a read error), before the
  // save or during it; fileLost says why.
  enum End { kCompleted, kStopped, kNoDestination, kFileLost };
  End end = kCompleted;
  std::string fileLost;
  INT64 saved = 0;       // whole
  INT64 incomplete = 0;  // written with a body or attachment that could not be read, or damaged
  INT64 damaged = 0;     // of those, written with data from blocks that failed their check
  INT64 failed = 0;
  INT64 spooled = 0;        // items written through a thread's file in the work folder
  UINT64 spooledBytes = 0;  // and their bytes, copied from there into their own files
  CString topFolder;        // where the items went, below the chosen folder
};

// Saves the items of folders (pre-order, each record once) below destination. Each item
// is loaded once, its document made, and written once to a new file (O_EXCL) named
// after its subject, made by the thread that writes it. Folders are made and names taken
// in item order, one item at a time, so that any number of threads gives the names one
// thread gives; loading and writing run on all threads. An item that does not load or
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
