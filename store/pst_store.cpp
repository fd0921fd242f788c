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
  std::unique_ptr<PstClass> copy = MakePstReader(dynamic_cast<Pst32Class*>(&source) != nullptr);
  PstClass& r = *copy;
  // Built now, so that the copy shares them rather than building its own.
  source.NodeOrder();
  source.m_mapBlocks.Settle();
  // The loaded state whole: offsets, the node list and the block index describe the file
  // as it was scanned.
  static_cast<LoadedState&>(r) = source;
  if (!r.Open(source.m_filePst.GetFilePath()) || r.m_filePst.GetLength() != source.m_filePst.GetLength())
    return nullptr;
  if (source.m_fileSpill.IsOpen() && !r.m_fileSpill.Open(source.m_fileSpill.GetFilePath(), CFile::modeRead))
    return nullptr;
  // The folder tree's counts are the main window's, read through the run's own reader.
  std::unordered_map<HTREEITEM, INT64>().swap(r.m_mapTreeItemCounts);
  // The named properties are the copy's own, read again.
  if (source.m_ppNamedProps && *source.m_ppNamedProps) r.LoadNamedPropertyMap();
  return copy;
}
