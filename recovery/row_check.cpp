#include "recovery/row_check.h"

#include <new>

#include "export/writer_text.h"
#include "items/item_records.h"
#include "platform/file.h"
#include "reader/pst_class.h"
#include "recovery/row_marks.h"

namespace {

bool TimeIsUp(std::chrono::steady_clock::time_point deadline, const std::atomic<bool>& stopped) {
  return stopped.load(std::memory_order_relaxed) || std::chrono::steady_clock::now() > deadline;
}

// The parts of item (attachments, embedded items with their own parts) that do not read
// whole, their data streamed past and dropped; -1 when the check stopped first.
int PartsNotWhole(PstClass& reader, const ItemRecord& item, std::chrono::steady_clock::time_point deadline,
                  const std::atomic<bool>& stopped) {
  int notWhole = 0;
  for (AttachmentRecord* a = item.pAttachments; a; a = a->pNext) {
    if (TimeIsUp(deadline, stopped)) return -1;
    if (a->nAttachMethod == kAttachEmbeddedMessage) {
      // Its blocks that fail their check join the owner's list as it loads.
      OwnedItem inner(reader.LoadEmbeddedItem(&item, a), ItemDeleter{&reader});
      if (!inner) {
        ++notWhole;
        continue;
      }
      const int innerParts = PartsNotWhole(reader, *inner, deadline, stopped);
      if (innerParts < 0) return -1;
      if (innerParts > 0 || inner->Condition().incomplete) ++notWhole;
      continue;
    }
    const writer::AttachmentData data = writer::StreamAttachment(reader, *a, [](const BYTE*, UINT64) { return true; });
    if (!data.found || !data.complete) ++notWhole;
  }
  return notWhole;
}

}  // namespace

RowCheckResult CheckRowItem(PstClass& reader, UINT64 nid, std::chrono::steady_clock::time_point deadline,
                            const std::atomic<bool>& stopped) {
  try {
    OwnedItem item(reader.LoadItemWithEntryId(nid), ItemDeleter{&reader});
    // What a read of a file no longer as it was scanned gave is no item of it.
    if (!reader.FileLost().empty()) return RowCheckResult::kUndecided;
    if (!item) return RowCheckResult::kNotWhole;
    // The parts' reads are the item's: they share its budget.
    ItemReadScope scope(reader, item->readBudget.get());
    const int parts = PartsNotWhole(reader, *item, deadline, stopped);
    if (parts < 0 || !reader.FileLost().empty()) return RowCheckResult::kUndecided;
    return item->Condition(reader.DamagedBlocks().size(), parts).Whole() ? RowCheckResult::kWhole
                                                                         : RowCheckResult::kNotWhole;
  } catch (const CFileException&) {
    return reader.FileLost().empty() ? RowCheckResult::kNotWhole : RowCheckResult::kUndecided;
  } catch (const std::bad_alloc&) {
    // The machine's want of memory says nothing of the item.
    return RowCheckResult::kUndecided;
  }
}

void CheckListedRows(PstClass& reader, const std::vector<RowToCheck>& rows, const std::atomic<bool>& stopped,
                     const std::function<void(const RowToCheck&)>& found) {
  for (const RowToCheck& row : rows) {
    if (stopped.load(std::memory_order_relaxed) || !reader.FileLost().empty()) return;
    // Marked by the listing, a preview or the Save already: nothing to tell.
    if (reader.Marks().Has(row.nid)) continue;
    const auto deadline = std::chrono::steady_clock::now() + kRowCheckTimeBound;
    if (CheckRowItem(reader, row.nid, deadline, stopped) != RowCheckResult::kNotWhole) continue;
    NoteRowDamaged(reader, row.nid);
    found(row);
  }
}
