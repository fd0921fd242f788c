// The damaged mark of a listed row: the one the grid draws and pst-probe list prints, from
// one place. A row is marked when the listing's own reads met damaged data of its item,
// when the scan that read every block of the file found one of the item's blocks missing
// or failing its check (a lookup, nothing is read again), or when a preview or a Save of
// the item found it not whole earlier in the run. A mark, once found, stays on the row.
#pragma once
#include <cstddef>
#include <cstdint>

#include "platform/types.h"

class PstClass;
struct ItemSummary;

// The mark of the row of node list record `record`, listed with this summary; noted for
// the run under the node's NID.
bool ListedRowDamaged(PstClass& reader, int64_t record, const ItemSummary& summary);
// The same with the scan's answer for the row already asked (ScanFoundDamageOfRow, on a
// copy of the reader that summarised the row on another thread).
bool ListedRowDamaged(PstClass& reader, int64_t record, const ItemSummary& summary, bool scanFoundDamage);
// Whether the scan found one of the blocks of the row's item damaged, asked of a reader
// or of a copy of it (which holds the same checks); false when the row is marked already,
// or its summary is: the mark does not hang on the answer then.
bool ScanFoundDamageOfRow(PstClass& reader, UINT64 nid, const ItemSummary& summary);
// The mark of the Deep row of hit k, listed with this summary; noted for the run.
bool ListedDeepRowDamaged(PstClass& reader, size_t k, const ItemSummary& summary);

// The key a row's mark is kept under: the node's NID, or a Deep row's file offset.
UINT64 DeepRowKey(const PstClass& reader, size_t k);
// Notes that the item of the row with this key was found not whole (by its preview or
// its Save): its row is marked whenever it is listed again in this run.
void NoteRowDamaged(PstClass& reader, UINT64 key);
