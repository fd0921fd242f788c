#include "platform/temp_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "platform/app_core.h"
#include "platform/file.h"

namespace plat {

int OpenTemporaryIn(const CString& folder, const char* stem) {
  if (folder.IsEmpty()) return -1;
  std::string dir = NativePath(folder);
  while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
#ifdef O_TMPFILE
  const int unnamed = ::open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (unnamed >= 0) return unnamed;
#endif
  std::string path = dir + "/" + (stem && *stem ? stem : "tmp") + ".XXXXXX";
  const int fd = ::mkostemp(path.data(), O_CLOEXEC);
  if (fd >= 0) ::unlink(path.c_str());
  return fd;
}

int OpenWorkTemporary(const char* stem) {
  // The work folder is emptied and removed between operations: one removed since it was
  // made is made again once.
  for (int attempt = 0; attempt < 2; ++attempt) {
    const CString work = theApp.GetWorkFolderPath();
    if (work.IsEmpty()) return -1;
    const int fd = OpenTemporaryIn(work, stem);
    if (fd >= 0 || errno != ENOENT) return fd;
  }
  return -1;
}

}  // namespace plat
