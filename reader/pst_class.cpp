#include "reader/pst_class.h"

#include <cstring>

#include "platform/utf.h"

int PstClass::Open(const CString& path) {
  // Read-only: the program never writes to a PST file.
  return m_filePst.Open(path, CFile::modeRead | CFile::shareCompat) ? 1 : 0;
}

int PstClass::Close() {
  if (m_filePst.IsOpen()) m_filePst.Close();
  return 1;
}

UINT PstClass::ReadAt(UINT64 offset, void* buf, UINT size) { return m_filePst.ReadAt(offset, buf, size); }

CTime PstClass::FileTimeToCTime(FILETIME ft) {
  int64_t seconds = 0;
  if (!plat::FileTimeToUnix(ft, &seconds)) return CTime(0);
  struct tm tm {};
  if (!plat::LocalBreakdown(seconds, &tm)) return CTime(0);
  return CTime(seconds);
}
