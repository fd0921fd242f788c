#include "recovery/save_spool.h"

#include <errno.h>
#include <fcntl.h>
#include <linux/falloc.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/file.h"
#include "platform/temp_file.h"
#include "reader/pst_class.h"
#include "recovery/folder_maker.h"

namespace savefolders {

bool Spool::Put(PstClass& reader, Prepared& p, std::string* encoded, UINT64* offset, UINT64* length, bool* written) {
  if (!Usable() || (m_fd < 0 && !Open())) return false;
  if (::lseek(m_fd, static_cast<off_t>(m_end), SEEK_SET) < 0) return GiveUp();
  bool threw = false;
  UINT64 bytes = 0;
  *written = WriteAhead(reader, p, m_fd, encoded, &bytes, &threw);
  if (threw) return GiveUp();
  *offset = m_end;
  *length = bytes;
  m_end += bytes;
  ++m_held;
  return true;
}

bool Spool::CopyOut(UINT64 offset, UINT64 length, int to, std::string* buffer) {
  return CopyBytes(m_fd, offset, length, to, buffer);
}

void Spool::Release(UINT64 offset, UINT64 length) {
  if (m_held == 0) return;
  if (--m_held == 0) {
    // The room is reused; a large file is cut back so that it does not keep the disk.
    if (m_end > kKeepBytes && m_fd >= 0 && ::ftruncate(m_fd, 0) != 0) GiveUp();
    m_end = m_begin = m_freed = 0;
    return;
  }
  if (offset == m_begin) m_begin = offset + length;
  // While items are still held the file grows; the disk behind the ones done is given back.
  if (m_begin - m_freed >= kKeepBytes && m_punch) {
    if (::fallocate(m_fd, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, static_cast<off_t>(m_freed),
                    static_cast<off_t>(m_begin - m_freed)) == 0)
      m_freed = m_begin;
    else
      m_punch = false;
  }
}

bool Spool::Open() {
  m_fd = plat::OpenTemporaryIn(m_folder, "save");
  if (m_fd < 0) m_broken = true;
  return m_fd >= 0;
}

void Spool::Close() {
  if (m_fd >= 0) ::close(m_fd);
  m_fd = -1;
}

}  // namespace savefolders
