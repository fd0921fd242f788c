#include "platform/file.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>

namespace plat {
std::string NativePath(const CString& path) { return path.ToUtf8(); }
}  // namespace plat

static void Throw(const char* what, const CString& path) {
  int e = errno;
  throw CFileException(std::string(what) + " " + path.ToUtf8() + ": " + std::strerror(e), e);
}

CFile::~CFile() { Abort(); }

bool CFile::Open(const CString& path, UINT flags, int* err) {
  Abort();
  int oflags = O_CLOEXEC;
  switch (flags & 3) {
    case modeWrite: oflags |= O_WRONLY; break;
    case modeReadWrite: oflags |= O_RDWR; break;
    default: oflags |= O_RDONLY; break;
  }
  if (flags & modeCreate) {
    oflags |= O_CREAT;
    if (!(flags & modeNoTruncate)) oflags |= O_TRUNC;
  }
  // Files are the user's: the umask decides who else may read them.
  int fd = ::open(plat::NativePath(path).c_str(), oflags, 0666);
  if (fd < 0) {
    if (err) *err = errno;
    return false;
  }
  struct stat st;
  if (::fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
    if (err) *err = EISDIR;
    ::close(fd);
    return false;
  }
  m_fd = fd;
  m_path = path;
  m_nWritten = 0;
  return true;
}

bool CFile::OpenAgainForReading(const CFile& other) {
  if (other.m_fd < 0) return false;
  // The process's link to the open file reaches it whatever became of its name.
  const std::string link = "/proc/self/fd/" + std::to_string(other.m_fd);
  const int fd = ::open(link.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  Attach(fd, other.m_path);
  return true;
}

void CFile::Attach(int fd, const CString& path) {
  Abort();
  m_fd = fd;
  m_path = path;
  m_nWritten = 0;
}

int CFile::Detach() {
  const int fd = m_fd;
  m_fd = -1;
  return fd;
}

void CFile::Close() {
  if (m_fd < 0) return;
  int fd = m_fd;
  m_fd = -1;
  if (::close(fd) != 0) Throw("close", m_path);
}

void CFile::Abort() {
  if (m_fd >= 0) ::close(m_fd);
  m_fd = -1;
}

UINT64 CFile::Seek(INT64 offset, UINT from) {
  if (m_fd < 0) {
    errno = EBADF;
    Throw("seek", m_path);
  }
  int whence = from == current ? SEEK_CUR : (from == end ? SEEK_END : SEEK_SET);
  off_t r = ::lseek(m_fd, static_cast<off_t>(offset), whence);
  if (r < 0) Throw("seek", m_path);
  return static_cast<UINT64>(r);
}

UINT64 CFile::GetPosition() const {
  if (m_fd < 0) return 0;
  off_t r = ::lseek(m_fd, 0, SEEK_CUR);
  return r < 0 ? 0 : static_cast<UINT64>(r);
}

UINT64 CFile::GetLength() const {
  struct stat st;
  if (m_fd < 0 || ::fstat(m_fd, &st) != 0) return 0;
  return static_cast<UINT64>(st.st_size);
}

void CFile::SetLength(UINT64 len) {
  if (m_fd < 0 || ::ftruncate(m_fd, static_cast<off_t>(len)) != 0) Throw("truncate", m_path);
}

UINT CFile::Read(void* buf, UINT count) {
  if (m_fd < 0) {
    errno = EBADF;
    Throw("read", m_path);
  }
  UINT done = 0;
  char* p = static_cast<char*>(buf);
  while (done < count) {
    ssize_t r = ::read(m_fd, p + done, count - done);
    if (r < 0) {
      if (errno == EINTR) continue;
      Throw("read", m_path);
    }
    if (r == 0) break;
    done += static_cast<UINT>(r);
  }
  return done;
}

void CFile::Advise(Access access) {
  if (m_fd < 0) return;
  // Advice only: a system that ignores it reads as before.
  ::posix_fadvise(m_fd, 0, 0, access == Access::kScattered ? POSIX_FADV_RANDOM : POSIX_FADV_NORMAL);
}

UINT CFile::ReadAt(UINT64 offset, void* buf, UINT count) const {
  if (m_fd < 0) {
    errno = EBADF;
    Throw("read", m_path);
  }
  if (offset > static_cast<UINT64>(INT64_MAX)) {
    errno = EINVAL;
    Throw("read", m_path);
  }
  UINT done = 0;
  char* p = static_cast<char*>(buf);
  while (done < count && offset + done <= static_cast<UINT64>(INT64_MAX)) {
    ssize_t r = ::pread(m_fd, p + done, count - done, static_cast<off_t>(offset + done));
    if (r < 0) {
      if (errno == EINTR) continue;
      Throw("read", m_path);
    }
    if (r == 0) break;
    done += static_cast<UINT>(r);
  }
  if (done < count) std::memset(p + done, 0, count - done);
  return done;
}

void CFile::Write(const void* buf, UINT count) {
  if (m_fd < 0) {
    errno = EBADF;
    Throw("write", m_path);
  }
  const char* p = static_cast<const char*>(buf);
  UINT done = 0;
  while (done < count) {
    ssize_t r = ::write(m_fd, p + done, count - done);
    if (r < 0) {
      if (errno == EINTR) continue;
      Throw("write", m_path);
    }
    done += static_cast<UINT>(r);
    m_nWritten += static_cast<UINT64>(r);
  }
}

void CFile::Flush() {
  if (m_fd >= 0) ::fsync(m_fd);
}

bool CFile::Remove(const CString& path) { return ::unlink(plat::NativePath(path).c_str()) == 0; }
