// One attachment of an item saved to a file: its data byte for byte, or an embedded item
// as the file its writer makes (".eml", ".ics" or ".vcf" after the given path).
#include <filesystem>
#include <memory>
#include <system_error>

#include "export/safe_name.h"
#include "export/writer_text.h"
#include "items/item_records.h"
#include "reader/pst_class.h"

namespace {

constexpr int32_t kAttachEmbeddedMessage = 5;

}  // namespace

namespace {

// A writer hands back the path it tried also when it could not create the file.
CString IfWritten(const CString& path) {
  std::error_code ec;
  return !path.IsEmpty() && std::filesystem::is_regular_file(path.ToUtf8(), ec) ? path : CString();
}

}  // namespace

CString PstClass::SaveAttachment(ItemRecord* item, CString path, int number, UINT64 /*nid*/) {
  m_bAttachmentIncomplete = 0;
  if (!item || number < 1) return CString();
  AttachmentRecord* a = item->pAttachments;
  for (int n = 1; a && n < number; ++n) a = a->pNext;
  if (!a) return CString();

  // The caller names the file; its name part is made safe all the same, so that the file
  // lands directly in the folder the path gives.
  const int slash = path.ReverseFind(u'/');
  const CString folder = slash >= 0 ? path.Left(slash + 1) : CString();
  const CString target = exportname::PathInFolder(folder, slash >= 0 ? path.Mid(slash + 1) : path);

  if (a->nAttachMethod != kAttachEmbeddedMessage) {
    // The data of their own size, whatever it is, held once.
    const writer::AttachmentData data = writer::ReadAttachment(*this, *a, false);
    if (!data.found) return CString();
    const BYTE* bytes = data.data ? data.bytes() : a->pbData.get();
    CFile f;
    int err = 0;
    if (!f.Open(target, CFile::modeCreate | CFile::modeReadWrite, &err))
      throw CFileException("cannot create " + target.ToUtf8(), err);
    if (bytes) writer::WriteAll(f, bytes, data.size);
    f.Close();
    if (!data.complete) {
      m_bAttachmentIncomplete = 1;
      return CString();
    }
    return target;
  }

  // The embedded item is read from its own node and subnodes, bodies included.
  OwnedItem inner(LoadEmbeddedItem(item, a), ItemDeleter{this});
  if (!inner) return CString();
  switch (inner->nKind) {
    case ITEM_KIND_NOTE:
    case ITEM_KIND_OTHER:
    case ITEM_KIND_JOURNAL:
    case ITEM_KIND_STICKY_NOTE:
    case ITEM_KIND_TASK:
    case ITEM_KIND_REPORT:
      // A fallback name, should the writer need one, stays in the same folder.
      return IfWritten(SaveMessageAsEml(inner.get(), target + ".eml", 0, 0, folder));
    case ITEM_KIND_APPOINTMENT: return IfWritten(SaveAppointmentAsIcs(inner.get(), target + ".ics"));
    case ITEM_KIND_CONTACT: return IfWritten(SaveContactAsVcf(inner.get(), target + ".vcf"));
    default: return CString();
  }
}
