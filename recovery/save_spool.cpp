#include "recovery/save_spool.h"

#include <errno.h>
#include <fcntl.h>
#include <linux/falloc.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "platform/file.h"
#include "platform/temp_file.h"
#include "reader/pst_class.h"
#include "recovery/folder_maker.h"

namespace savefolders {

bool Spool::Put(PstClass& reader, Prepared& p, std::string* encoded, UINT64* offset, UINT64* length, bool* written) {
  if (!Usable() || (m_fd < 0 && !Open())) return false;
  if (::lseek(m_fd, static_cast<off_t>(m_end), SEEK_SET) < 0) return GiveUp();
  // A second write of the item, into its own file, must be able to read what this one did.
  ItemReadBudget budget;
  const bool budgeted = p.item && p.item->readBudget;
  if (budgeted) budget = *p.item->readBudget;
  bool threw = false;
  UINT64 bytes = 0;
  *written = WriteInto(reader, p, m_fd, CString("spool"), encoded, &bytes, &threw);
  if (threw) {
    if (budgeted) *p.item->readBudget = budget;
    return GiveUp();
  }
  *offset = m_end;
  *length = bytes;
  m_end += bytes;
  ++m_held;
  return true;
}

bool Spool::CopyOut(UINT64 offset, UINT64 length, int to, std::string* buffer) {
  loff_t from = static_cast<loff_t>(offset);
  while (length > 0 && m_copyRange) {
    const ssize_t n = ::copy_file_range(m_fd, &from, to, nullptr, length, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EXDEV || errno == ENOSYS || errno == EOPNOTSUPP || errno == EINVAL)) {
      m_copyRange = false;  // these files cannot: read and written from now on
      break;
    }
    if (n <= 0) return false;
    length -= static_cast<UINT64>(n);
  }
  if (length == 0) return true;
  buffer->resize(static_cast<size_t>(std::min<UINT64>(length, kCopyChunk)));
  while (length > 0) {
    const size_t n = static_cast<size_t>(std::min<UINT64>(length, buffer->size()));
    const ssize_t got = ::pread(m_fd, buffer->data(), n, static_cast<off_t>(from));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0 || !WriteWhole(to, buffer->data(), static_cast<size_t>(got))) return false;
    from += got;
    length -= static_cast<UINT64>(got);
  }
  return true;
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
