// The readers the program constructs, and the copy of a loaded reader. Above reader/,
// items/ and export/: the libraries below it depend one way, platform <- reader <- items
// <- export.
#include "store/pst_store.h"

#include <algorithm>
#include <memory>

#include "items/current_item.h"
#include "items/item_records.h"

namespace {
void DeleteCurrentItem(CurrentItemRecord* item) { delete item; }
}  // namespace

template <class Base>
PstStore<Base>::PstStore() {
  this->m_currentItem = {new CurrentItemRecord(), &DeleteCurrentItem};
}

template <class Base>
CString PstStore<Base>::SaveMessageAsEml(ItemRecord* item, CString path, UINT64 nid, UINT64 number, CString folder) {
  return Base::SaveMessageAsEml(item, path, nid, number, folder);
}
template <class Base>
CString PstStore<Base>::SaveContactAsVcf(ItemRecord* item, CString path) {
  return Base::SaveContactAsVcf(item, path);
}
template <class Base>
CString PstStore<Base>::SaveAppointmentAsIcs(ItemRecord* item, CString path) {
  return Base::SaveAppointmentAsIcs(item, path);
}
template <class Base>
int PstStore<Base>::SaveBodyAsText(ItemRecord* item, CString path) {
  return Base::SaveBodyAsText(item, path);
}
template <class Base>
int PstStore<Base>::SetCurrentItem(ItemRecord* item) {
  return Base::SetCurrentItem(item);
}
template <class Base>
CString PstStore<Base>::SaveMessageAsMime(ItemRecord* item, CString path, UINT64 nid) {
  return Base::SaveMessageAsMime(item, path, nid);
}

template class PstStore<PstClass>;
template class PstStore<Pst32Class>;

std::unique_ptr<PstClass> MakePstReader(bool ansi) {
  if (ansi) return std::make_unique<PstStore<Pst32Class>>();
  return std::make_unique<PstStore<PstClass>>();
}

std::unique_ptr<PstClass> PstClass::OpenCopy() {
  PstClass& source = *this;
  Pst32Class* ansi = dynamic_cast<Pst32Class*>(&source);
  std::unique_ptr<PstClass> copy = MakePstReader(ansi != nullptr);
  PstClass& r = *copy;
  r.m_nPstType = source.m_nPstType;
  r.m_bNonEnglishChars = source.m_bNonEnglishChars;
  r.m_nEncryption = source.m_nEncryption;
  r.m_bPlainTextPart = source.m_bPlainTextPart;
  // Offsets, the node list and the block index describe the file as it was scanned.
  if (!r.Open(source.m_filePst.GetFilePath()) || r.m_filePst.GetLength() != source.m_filePst.GetLength())
    return nullptr;
  if (source.m_fileSpill.IsOpen() && !r.m_fileSpill.Open(source.m_fileSpill.GetFilePath(), CFile::modeRead))
    return nullptr;
  r.m_nFileSize = source.m_nFileSize;
  r.m_nAdjustmentFactor = source.m_nAdjustmentFactor;
  r.m_b4KPages = source.m_b4KPages;
  r.m_header = source.m_header;
  if (ansi) static_cast<Pst32Class*>(copy.get())->m_header32 = ansi->m_header32;
  // The node list, its NID order and the block index are shared with the source, not
  // copied: the copy only reads them (a change would give it its own).
  r.m_vecNodes = source.m_vecNodes;
  source.NodeOrder();
  r.m_nodeOrder = source.m_nodeOrder;
  r.m_nNodeOrderStamp = source.m_nNodeOrderStamp;
  r.m_mapNodes = source.m_mapNodes;
  r.m_mapNodesOnDamagedPages = source.m_mapNodesOnDamagedPages;
  source.m_mapBlocks.Settle();
  r.m_mapBlocks = source.m_mapBlocks;
  r.m_nNextBlockNumber = source.m_nNextBlockNumber;
  r.m_nNextNodeIndex = source.m_nNextNodeIndex;
  r.m_nDeletedItemsIndex = source.m_nDeletedItemsIndex;
  r.m_nDamagedVersion = source.m_nDamagedVersion;
  r.m_nDamagedEncryption = source.m_nDamagedEncryption;
  r.m_mapWantedBlocks = source.m_mapWantedBlocks;
  r.m_vecDeepHits = source.m_vecDeepHits;
  // Read only once built: the copy looks up the blocks its index already holds.
  r.m_deepBlocks = source.m_deepBlocks;
  r.m_vecCategories = source.m_vecCategories;
  // The folder tree's counts are the main window's, read through the run's own reader.
  std::unordered_map<HTREEITEM, INT64>().swap(r.m_mapTreeItemCounts);
  if (source.m_recordKey && source.m_cbRecordKey) {
    r.m_recordKey = new BYTE[source.m_cbRecordKey];
    std::copy(source.m_recordKey, source.m_recordKey + source.m_cbRecordKey, r.m_recordKey);
    r.m_cbRecordKey = source.m_cbRecordKey;
  }
  r.m_nStoreCodePage = source.m_nStoreCodePage;
  if (source.m_ppNamedProps && *source.m_ppNamedProps) r.LoadNamedPropertyMap();
  return copy;
}
