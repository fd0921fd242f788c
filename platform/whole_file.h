// Files that take their name only once they are written whole. A file is made without a
// name in the folder it goes to (O_TMPFILE), or, where the file system makes no unnamed
// files, under a short hidden name there; it is named when its writer says it is whole.
// A write that fails or is stopped, and a process killed meanwhile, leave nothing under
// the name (and with an unnamed file, nothing at all).
#pragma once
#include <string>

namespace plat {

// A file being written in a folder, not yet under its name.
struct PendingFile {
  int fd = -1;
  std::string hidden;  // its hidden name in the folder; empty when it has none (unnamed)
};

// A new file in folder (a directory descriptor), open for writing, mode 0666 less the
// umask, as any other new file; unnamed where the file system allows it. False (errno
// says why) when none could be made.
bool OpenPending(int folder, PendingFile* out);
// The same always under a hidden name: the way taken where unnamed files cannot be made.
bool OpenPendingHidden(int folder, PendingFile* out);
// A new unnamed file in folder, open for reading and writing, for bytes written before the
// folder they go to is known: NamePending names it in any folder of the same file system.
// False (errno says why) where the file system makes no unnamed files.
bool OpenUnnamed(int folder, PendingFile* out);

// How giving a pending file its name went.
enum class Naming {
  kNamed,   // it has the name now
  kExists,  // something has that name already: nothing was replaced, the file is still pending
  kFailed,  // it could not be named (errno says why); the file is still pending
};

// Gives the pending file name in folder without ever replacing what is there, so that two
// writers that want one name cannot both have it. The descriptor stays open.
Naming NamePending(int folder, PendingFile& file, const std::string& name);

// Gives the pending file name in folder, replacing a file there in one step (a reader sees
// the old file or the new one, never a part). False when that fails (errno says why).
bool NamePendingReplacing(int folder, PendingFile& file, const std::string& name);

// Removes the hidden name of a file that is not to be kept (an unnamed file goes when its
// descriptor is closed). The descriptor stays open.
void DropPending(int folder, PendingFile& file);

}  // namespace plat
