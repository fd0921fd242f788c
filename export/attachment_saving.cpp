// One attachment of an item saved to a file: its data byte for byte, or an embedded item
// as the file its writer makes (".eml", ".ics" or ".vcf" after the given path).
#include <cerrno>
#include <filesystem>
#include <memory>
#include <system_error>

#include "export/message_writer.h"
#include "export/safe_name.h"
#include "export/writer_text.h"
#include "items/item_records.h"
#include "reader/pst_class.h"

namespace {}  // namespace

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

  // The item's reads, its attachments' included, share its budget.
  ItemReadScope scope(*this, item->readBudget.get());
  if (a->nAttachMethod != kAttachEmbeddedMessage) {
    // The data go from their blocks to the file as they are read, never held whole, and
    // the file takes its name only once they all arrived: a cut attachment leaves no part
    // of itself behind.
    writer::WholeFile out;
    if (!out.Open(target)) throw CFileException("cannot create " + target.ToUtf8(), errno);
    CFile& f = out.File();
    // A failed write is the caller's to hear of, not a damaged attachment.
    const writer::AttachmentData data = writer::StreamAttachmentOrThrow(
        *this, *a, [&f](const BYTE* bytes, UINT64 n) { writer::WriteAll(f, bytes, n); });
    if (!data.found || !data.complete) {
      out.Discard();
      m_bAttachmentIncomplete = data.found ? 1 : 0;
      return CString();
    }
    // An empty attachment is an empty file.
    if (!out.Keep(true)) throw CFileException("cannot write " + target.ToUtf8(), errno);
    return target;
  }

  // The embedded item is read from its own node and subnodes, bodies included.
  OwnedItem inner(LoadEmbeddedItem(item, a), ItemDeleter{this});
  if (!inner) return CString();
  // As the Save counts an item: not whole when a part of it could not be read whole.
  const auto noteWhole = [this, &inner](const CString& written, bool partsCut) {
    if (inner->Condition(0, partsCut ? 1 : 0).incomplete) m_bAttachmentIncomplete = 1;
    return written;
  };
  switch (inner->nKind) {
    case ITEM_KIND_NOTE:
    case ITEM_KIND_OTHER:
    case ITEM_KIND_JOURNAL:
    case ITEM_KIND_STICKY_NOTE:
    case ITEM_KIND_TASK:
    case ITEM_KIND_REPORT: {
      // A fallback name, should the writer need one, stays in the same folder.
      const CString written = IfWritten(SaveMessageAsEml(inner.get(), target + ".eml", 0, 0, folder));
      return noteWhole(written, eml::LastWriteStats().incompleteParts > 0);
    }
    case ITEM_KIND_APPOINTMENT: return noteWhole(IfWritten(SaveAppointmentAsIcs(inner.get(), target + ".ics")), false);
    case ITEM_KIND_CONTACT: return noteWhole(IfWritten(SaveContactAsVcf(inner.get(), target + ".vcf")), false);
    default: return CString();
  }
}
