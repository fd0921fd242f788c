// The reader's class anchored above the three core libraries: its constructors and
// destructors are defined here, so that its virtual table (whose slots are filled by
// reader/, items/ and export/) is made in this target, which links all three. The
// libraries below it then depend one way: platform <- reader <- items <- export.
#include <algorithm>
#include <memory>

#include "items/current_item.h"
#include "items/item_records.h"
#include "reader/pst_class.h"

PstClass::PstClass() : m_currentItem(std::make_unique<CurrentItemRecord>()) {
  m_mapTreeItemCounts.reserve(50001);
  m_ppNamedProps = new NamedPropertyNode*(nullptr);
  // New nodes are staged in m_nodeScratch; their links start as "none".
  m_nodeScratch.SetFirstChild(-1);
  m_nodeScratch.SetParent(-1);
  m_nodeScratch.SetNextSibling(-1);
  static const char* const kCategories[] = {
      "CATEGORIES:NONE",     "CATEGORIES:IMPORTANT",   "CATEGORIES:BUSINESS",        "CATEGORIES:PERSONAL",
      "CATEGORIES:VACATION", "CATEGORIES:MUST-ATTEND", "CATEGORIES:TRAVEL-REQUIRED", "CATEGORIES:NEEDS-PREPARATION",
      "CATEGORIES:BIRTHDAY", "CATEGORIES:ANNIVERSARY", "CATEGORIES:PHONE-CALL",
  };
  for (const char* c : kCategories) m_vecCategories.emplace_back(c);
}

PstClass::~PstClass() {
  m_vecCategories.clear();
  m_mapBlocks.clear();
  if (m_ppNamedProps) {
    FreeNamedPropertyList();
    delete m_ppNamedProps;
    m_ppNamedProps = nullptr;
  }
  m_vecNodes.clear();
  delete[] m_recordKey;
  m_recordKey = nullptr;
  m_cbRecordKey = 0;
  // m_pCollectBuffer belongs to the writer that lent it.
}

Pst32Class::Pst32Class() { m_bKeyProbeOnly = true; }

Pst32Class::~Pst32Class() = default;

std::unique_ptr<PstClass> PstClass::OpenCopy() {
  PstClass& source = *this;
  Pst32Class* ansi = dynamic_cast<Pst32Class*>(&source);
  std::unique_ptr<PstClass> copy(ansi ? new Pst32Class : new PstClass);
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
  if (source.m_ppNamedProps && *source.m_ppNamedProps) r.LoadNamedPropertyMap();
  return copy;
}
