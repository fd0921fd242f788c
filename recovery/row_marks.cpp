#include "recovery/row_marks.h"

#include <optional>

#include "reader/item_summary.h"
#include "reader/pst_class.h"

namespace {
// The node's NID of the record, or none when the record is not in the list.
std::optional<UINT64> RowNid(const PstClass& reader, int64_t record) {
  if (record < 0 || static_cast<UINT64>(record) >= reader.Nodes().size()) return std::nullopt;
  return reader.Nodes()[static_cast<size_t>(record)].nid;
}

bool MarkedRow(PstClass& reader, UINT64 nid, const ItemSummary& summary, bool scanFoundDamage) {
  const bool damaged = summary.m_bDamaged || reader.Marks().Has(nid) || scanFoundDamage;
  if (damaged) reader.Marks().Mark(nid);
  return damaged;
}
}  // namespace

bool ScanFoundDamageOfRow(PstClass& reader, UINT64 nid, const ItemSummary& summary) {
  // The record the item is loaded from, as its summary and its load find it: an older
  // record of the same NID may come first in the folder's chain.
  return !summary.m_bDamaged && !reader.Marks().Has(nid) && reader.ScanFoundDamage(reader.FindNodeIndex(nid));
}

bool ListedRowDamaged(PstClass& reader, int64_t record, const ItemSummary& summary) {
  const std::optional<UINT64> nid = RowNid(reader, record);
  if (!nid) return summary.m_bDamaged;
  return MarkedRow(reader, *nid, summary, ScanFoundDamageOfRow(reader, *nid, summary));
}

bool ListedRowDamaged(PstClass& reader, int64_t record, const ItemSummary& summary, bool scanFoundDamage) {
  const std::optional<UINT64> nid = RowNid(reader, record);
  if (!nid) return summary.m_bDamaged;
  return MarkedRow(reader, *nid, summary, scanFoundDamage);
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
