#include "recovery/save_item.h"

#include <algorithm>
#include <new>

#include "export/item_file.h"
#include "export/writer_text.h"
#include "reader/file_text.h"
#include "reader/format.h"
#include "reader/item_summary.h"
#include "reader/pst_class.h"
#include "recovery/item_filter.h"
#include "recovery/row_marks.h"

namespace savefolders {

namespace {

// The subject the item's name is made from: PidTagSubject without its prefix marker, as
// the message list shows it.
CString SubjectOf(const PstClass& reader, const ItemRecord& item) {
  const MessageRecord* m = item.pMessage;
  if (!m || !m->pSubject) return CString();
  // The builder's copy is terminated in its width.
  return filetext::DecodeAt(item.nCodePage, m->pSubject->pszText.get(), reader.PstType() == PST_TYPE_UNICODE);
}

// One step of a save, in the order one thread takes them: entering a checked folder
}  // namespace

Prepared Prepare(PstClass& reader, const CheckedFolder& folder, INT64 index, const CString& work) {
  Prepared p;
  p.item = OwnedItem(nullptr, ItemDeleter{&reader});
  try {
    if (folder.deepHits) {
      const DeepScanHit hit = reader.DeepHits()[static_cast<size_t>(index)];
      p.rowKey = DeepRowKey(reader, static_cast<size_t>(index));
      // Only the hits that the Deep list shows are items of "Lost & Found".
      const ItemSummary* summary = ListedDeepHitSummary(reader, static_cast<size_t>(index));
      if (!summary) {
        p.outcome = Prepared::kNotAnItem;
        return p;
      }
      p.subject = summary->m_strSubject;
      p.item.reset(reader.LoadItemAtOffset(hit.ib, hit.cb));
    } else {
      p.rowKey = reader.Nodes()[static_cast<size_t>(index)].nid;
      // Only the folder listing's rows are items of the folder: a node it leaves out (a
      // system item, one whose class or summary cannot be read) is not saved either.
      const ItemSummary* summary = reader.GetItemSummary(p.rowKey);
      if (!summary || !IsListedNode(reader, p.rowKey, *summary) || !IsReadableSummary(*summary)) {
        p.outcome = Prepared::kNotAnItem;
        return p;
      }
      p.item.reset(reader.LoadItemWithEntryId(p.rowKey));
    }
    if (!p.item) return p;
    p.subject = SubjectOf(reader, *p.item);
    // Every kind is written from what the item has, a contact or appointment without its
    // own record as well, as the probe writes it.
    p.form = itemfile::FormFor(p.item->nKind);
    p.message = p.form == itemfile::Form::kEml;
    // No folder of the save's: a temporary file never lands among the saved items.
    if (p.message) p.document = eml::ComposeMessage(reader, *p.item, eml::kEmlForm, work);
    p.incomplete = p.item->Condition(0, p.document.incompleteParts()).incomplete;
    // The load and the document's reads (attachments, embedded items) together.
    p.damaged = reader.DamagedBlocks();
    p.ext = itemfile::ExtensionOf(p.form);
    p.outcome = Prepared::kReady;
  } catch (const CFileException&) {
    p.document = eml::ComposedMessage();
    p.item.reset();
    p.outcome = Prepared::kFailed;
  } catch (const std::bad_alloc&) {
    p.document = eml::ComposedMessage();
    p.item.reset();
    p.outcome = Prepared::kFailed;
  }
  return p;
}

// Prepare, unless the item's reads met the file gone bad: then what they gave is no item.
Prepared PrepareWhileReadable(PstClass& reader, const CheckedFolder& folder, INT64 index, const CString& work) {
  Prepared p = Prepare(reader, folder, index, work);
  if (!reader.FileLost().empty()) {
    p.document = eml::ComposedMessage();
    p.item.reset();
    p.outcome = Prepared::kFileLost;
  }
  return p;
}

bool WriteInto(PstClass& reader, Prepared& p, int fd, const CString& name, std::string* encoded, UINT64* bytes,
               bool* threw) {
  CFile file;
  file.Attach(fd, name);
  struct Lent {
    CFile& file;
    ~Lent() { file.Detach(); }
  } lent{file};
  // The reader's list is the item it loaded last, which this thread may have made ready
  // after this one: the writer's reads are gathered apart and join this item's list.
  struct Gather {
    PstClass& reader;
    Prepared& p;
    std::vector<UINT64> last;
    ~Gather() {
      try {
        for (UINT64 bid : reader.DamagedBlocks())
          if (std::find(p.damaged.begin(), p.damaged.end(), bid) == p.damaged.end()) p.damaged.push_back(bid);
      } catch (const std::bad_alloc&) {
        // Counted damaged all the same: the list only needs to be non-empty.
        if (p.damaged.empty() && !reader.DamagedBlocks().empty()) reader.SwapDamagedBlocks(p.damaged);
      }
      reader.SwapDamagedBlocks(last);
    }
  } gather{reader, p, {}};
  reader.SwapDamagedBlocks(gather.last);
  struct Tell {
    CFile& file;
    UINT64* bytes;
    ~Tell() {
      if (bytes) *bytes = file.BytesWritten();
    }
  } tell{file, bytes};
  if (threw) *threw = true;
  try {
    // Attachments are read as the document is written, and a picture or attachment read
    // meanwhile may pass the item's budget: only now is it known whether all arrived whole.
    const int partsNotWhole =
        itemfile::WriteItem(reader, *p.item, p.form, file, CString(), p.message ? &p.document : nullptr, encoded);
    if (p.item->Condition(0, partsNotWhole).incomplete) p.incomplete = true;
  } catch (const CFileException&) {
    return false;
  } catch (const std::bad_alloc&) {
    return false;
  }
  if (threw) *threw = false;
  return file.BytesWritten() > 0;
}

bool WriteAhead(PstClass& reader, Prepared& p, int fd, std::string* encoded, UINT64* bytes, bool* threw) {
  ItemReadBudget budget;
  const bool budgeted = p.item && p.item->readBudget;
  if (budgeted) budget = *p.item->readBudget;
  const bool written = WriteInto(reader, p, fd, CString("ahead"), encoded, bytes, threw);
  if (*threw && budgeted) *p.item->readBudget = budget;
  return written;
}

}  // namespace savefolders
