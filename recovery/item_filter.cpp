/*
 * Decides which records the recovery listings show or leave out. A folder node is skipped when its
 * name matches any NID type name except those of types 2, 3 and 4. A Deep hit becomes a row when
 * its summary has some text and no system subject, unless its indexed copy is itself listed.
 * Folder-listing items pass on node name or message class.
 */
#include "recovery/item_filter.h"

#include "reader/item_summary.h"
#include "reader/pst_class.h"

CString DeepFoldersText(long long count) {
  CString text;
  text.Format(
      "Folder tree: %lld folders nested deeper than %d levels are listed under the deepest folder shown "
      "above them.",
      count, static_cast<int>(kDeepestFolderLevel));
  return text;
}

bool IsSkippedTypeName(const CString& name) {
  // Each type below 32 is tried; a name matching none is kept.
  for (UINT64 type = 0; type < 32; ++type) {
    if (type == 2 || type == 3 || type == 4) continue;
    if (name == PstClass::GetNidTypeName(type)) return true;
  }
  return false;
}

bool IsListedDeepSummary(const ItemSummary& summary) {
  if (summary.m_strDisplayTo.IsEmpty() && summary.m_strSender.IsEmpty() && summary.m_strSubject.IsEmpty() &&
      summary.m_strMessageClass.IsEmpty())
    return false;
  // Built once on first use; comparison is exact, so a subject differing only in case is still
  // listed.
  static const CString kSystemSubjects[] = {CString(u"\u0001\u0001IPM.Configuration.RssRule"), CString("Messages"),
                                            CString("IPM.Microsoft.PendingChange.MigrateLabels"),
                                            CString("IPM.Microsoft.MigrationStatus")};
  for (const CString& s : kSystemSubjects)
    if (summary.m_strSubject == s) return false;
  return true;
}

const ItemSummary* ListedDeepHitSummary(PstClass& reader, size_t k) {
  if (k >= reader.DeepHits().size()) return nullptr;
  // A heap copied to another offset: the copy the index places is the row, when listed.
  const int64_t indexed = reader.DeepHitCopyOf(k);
  // A negative value means hit k has no indexed copy; a listed copy takes the row, so the heap
  // appears once.
  if (indexed >= 0) {
    const DeepScanHit other = reader.DeepHits()[static_cast<size_t>(indexed)];
    const ItemSummary* s = reader.GetDeepItemSummary(other.ib, other.cb);
    if (s && IsListedDeepSummary(*s)) return nullptr;
  }
  // Read only after the copy's check, since each GetDeepItemSummary call overwrites the reader's
  // summary.
  const DeepScanHit hit = reader.DeepHits()[k];
  const ItemSummary* summary = reader.GetDeepItemSummary(hit.ib, hit.cb);
  return summary && IsListedDeepSummary(*summary) ? summary : nullptr;
}

bool IsListedNode(const CString& nodeName, const ItemSummary& summary) {
  const CString& c = summary.m_strMessageClass;
  // UTF-16 literals: compared where they lie, with no string made for each row.
  return nodeName == u"NID_TYPE_NORMAL_MESSAGE" || c == u"IPM.Contact" || c == u"IPM.Note" || c == u"IPM.DistList";
}

bool IsListedNode(PstClass& reader, UINT64 nid, const ItemSummary& summary) {
  // An empty name is not the message type name: the class alone decides first.
  if (IsListedNode(CString(), summary)) return true;
  // The empty summary's class matches no listed class, so only the folder name decides here.
  return IsListedNode(reader.GetFolderName(nid), ItemSummary());
}

bool IsReadableSummary(const ItemSummary& summary) {
  return summary.m_strSubject != "unknown" && !summary.m_strMessageClass.IsEmpty();
}
