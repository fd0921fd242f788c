#include "platform/app_core.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/file.h"

const char16_t* const kWorkFolderName = u"DovranePSTRecTmpv6";

CPellitonApp theApp;

// Weak default so that core-only programs (tests, probe) link; the GUI defines its own.
__attribute__((weak)) BOOL CPellitonApp::InitInstance() { return FALSE; }

CString CPellitonApp::GetUserTempPath() {
  const char* tmp = std::getenv("TMPDIR");
  std::string path = (tmp && *tmp) ? tmp : "/tmp";
  if (path.back() != '/') path.push_back('/');
  return CString(path);
}

CString CPellitonApp::GetWorkFolderPath() {
  CString base = m_strTempPath.IsEmpty() ? GetUserTempPath() : m_strTempPath;
  if (base.IsEmpty() || base.GetAt(base.GetLength() - 1) != u'/') base += u'/';
  CString path = base + CString(kWorkFolderName);
  std::string native = plat::NativePath(path);
  if (::mkdir(native.c_str(), 0700) != 0 && errno != EEXIST) return CString();
  struct stat st;
  // lstat: a link planted at the work folder's name must not redirect our files.
  if (::lstat(native.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) return CString();
  return path + u'/';
}

static void DeleteContentsAt(int dirfd, int depth) {
  if (depth > 64) return;
  int dupfd = ::dup(dirfd);
  if (dupfd < 0) return;
  DIR* dir = ::fdopendir(dupfd);
  if (!dir) {
    ::close(dupfd);
    return;
  }
  while (struct dirent* e = ::readdir(dir)) {
    if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
    struct stat st;
    if (::fstatat(dirfd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (S_ISDIR(st.st_mode)) {
      int sub = ::openat(dirfd, e->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (sub >= 0) {
        DeleteContentsAt(sub, depth + 1);
        ::close(sub);
      }
      ::unlinkat(dirfd, e->d_name, AT_REMOVEDIR);
    } else {
      ::unlinkat(dirfd, e->d_name, 0);
    }
  }
  ::closedir(dir);
}

void CPellitonApp::DeleteFolderContents(const CString& path) {
  std::string native = plat::NativePath(path);
  // A trailing '/' would make open() follow a symbolic link despite O_NOFOLLOW.
  while (native.size() > 1 && native.back() == '/') native.pop_back();
  int fd = ::open(native.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return;
  DeleteContentsAt(fd, 0);
  ::close(fd);
}

void CPellitonApp::ClearWorkFolder() {
  CString path = GetWorkFolderPath();
  if (path.IsEmpty()) return;
  DeleteFolderContents(path);
  std::string native = plat::NativePath(path);
  if (!native.empty() && native.back() == '/') native.pop_back();
  ::rmdir(native.c_str());
}
