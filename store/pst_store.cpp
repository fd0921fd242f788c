// The copy of a loaded store: above reader/, items/ and export/, so that a copy made
// for a Save thread is a reader with every operation of the class linked in.
#include <memory>
#include <unordered_map>

#include "reader/pst_class.h"

std::unique_ptr<PstClass> PstClass::OpenCopy() {
  PstClass& source = *this;
  std::unique_ptr<PstClass> copy = MakePstReader(source.IsAnsi());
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
