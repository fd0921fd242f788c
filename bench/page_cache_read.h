// The yardstick for the scans and listings: how fast this machine hands out the file's
// bytes from the page cache (pread into one reused buffer, front to back), timed in the
// same run as what it is compared with.
#pragma once
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <string>
#include <vector>

namespace benchread {

// Reads the whole file once; the seconds taken, negative when it cannot be read.
inline double ReadWholeFile(const std::string& path, unsigned long long* bytes = nullptr) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return -1;
  std::vector<char> buf(1 << 20);
  unsigned long long total = 0;
  const auto start = std::chrono::steady_clock::now();
  for (;;) {
    const ssize_t n = ::pread(fd, buf.data(), buf.size(), static_cast<off_t>(total));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    total += static_cast<unsigned long long>(n);
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  ::close(fd);
  if (bytes) *bytes = total;
  return seconds;
}

}  // namespace benchread
