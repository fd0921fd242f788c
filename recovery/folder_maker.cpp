#include "recovery/folder_maker.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <utility>

#include "platform/file.h"
#include "platform/whole_file.h"

namespace savefolders {

namespace {

std::string Native(const CString& name) { return plat::NativePath(name); }

int OpenFolderAt(int parent, const CString& name) {
  return ::openat(parent, Native(name).c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

}  // namespace

bool WriteWhole(int fd, const char* data, size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

bool CopyBytes(int from, UINT64 offset, UINT64 length, int to, std::string* buffer) {
  constexpr UINT64 kChunk = UINT64{1} << 20;
  loff_t at = static_cast<loff_t>(offset);
  while (length > 0) {
    const ssize_t n = ::copy_file_range(from, &at, to, nullptr, length, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EXDEV || errno == ENOSYS || errno == EOPNOTSUPP || errno == EINVAL)) break;
    if (n <= 0) return false;
    length -= static_cast<UINT64>(n);
  }
  // These files cannot be copied by the kernel: read and written.
  if (length > 0) buffer->resize(static_cast<size_t>(std::min(length, kChunk)));
  while (length > 0) {
    const size_t n = static_cast<size_t>(std::min<UINT64>(length, buffer->size()));
    const ssize_t got = ::pread(from, buffer->data(), n, static_cast<off_t>(at));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0 || !WriteWhole(to, buffer->data(), static_cast<size_t>(got))) return false;
    at += got;
    length -= static_cast<UINT64>(got);
  }
  return true;
}

namespace {

std::shared_ptr<const int> HeldFd(int fd) {
  return std::shared_ptr<const int>(new int(fd), [](const int* p) {
    ::close(*p);
    delete p;
  });
}

}  // namespace

FolderMaker::~FolderMaker() {
  CloseFrom(0);
  if (m_nDestination >= 0) ::close(m_nDestination);
}

void FolderMaker::CloseFrom(size_t depth) {
  while (m_vecOpen.size() > depth) m_vecOpen.pop_back();
}

bool FolderMaker::Open(const CString& destination) {
  // The chosen folder itself is the user's: a link there is followed, as the picker did.
  m_nDestination = ::open(Native(destination).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  m_strDestination = destination;
  return m_nDestination >= 0;
}

bool FolderMaker::EnterFolder(const std::vector<FolderStep>& path) {
  if (m_nDestination < 0) return false;
  size_t keep = 0;
  while (keep < m_vecOpen.size() && keep < path.size() && m_vecOpen[keep].key == path[keep].key) ++keep;
  CloseFrom(keep);
  for (size_t i = keep; i < path.size(); ++i) {
    const int parent = CurrentFd();
    const void* key = path[i].key;
    CString name;
    auto made = m_mapMade.find(key);
    if (made != m_mapMade.end()) {
      name = made->second;
    } else {
      name = m_names.Take(i == 0 ? nullptr : path[i - 1].key, FolderNameFor(path[i].label), CString(),
                          [parent](const CString& candidate) {
                            if (::mkdirat(parent, Native(candidate).c_str(), 0777) == 0) return NameSet::kMade;
                            return errno == EEXIST ? NameSet::kExists : NameSet::kFailed;
                          });
      if (name.IsEmpty()) return false;
      m_mapMade[key] = name;
      if (i == 0 && m_strTop.IsEmpty()) m_strTop = name;
    }
    const int fd = OpenFolderAt(parent, name);
    if (fd < 0) return false;
    m_vecOpen.push_back(Level{key, HeldFd(fd), name});
  }
  return true;
}

FolderMaker::NewFile FolderMaker::CreateFile(const CString& stem, const CString& ext) {
  NewFile file = ReserveFile(stem, ext);
  if (!file.name.IsEmpty() && !Make(file)) file.name.Empty();
  return file;
}

FolderMaker::Place FolderMaker::CurrentPlace() const {
  if (m_vecOpen.empty()) return Place();
  return Place{m_vecOpen.back().key, m_vecOpen.back().fd};
}

FolderMaker::NewFile FolderMaker::ReserveFileIn(const Place& place, const CString& stem, const CString& ext) {
  NewFile file;
  if (!place.fd && m_nDestination < 0) return file;
  // The stem is made safe here too: this is the one place file names are made. The
  // folders are this save's own, so a name free in the set is free on the disk, barring
  // another program writing there; Make passes over what it finds.
  file.stem = ItemStemFor(stem);
  file.ext = ext;
  file.name = m_names.Take(
      place.key, file.stem, ext, [](const CString&) { return NameSet::kMade; }, &file.counter);
  if (file.name.IsEmpty()) return file;
  // Files go into folders of their own: the chosen folder is only held by the maker.
  file.folder = place.fd ? place.fd : HeldFd(::fcntl(m_nDestination, F_DUPFD_CLOEXEC, 0));
  return file;
}

bool FolderMaker::Make(NewFile& file) {
  if (!file.folder || file.name.IsEmpty()) return false;
  // The file is made without its name, which it takes in Finish once it is whole.
  return plat::OpenPending(*file.folder, &file.pending);
}

bool FolderMaker::TakeFreeName(NewFile& file) {
  // Only the disk is asked here: the set is the naming thread's, and this runs on the
  // writing ones. A name found taken (something else wrote into the folder) is passed
  // over for the next free counter; nothing there is replaced.
  const int folder = *file.folder;
  CString name;
  const UINT64 made = FirstFreeCounter(file.counter, [&](UINT64 n) {
    name = n == file.counter ? file.name : NumberedName(file.stem, n, file.ext);
    switch (plat::NamePending(folder, file.pending, Native(name))) {
      case plat::Naming::kNamed: return NameTry::kMade;
      case plat::Naming::kExists: return NameTry::kExists;
      case plat::Naming::kFailed: break;
    }
    return NameTry::kFailed;
  });
  if (made == 0) return false;
  file.name = name;
  file.counter = made;
  return true;
}

bool FolderMaker::ClosePending(NewFile& file, bool named) {
  // The name is given while the descriptor is open (an unnamed file has no other hold);
  // a close that fails takes it away again.
  const int folder = *file.folder;
  const bool closed = ::close(file.pending.fd) == 0;
  file.pending.fd = -1;
  if (named && !closed) ::unlinkat(folder, Native(file.name).c_str(), 0);
  plat::DropPending(folder, file.pending);
  return named && closed;
}

bool FolderMaker::Finish(NewFile& file, bool written, bool dropPages) {
  if (file.pending.fd < 0) return false;
  // Starts the write-back at once; the pages already written back leave the cache.
  if (written && dropPages) ::posix_fadvise(file.pending.fd, 0, 0, POSIX_FADV_DONTNEED);
  const bool named = written && TakeFreeName(file);
  return ClosePending(file, named);
}

bool FolderMaker::Park(plat::PendingFile* out) const {
  if (m_nDestination < 0) return false;
  return plat::OpenUnnamed(m_nDestination, out);
}

bool FolderMaker::FinishParked(NewFile& file, plat::PendingFile& parked, bool dropPages) {
  const int from = std::exchange(parked, plat::PendingFile()).fd;
  if (from < 0) return false;
  if (!file.folder || file.name.IsEmpty()) {
    ::close(from);
    return false;
  }
  file.pending = plat::PendingFile();
  file.pending.fd = from;
  if (dropPages) ::posix_fadvise(from, 0, 0, POSIX_FADV_DONTNEED);
  if (TakeFreeName(file)) return ClosePending(file, true);
  if (errno != EXDEV) return ClosePending(file, false);
  // Its folder lies on another file system after all: the bytes are copied there.
  file.pending = plat::PendingFile();
  struct stat st {};
  std::string buffer;
  const bool copied = ::fstat(from, &st) == 0 && st.st_size > 0 && Make(file) &&
                      CopyBytes(from, 0, static_cast<UINT64>(st.st_size), file.pending.fd, &buffer);
  ::close(from);
  return Finish(file, copied, dropPages);
}

CString FolderMaker::AddFile(const CString& stem, const CString& ext, const std::string& bytes) {
  NewFile file = CreateFile(stem, ext);
  if (file.pending.fd < 0) return CString();
  const bool written = !bytes.empty() && WriteWhole(file.pending.fd, bytes.data(), bytes.size());
  return Finish(file, written) ? file.name : CString();
}

CString FolderMaker::CurrentPath() const {
  CString path;
  for (const Level& level : m_vecOpen) path += (path.IsEmpty() ? CString() : CString("/")) + level.name;
  return path;
}

}  // namespace savefolders
