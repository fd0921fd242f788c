/*
 * Makes the stretch of an array between what is filled (or already made ready) and kAhead bytes
 * past the fill ready in one madvise request, remembering how far it reached.
 */
#include "reader/prefault_ahead.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

void PrefaultAhead::Ask(const void* data, size_t used, size_t room) {
  if (data != m_data) {
    m_data = data;
    m_ready = 0;
  }
  const size_t from = std::max(used, m_ready);
  const size_t to = std::min(room, used + kAhead);
  // Advanced even when nothing is asked, so Before skips the next calls.
  m_ready = std::max(m_ready, to);
  if (m_unsupported || !data || from >= to) return;
#ifdef MADV_POPULATE_WRITE
  static const long pageSize = ::sysconf(_SC_PAGESIZE);
  const uintptr_t page = pageSize > 0 ? static_cast<uintptr_t>(pageSize) : 4096;
  const uintptr_t base = reinterpret_cast<uintptr_t>(data);
  // Rounded inward: with 4096-byte pages, base 0x1000, from 10 and to 9000 give begin 0x2000 and
  // end 0x3000.
  const uintptr_t begin = (base + from + page - 1) / page * page;
  const uintptr_t end = (base + to) / page * page;
  if (begin >= end) return;
  // A kernel without it says so once; the pages are then faulted in as they are written.
  if (::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_POPULATE_WRITE) != 0 && errno == EINVAL)
    m_unsupported = true;
#else
  m_unsupported = true;
#endif
}
