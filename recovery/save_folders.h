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
#include <unordered_map>
#include <vector>

#include "platform/cstring.h"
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

// The names taken in one folder. They are compared ignoring case, so that the saved tree
// can be copied to a file system that ignores case without two names meeting.
class NameSet {
 public:
  // What a try to create a name in the file system gave.
  enum Made { kMade, kExists, kFailed };
  // The first of stem + ext, stem + " (2)" + ext, ... that is not taken here and that
  // make() creates; empty when make() fails otherwise. Each stem keeps the counter it
  // reached, so that the names tried do not grow with the items that share a stem.
  CString Take(const CString& stem, const CString& ext, const std::function<Made(const CString& name)>& make);

 private:
  std::set<CString> m_taken;                          // lower-cased
  std::unordered_map<std::u16string, UINT64> m_next;  // lower-cased stem + ext: first counter not tried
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
  };
  NewFile CreateFile(const CString& stem, const CString& ext);
  // Closes a file from CreateFile; it is removed again when it was not written whole
  // (written false) or is empty. True when it stays.
  static bool Finish(NewFile& file, bool written);
  // CreateFile, the bytes, Finish: the file's name, empty when none stays.
  CString AddFile(const CString& stem, const CString& ext, const std::string& bytes);
  // A new file without a name on the chosen folder's file system, open for reading and
  // writing: it can be written before its name is known and given one by LinkFile; it
  // goes away when closed without one. -1 when the file system has no such files.
  int CreateUnnamedFile() const;
  // Gives an unnamed file the name CreateFile would have given a new file in the current
  // folder, without replacing anything there (link, never rename). Empty when it cannot
  // be linked; *linkFailed then tells that linking itself failed, not the folder.
  CString LinkFile(int fd, const CString& stem, const CString& ext, bool* linkFailed);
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
  // Names per folder, by the key of its tree item (nullptr: the chosen folder), and the
  // name each tree item's folder got.
  std::map<const void*, NameSet> m_mapNames;
  std::map<const void*, CString> m_mapMade;
};

// ---- the save ----
struct SaveHooks {
  std::function<bool()> running;  // false once Stop was given
  std::function<void(const CString& line)> log;
  std::function<void(const CString& folder)> folder;  // a checked folder starts
  std::function<void(INT64 done, INT64 total)> progress;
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
  // Items are written into new files without a name as soon as they are loaded, and
  // linked under their names in turn (where the file system has such files); false:
  // each item waits for its name before it is written.
  bool unnamedFiles = true;
};

struct SaveResult {
  enum End { kCompleted, kStopped, kNoDestination };
  End end = kCompleted;
  INT64 saved = 0;       // whole
  INT64 incomplete = 0;  // written with a body or attachment that could not be read, or damaged
  INT64 damaged = 0;     // of those, written with data from blocks that failed their check
  INT64 failed = 0;
  CString topFolder;  // where the items went, below the chosen folder
};

// Saves the items of folders (pre-order, each record once) below destination. Each item
// is loaded once, its document made, and written once to a new file (O_EXCL) named
// after its subject. Folders are made and names taken in item order, one item at a
// time, so that any number of threads gives the names one thread gives; loading and
// writing run on all threads. An item that does not load or write is logged and counted
// as failed, and the save goes on; no name is taken after hooks.running() said false.
// The hooks are called one at a time, from any of the threads.
SaveResult SaveCheckedFolders(PstClass& reader, const std::vector<CheckedFolder>& folders, const CString& destination,
                              const SaveOptions& options, const SaveHooks& hooks);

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
