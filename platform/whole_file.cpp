#include "platform/whole_file.h"

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <string>

namespace plat {

namespace {

constexpr int kNewFileFlags = O_WRONLY | O_CLOEXEC;
constexpr mode_t kNewFileMode = 0666;  // less the umask, as for any new file

// An unnamed file is named through its entry in /proc (or, for a process allowed to,
// through its descriptor alone): without /proc mounted, unnamed files are not made.
bool CanNameUnnamed() {
  static const bool can = ::access("/proc/self/fd", X_OK) == 0;
  return can;
}

// A hidden name in the folder that nothing else uses: the process and a counter.
std::string NextHiddenName() {
  static std::atomic<unsigned> counter{0};
  return ".pst-part-" + std::to_string(static_cast<long>(::getpid())) + "-" +
         std::to_string(counter.fetch_add(1, std::memory_order_relaxed));
}

// Links an unnamed file at name in folder; 0 or -1 with errno, as linkat.
int LinkUnnamed(int folder, int fd, const std::string& name) {
  const std::string self = "/proc/self/fd/" + std::to_string(fd);
  if (::linkat(AT_FDCWD, self.c_str(), folder, name.c_str(), AT_SYMLINK_FOLLOW) == 0) return 0;
  if (errno != ENOENT) return -1;
  return ::linkat(fd, "", folder, name.c_str(), AT_EMPTY_PATH);
}

Naming NamingOf(int rc) {
  if (rc == 0) return Naming::kNamed;
  return errno == EEXIST ? Naming::kExists : Naming::kFailed;
}

}  // namespace

bool OpenPending(int folder, PendingFile* out) {
  *out = PendingFile();
#ifdef O_TMPFILE
  if (CanNameUnnamed()) {
    out->fd = ::openat(folder, ".", O_TMPFILE | kNewFileFlags, kNewFileMode);
    if (out->fd >= 0) return true;
    // The file system makes no unnamed files (or the kernel knows none): a hidden name
    // serves, and tells the real error if there is one.
  }
#endif
  return OpenPendingHidden(folder, out);
}

bool OpenUnnamed(int folder, PendingFile* out) {
  *out = PendingFile();
#ifdef O_TMPFILE
  if (CanNameUnnamed()) {
    out->fd = ::openat(folder, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, kNewFileMode);
    return out->fd >= 0;
  }
#endif
  errno = EOPNOTSUPP;
  return false;
}

bool OpenPendingHidden(int folder, PendingFile* out) {
  *out = PendingFile();
  for (int tries = 0; tries < 100; ++tries) {
    std::string hidden = NextHiddenName();
    const int fd = ::openat(folder, hidden.c_str(), kNewFileFlags | O_CREAT | O_EXCL | O_NOFOLLOW, kNewFileMode);
    if (fd >= 0) {
      out->fd = fd;
      out->hidden = std::move(hidden);
      return true;
    }
    if (errno != EEXIST) return false;
  }
  return false;
}

Naming NamePending(int folder, PendingFile& file, const std::string& name) {
  if (file.fd < 0) {
    errno = EBADF;
    return Naming::kFailed;
  }
  if (file.hidden.empty()) return NamingOf(LinkUnnamed(folder, file.fd, name));
  // Renamed only where the name is free, in one step.
  if (::renameat2(folder, file.hidden.c_str(), folder, name.c_str(), RENAME_NOREPLACE) == 0) {
    file.hidden.clear();
    return Naming::kNamed;
  }
  if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) return NamingOf(-1);
  // A file system that cannot rename so: a link fails on a taken name as well.
  const Naming linked = NamingOf(::linkat(folder, file.hidden.c_str(), folder, name.c_str(), 0));
  if (linked == Naming::kNamed) DropPending(folder, file);
  return linked;
}

bool NamePendingReplacing(int folder, PendingFile& file, const std::string& name) {
  if (file.fd < 0) {
    errno = EBADF;
    return false;
  }
  if (file.hidden.empty()) {
    // An unnamed file cannot replace a file itself: it is linked at a hidden name first.
    for (int tries = 0; tries < 100 && file.hidden.empty(); ++tries) {
      std::string hidden = NextHiddenName();
      if (LinkUnnamed(folder, file.fd, hidden) == 0)
        file.hidden = std::move(hidden);
      else if (errno != EEXIST)
        return false;
    }
    if (file.hidden.empty()) return false;
  }
  if (::renameat(folder, file.hidden.c_str(), folder, name.c_str()) != 0) return false;
  file.hidden.clear();
  return true;
}

void DropPending(int folder, PendingFile& file) {
  if (file.hidden.empty()) return;
  ::unlinkat(folder, file.hidden.c_str(), 0);
  file.hidden.clear();
}

}  // namespace plat
