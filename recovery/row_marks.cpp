#include "recovery/row_marks.h"

#include "reader/item_summary.h"
#include "reader/pst_class.h"

bool ListedRowDamaged(PstClass& reader, int64_t record, const ItemSummary& summary) {
  if (record < 0 || static_cast<UINT64>(record) >= reader.Nodes().size()) return summary.m_bDamaged;
  const UINT64 nid = reader.Nodes()[static_cast<size_t>(record)].nid;
  // The record the item is loaded from, as its summary and its load find it: an older
  // record of the same NID may come first in the folder's chain.
  const bool damaged =
      summary.m_bDamaged || reader.Marks().Has(nid) || reader.ScanFoundDamage(reader.FindNodeIndex(nid));
  if (damaged) reader.Marks().Mark(nid);
  return damaged;
}

UINT64 DeepRowKey(const PstClass& reader, size_t k) {
  return k < reader.DeepHits().size() ? reader.DeepHits()[k].ib : 0;
}

bool ListedDeepRowDamaged(PstClass& reader, size_t k, const ItemSummary& summary) {
  const UINT64 key = DeepRowKey(reader, k);
  const bool damaged = summary.m_bDamaged || reader.Marks().Has(key);
  if (damaged) reader.Marks().Mark(key);
  return damaged;
}

void NoteRowDamaged(PstClass& reader, UINT64 key) { reader.Marks().Mark(key); }
