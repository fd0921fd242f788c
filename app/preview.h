// The item preview of a grid row: what the "File Viewer" tab shows of a message, a
// contact, an appointment or a distribution list. The builder runs on a worker and hands
// every control change to the UI thread.
#pragma once
#include <string>
#include <utility>
#include <vector>

#include "platform/cstring.h"
#include "platform/filetime.h"
#include "platform/types.h"

struct ItemRecord;

// Which display the builder chose for the current item (theApp.m_nPreviewKind).
enum PreviewKind : int {
  PREVIEW_CONTACT = 1,
  PREVIEW_APPOINTMENT = 2,
  PREVIEW_MESSAGE = 3,
  PREVIEW_DISTLIST = 4,
};

// Reads up to cb bytes from the file object in cookie (a CFile* open for reading) into
// buffer and stores the count read in *pcb; returns 0. The rich view's loader calls it
// until it reads 0 bytes.
DWORD EditStreamReadCallback(uintptr_t cookie, BYTE* buffer, int32_t cb, int32_t* pcb);

namespace preview {

// The blank page: FF FE and the empty document in UTF-16LE.
std::string BlankPageBytes();

// A unique name "Tmp<hex>.tmp" in folder (which ends with '/'), made by creating the file
// exclusively and deleting it again; empty when none could be made.
CString UniqueTempName(const CString& folder);

// Item text in the file's width up to its terminator: 8-bit text in the item's code page
// (ansi) or UTF-16LE; limit bounds the bytes read when it is not 0.
CString ItemText(const ItemRecord& item, const BYTE* text, bool ansi, UINT64 limit = 0);

// Name/Value rows of the preview's list, in their order; an absent value is empty.
using PropertyRows = std::vector<std::pair<CString, CString>>;
PropertyRows ContactRows(const ItemRecord& item, bool ansi);
PropertyRows AppointmentRows(const ItemRecord& item, bool ansi);
PropertyRows DistListRows(const ItemRecord& item);

}  // namespace preview
