// The folders and files of a save, made below the folder the user chose.
#pragma once
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/cstring.h"
#include "platform/types.h"
#include "platform/whole_file.h"
#include "recovery/save_names.h"

namespace savefolders {

// One tree item on the way down to a checked folder. The key tells apart two items with
// the same label.
struct FolderStep {
  const void* key = nullptr;
  CString label;
};

// The folders made below the chosen one. Every step goes through directory descriptors
// with O_NOFOLLOW, and every folder and file is new (mkdirat; a file takes its name by a
// link or rename that never replaces), so that nothing is reached through a symbolic link,
// nothing outside the chosen folder is touched and no existing file is overwritten. A file
// is written without its name and named only once it is whole (plat::OpenPending): a Save
// that fails, is stopped or is killed leaves no part of a file under a name.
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
  // A new empty file in the current folder, open for writing (pending.fd), to be named by
  // Finish: its name is the first free one of stem + ext, stem + " (2)" + ext, ... (stem
  // made safe by ItemStemFor). The folder is held with the file, so that it can be
  // finished after other folders were entered. pending.fd is -1 when no file could be made.
  struct NewFile {
    plat::PendingFile pending;
    CString name;
    std::shared_ptr<const int> folder;
    // What the name was made of, for the next free one when it is found taken.
    CString stem, ext;
    UINT64 counter = 1;
  };
  NewFile CreateFile(const CString& stem, const CString& ext);
  // A folder entered, held open so that names can still be taken in it after other
  // folders were entered: its names' scope and its descriptor (none: the chosen folder).
  struct Place {
    const void* key = nullptr;
    std::shared_ptr<const int> fd;
  };
  // The current folder (the last one EnterFolder made current).
  Place CurrentPlace() const;
  // The name CreateFile would give, taken in turn but not yet made (pending.fd -1): the
  // thread that writes the file makes it with Make, so that names keep the order they were
  // taken in while files are made on many threads. ReserveFileIn takes it in a folder
  // entered before, which need not be the current one: each folder's names depend only on
  // the order of the names taken in it.
  NewFile ReserveFile(const CString& stem, const CString& ext) { return ReserveFileIn(CurrentPlace(), stem, ext); }
  NewFile ReserveFileIn(const Place& place, const CString& stem, const CString& ext);
  // Makes a reserved file, still without its name. False when no file could be made.
  static bool Make(NewFile& file);
  // Closes a file from CreateFile or Make. When it was written whole (written true: the
  // caller knows, so no stat is needed) it takes its name now, without replacing anything:
  // when something else made that name meanwhile, the next free counter after it is taken
  // (name and counter say which). Otherwise nothing of it stays. True when it stays.
  // dropPages: the file's pages are written back now and left out of the page cache, so that
  // what is written does not push out what is still to be read.
  static bool Finish(NewFile& file, bool written, bool dropPages = false);
  // A file for an item written before its name and folder are known: unnamed, in the chosen
  // folder, whose file system every folder of the save shares. False where that file system
  // makes no unnamed files.
  bool Park(plat::PendingFile* out) const;
  // Names a parked file that was written whole as Finish names one (file says where and
  // what), and closes it. Where it cannot be linked into file's folder, its bytes are
  // copied into a file made there. True when it stays.
  static bool FinishParked(NewFile& file, plat::PendingFile& parked, bool dropPages = false);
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
  // Gives the pending file the first free name from its counter on; false when none.
  static bool TakeFreeName(NewFile& file);
  // Closes the pending file; a named one whose close fails loses its name again.
  static bool ClosePending(NewFile& file, bool named);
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

// Writes all of data to fd; false when a write fails.
bool WriteWhole(int fd, const char* data, size_t size);
// Copies length bytes of from, at offset, to the end of to (buffer: the room for a copy the
// kernel cannot make itself); false when they cannot all be copied.
bool CopyBytes(int from, UINT64 offset, UINT64 length, int to, std::string* buffer);

}  // namespace savefolders
