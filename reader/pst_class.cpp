#include "reader/pst_class.h"

#include <cstring>

#include "platform/utf.h"

PstClass::PstClass() {
  m_mapTreeItemCounts.reserve(50001);
  m_ppNamedProps = new NamedPropertyNode*(nullptr);
  // New nodes are staged in m_nodeScratch; their links start as "none".
  m_nodeScratch.SetFirstChild(-1);
  m_nodeScratch.SetParent(-1);
  m_nodeScratch.SetNextSibling(-1);
  static const char* const kCategories[] = {
      "CATEGORIES:NONE",           "CATEGORIES:IMPORTANT",       "CATEGORIES:BUSINESS",
      "CATEGORIES:PERSONAL",       "CATEGORIES:VACATION",        "CATEGORIES:MUST-ATTEND",
      "CATEGORIES:TRAVEL-REQUIRED", "CATEGORIES:NEEDS-PREPARATION", "CATEGORIES:BIRTHDAY",
      "CATEGORIES:ANNIVERSARY",    "CATEGORIES:PHONE-CALL",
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

int PstClass::Open(const CString& path) {
  // Read-only: the program never writes to a PST file.
  return m_filePst.Open(path, CFile::modeRead | CFile::shareCompat) ? 1 : 0;
}

int PstClass::Close() {
  if (m_filePst.IsOpen()) m_filePst.Close();
  return 1;
}

UINT PstClass::ReadAt(UINT64 offset, void* buf, UINT size) {
  std::memset(buf, 0, size);
  m_filePst.Seek(static_cast<INT64>(offset), CFile::begin);
  return m_filePst.Read(buf, size);
}

CTime PstClass::FileTimeToCTime(FILETIME ft) {
  int64_t seconds = 0;
  if (!plat::FileTimeToUnix(ft, &seconds)) return CTime(0);
  struct tm tm {};
  if (!plat::LocalBreakdown(seconds, &tm)) return CTime(0);
  return CTime(seconds);
}

Pst32Class::Pst32Class() { m_bKeyProbeOnly = true; }
