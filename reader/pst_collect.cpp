// The reader's own collect buffer, lent by the writers for every attachment they read.
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "reader/pst_class.h"

namespace {
// Pages written beyond this are handed back to the system when the buffer is cleared, so
// that one large attachment does not stay resident for the reader's life.
constexpr UINT64 kKeptResident = 1 << 20;
}  // namespace

void CollectUnmapper::operator()(BYTE* p) const {
  if (p) ::munmap(p, COLLECT_LIMIT);
}

BYTE* PstClass::OwnCollectBuffer() {
  if (!m_ownCollect) {
    // Mapped pages arrive zeroed and cost only where the reader writes.
    void* p = ::mmap(nullptr, COLLECT_LIMIT, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) return nullptr;
    m_ownCollect.reset(static_cast<BYTE*>(p));
  }
  return m_ownCollect.get();
}

void PstClass::ClearCollectBuffer() {
  BYTE* buffer = m_ownCollect.get();
  const UINT64 written = std::min(m_nCollectWritten, COLLECT_LIMIT);
  m_nCollectWritten = 0;
  if (!buffer || written == 0) return;
  const UINT64 kept = std::min(written, kKeptResident);
  std::memset(buffer, 0, static_cast<size_t>(kept));
  if (written > kept) {
    // A private anonymous mapping reads as zeros again after MADV_DONTNEED.
    const long page = ::sysconf(_SC_PAGESIZE);
    const UINT64 unit = page > 0 ? static_cast<UINT64>(page) : 4096;
    const UINT64 end = std::min((written + unit - 1) / unit * unit, COLLECT_LIMIT);
    if (::madvise(buffer + kept, static_cast<size_t>(end - kept), MADV_DONTNEED) != 0)
      std::memset(buffer + kept, 0, static_cast<size_t>(written - kept));
  }
}

void PstClass::CollectAt(UINT64 pos, const BYTE* data, UINT64 size) {
  if (!m_pCollectBuffer || pos >= COLLECT_LIMIT) return;
  const UINT64 n = std::min(size, COLLECT_LIMIT - pos);
  std::memcpy(m_pCollectBuffer + pos, data, static_cast<size_t>(n));
  m_nCollectWritten = std::max(m_nCollectWritten, pos + n);
}
