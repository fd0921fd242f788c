// One item of a save: loaded and made ready for its name, then written into its file.
#pragma once
#include <string>
#include <vector>

#include "export/item_file.h"
#include "export/message_writer.h"
#include "items/item_records.h"
#include "platform/cstring.h"
#include "platform/types.h"
#include "recovery/save_folders.h"

class PstClass;

namespace savefolders {

// An item made ready for its name: loaded, and its document made when it is a message.
struct Prepared {
  // kFileLost: reads of the item met a file no longer as it was scanned.
  enum Outcome { kReady, kFailed, kNotAnItem, kIncomplete, kFileLost } outcome = kFailed;
  // A body or attachment the item names could not be read: the file holds what was
  // read, and the item is not counted as whole.
  bool incomplete = false;
  // Blocks of it whose stored check value failed: written as read, counted apart. The
  // writer reads attachments while it writes them: their blocks join the list then.
  std::vector<UINT64> damaged;
  UINT64 rowKey = 0;                     // the key its row's mark is kept under (row_marks.h)
  CString subject = CString("unknown");  // what a summary that cannot be read shows
  const char* ext = nullptr;
  OwnedItem item;
  itemfile::Form form = itemfile::Form::kEml;
  bool message = false;           // written as ".eml": its document is made
  eml::ComposedMessage document;  // made from the item, which it may point into
};

Prepared Prepare(PstClass& reader, const CheckedFolder& folder, INT64 index, const CString& work);

// Prepare, unless the item's reads met the file gone bad: then what they gave is no item.
Prepared PrepareWhileReadable(PstClass& reader, const CheckedFolder& folder, INT64 index, const CString& work);

// Writes a prepared item into its new file, whose descriptor stays the caller's; false when
// a write fails or nothing was written. A message is encoded into the thread's buffer (kept
// from one message to the next) and written at once.
// *threw: a file error or no memory ended the write (the bytes written are then a part).
bool WriteInto(PstClass& reader, Prepared& p, int fd, const CString& name, std::string* encoded,
               UINT64* bytes = nullptr, bool* threw = nullptr);

// WriteInto for an item written before its name is known, into a file it may be copied from
// later: when the write throws, the item's read budget is put back, so that a second write
// (into its own file, once named) can read what this one did.
bool WriteAhead(PstClass& reader, Prepared& p, int fd, std::string* encoded, UINT64* bytes, bool* threw);

}  // namespace savefolders
