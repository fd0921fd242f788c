#include "recovery/save_folders.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_set>
#include <utility>

#include "recovery/item_filter.h"
#include "export/message_writer.h"
#include "export/safe_name.h"
#include "export/writer_text.h"
#include "items/item_records.h"
#include "reader/file_text.h"
#include "reader/format.h"
#include "reader/item_summary.h"
#include "reader/pst_class.h"

namespace savefolders {

namespace {

// Names found existing one after the other before a name is given up: a folder this
// save made holds none, so only something else writing there meets this.
constexpr UINT64 kMaxFoundInARow = 100000;
// More threads than this gain nothing: the disk is the limit by then.
constexpr int kMaxThreads = 8;

std::string Native(const CString& name) { return plat::NativePath(name); }

int OpenFolderAt(int parent, const CString& name) {
  return ::openat(parent, Native(name).c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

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

// The candidates of a folder: its message nodes, or the Deep hits.
template <class Visit>
void ForEachCandidate(PstClass& reader, const CheckedFolder& folder, Visit&& visit) {
  if (folder.deepHits) {
    const std::vector<DeepScanHit>& hits = reader.m_vecDeepHits;
    for (size_t k = 0; k < hits.size(); ++k)
      if (!visit(static_cast<INT64>(k))) return;
    return;
  }
  const std::vector<NodeRecord>& nodes = reader.m_vecNodes;
  const INT64 count = static_cast<INT64>(nodes.size());
  if (folder.nodeIndex < 0 || folder.nodeIndex >= count) return;
  std::unordered_set<INT64> chain;  // a damaged sibling chain must not loop
  for (INT64 child = nodes[static_cast<size_t>(folder.nodeIndex)].FirstChild();
       child >= 0 && child < count && chain.insert(child).second;
       child = nodes[static_cast<size_t>(child)].NextSibling()) {
    if (PstClass::GetNidType(nodes[static_cast<size_t>(child)].nid) != kNidTypeMessage) continue;
    if (!visit(child)) return;
  }
}

// The subject the item's name is made from: PidTagSubject without its prefix marker, as
// the message list shows it.
CString SubjectOf(const PstClass& reader, const ItemRecord& item) {
  const MessageRecord* m = item.pMessage;
  if (!m || !m->pSubject) return CString();
  // The builder's copy is terminated in its width.
  return filetext::DecodeAt(item.nCodePage, m->pSubject->pszText.get(), reader.m_nPstType == PST_TYPE_UNICODE);
}

// One step of a save, in the order one thread takes them: entering a checked folder
// (item < 0), or one of its candidates.
struct Step {
  size_t folder;
  INT64 item;
};

// An item made ready for its name: loaded, and its document made when it is a message.
struct Prepared {
  enum Outcome { kReady, kFailed, kNotAnItem, kIncomplete } outcome = kFailed;
  // A body or attachment the item names could not be read: the file holds what was
  // read, and the item is not counted as whole.
  bool incomplete = false;
  // Blocks of it whose stored check value failed: written as read, counted apart.
  size_t damaged = 0;
  CString subject = CString("unknown");  // what a summary that cannot be read shows
  const char* ext = nullptr;
  OwnedItem item;
  bool message = false;           // written as ".eml": its document is made
  eml::ComposedMessage document;  // made from the item, which it may point into
};

Prepared Prepare(PstClass& reader, const CheckedFolder& folder, INT64 index, const CString& work) {
  Prepared p;
  p.item = OwnedItem(nullptr, ItemDeleter{&reader});
  try {
    if (folder.deepHits) {
      const DeepScanHit hit = reader.m_vecDeepHits[static_cast<size_t>(index)];
      // Only the hits that the Deep list shows are items of "Lost & Found".
      const ItemSummary* summary = ListedDeepHitSummary(reader, static_cast<size_t>(index));
      if (!summary) {
        p.outcome = Prepared::kNotAnItem;
        return p;
      }
      p.subject = summary->m_strSubject;
      p.item.reset(reader.LoadItemAtOffset(hit.ib, hit.cb));
    } else {
      p.item.reset(reader.LoadItemWithEntryId(reader.m_vecNodes[static_cast<size_t>(index)].nid));
    }
    if (!p.item) return p;
    p.subject = SubjectOf(reader, *p.item);
    const int32_t kind = p.item->nKind;
    // A contact without its record makes an empty card: no file.
    if (kind == ITEM_KIND_CONTACT && !p.item->pContact) return p;
    p.message = kind != ITEM_KIND_CONTACT && kind != ITEM_KIND_APPOINTMENT;
    // No folder of the save's: a temporary file never lands among the saved items.
    if (p.message) p.document = eml::ComposeMessage(reader, *p.item, eml::kEmlForm, work);
    p.incomplete = p.item->fBodyNotRead || p.item->ReadsCut() || p.document.incompleteParts() > 0;
    // The load and the document's reads (attachments, embedded items) together.
    p.damaged = reader.m_vecDamagedBlocks.size();
    p.ext = ExtensionFor(kind);
    p.outcome = Prepared::kReady;
  } catch (...) {
    p.document = eml::ComposedMessage();
    p.item.reset();
    p.outcome = Prepared::kFailed;
  }
  return p;
}

// Writes a prepared item into its new file; false when a write fails.
bool WriteInto(PstClass& reader, Prepared& p, int fd, const CString& name) {
  CFile file;
  file.Attach(::fcntl(fd, F_DUPFD_CLOEXEC, 0), name);
  if (!file.IsOpen()) return false;
  try {
    if (p.message) {
      p.document.WriteTo(file);
      // Attachments are read as the document is written: only now is it known whether
      // they all arrived whole.
      if (p.document.incompleteParts() > 0) p.incomplete = true;
    }
    else if (p.item->nKind == ITEM_KIND_CONTACT)
      writer::WriteContact(reader, p.item.get(), file);
    else
      writer::WriteAppointment(reader, p.item.get(), file);
    file.Close();
  } catch (...) {
    return false;
  }
  return true;
}

}  // namespace

// ---- names ----

const char* ExtensionFor(int32_t kind) {
  switch (kind) {
    case ITEM_KIND_CONTACT: return ".vcf";
    case ITEM_KIND_APPOINTMENT: return ".ics";
    default: return ".eml";
  }
}

CString FolderNameFor(const CString& label) {
  return exportname::SafeFileName(label, CString("Folder"), kMaxStemBytes);
}

CString ItemStemFor(const CString& subject) {
  return exportname::SafeFileName(subject, CString("Untitled"), kMaxStemBytes);
}

CString TopFolderNameFor(const CString& pstPath) {
  CString name = pstPath.Mid(pstPath.ReverseFind(u'/') + 1);
  const int dot = name.ReverseFind(u'.');
  if (dot > 0) name = name.Left(dot);
  return FolderNameFor(name);
}

CString LabelWithoutCount(const CString& label) {
  const int open = label.ReverseFind(u'[');
  if (open < 0 || label.GetAt(label.GetLength() - 1) != u']') return label;
  for (int i = open + 1; i < label.GetLength() - 1; ++i)
    if (!plat::IsAsciiDigit(label.GetAt(i))) return label;
  return label.Left(open);
}

CString NameSet::Take(const CString& stem, const CString& ext, const std::function<Made(const CString&)>& make) {
  CString key = stem + "/" + ext;  // '/' is in no stem
  key.MakeLower();
  UINT64& next = m_next[key.str()];
  // Every name below the counter is taken: names are never given back. Only names that
  // something else holds can be passed over without end; that many in a row end the try.
  UINT64 found = 0;
  for (UINT64 n = std::max<UINT64>(next, 1); found < kMaxFoundInARow; ++n) {
    CString name = stem;
    if (n > 1) name.AppendFormat(" (%llu)", static_cast<unsigned long long>(n));
    name += ext;
    CString folded = name;
    folded.MakeLower();
    next = n + 1;
    if (m_taken.count(folded)) continue;
    const Made made = make(name);
    if (made == kFailed) {
      next = n;  // not tried to the end: the next call tries it again
      return CString();
    }
    // Taken either way: by this save, or by something that was there before it.
    m_taken.insert(folded);
    if (made == kMade) return name;
    ++found;
  }
  return CString();
}

// ---- folders ----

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
      name = m_mapNames[i == 0 ? nullptr : path[i - 1].key].Take(
          FolderNameFor(path[i].label), CString(), [parent](const CString& candidate) {
            if (::mkdirat(parent, Native(candidate).c_str(), 0700) == 0) return NameSet::kMade;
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
  NewFile file;
  if (m_vecOpen.empty() && m_nDestination < 0) return file;
  const int folder = CurrentFd();
  int out = -1;
  // The stem is made safe here too: this is the one place files are made.
  file.name = m_mapNames[m_vecOpen.empty() ? nullptr : m_vecOpen.back().key].Take(
      ItemStemFor(stem), ext, [folder, &out](const CString& candidate) {
        out = ::openat(folder, Native(candidate).c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (out >= 0) return NameSet::kMade;
        return errno == EEXIST ? NameSet::kExists : NameSet::kFailed;
      });
  if (file.name.IsEmpty()) return file;
  file.fd = out;
  // Files go into folders of their own: the chosen folder is only held by the maker.
  file.folder = m_vecOpen.empty() ? HeldFd(::fcntl(folder, F_DUPFD_CLOEXEC, 0)) : m_vecOpen.back().fd;
  return file;
}

bool FolderMaker::Finish(NewFile& file, bool written) {
  if (file.fd < 0) return false;
  struct stat st {};
  const bool kept = written && ::fstat(file.fd, &st) == 0 && st.st_size > 0;
  const bool closed = ::close(file.fd) == 0;
  file.fd = -1;
  if (kept && closed) return true;
  ::unlinkat(*file.folder, Native(file.name).c_str(), 0);
  return false;
}

CString FolderMaker::AddFile(const CString& stem, const CString& ext, const std::string& bytes) {
  NewFile file = CreateFile(stem, ext);
  if (file.fd < 0) return CString();
  const bool written = WriteWhole(file.fd, bytes.data(), bytes.size());
  return Finish(file, written) ? file.name : CString();
}

int FolderMaker::CreateUnnamedFile() const {
  if (m_nDestination < 0) return -1;
  // Saved files are the user's: the umask decides who else may read them.
  return ::openat(m_nDestination, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0666);
}

CString FolderMaker::LinkFile(int fd, const CString& stem, const CString& ext, bool* linkFailed) {
  *linkFailed = false;
  if (m_vecOpen.empty() || fd < 0) return CString();
  const int folder = CurrentFd();
  // Linking by the descriptor's name in /proc needs no privilege, unlike AT_EMPTY_PATH.
  const std::string source = "/proc/self/fd/" + std::to_string(fd);
  return m_mapNames[m_vecOpen.back().key].Take(ItemStemFor(stem), ext, [&](const CString& candidate) {
    if (::linkat(AT_FDCWD, source.c_str(), folder, Native(candidate).c_str(), AT_SYMLINK_FOLLOW) == 0)
      return NameSet::kMade;
    if (errno == EEXIST) return NameSet::kExists;
    *linkFailed = true;
    return NameSet::kFailed;
  });
}

CString FolderMaker::CurrentPath() const {
  CString path;
  for (const Level& level : m_vecOpen) path += (path.IsEmpty() ? CString() : CString("/")) + level.name;
  return path;
}

// ---- the save ----

namespace {

// What the threads of one save share. The steps are handed out in order and each thread
// makes its items ready on its own reader and writes each into a new file without a name
// (CreateUnnamedFile). Names are taken (files linked, folders entered) strictly in step
// order, and the results counted (progress, log lines) in step order again, by whichever
// thread finds the next steps ready: a thread never waits for another's turn, and any
// number of threads names, logs and counts what one thread does. Where the file system
// has no unnamed files, an item is held until its name is taken, and then written by the
// thread that made it ready.
class SaveRun {
 public:
  SaveRun(const std::vector<CheckedFolder>& folders, const SaveOptions& options, const SaveHooks& hooks)
      : m_folders(folders), m_options(options), m_hooks(hooks) {}

  bool Open(const CString& destination) { return m_maker.Open(destination); }

  // What CreateUnnamedFile fails with where the kernel or the file system has no such
  // files: the save stops trying them.
  static bool NoUnnamedFiles(int error) { return error == EOPNOTSUPP || error == EISDIR || error == EINVAL; }

  // The steps of the checked folders; the items are counted once per record: an item is
  // saved in the last checked folder that shows it (an Advanced run without a root with
  // children shows the root's items again under "Lost & Found").
  void Plan(PstClass& reader) {
    std::map<INT64, size_t> owner;
    for (size_t i = 0; i < m_folders.size(); ++i) owner[Key(i)] = i;
    for (size_t i = 0; i < m_folders.size(); ++i) {
      const CheckedFolder& folder = m_folders[i];
      const bool owns = (folder.deepHits || folder.nodeIndex >= 0) && owner[Key(i)] == i;
      m_steps.push_back(Step{i, -1});
      m_owns.push_back(owns && !folder.path.empty());
      if (!owns) continue;
      // A folder without a path gives no steps, but its items are counted all the same.
      ForEachCandidate(reader, folder, [&](INT64 index) {
        ++m_total;
        if (!folder.path.empty()) m_steps.push_back(Step{i, index});
        return true;
      });
    }
  }

  void Run(PstClass& reader) {
    if (m_hooks.progress) m_hooks.progress(0, m_total);
    const int threads = std::clamp(m_options.threads, 1, kMaxThreads);
    // The readers are opened from the given one before any of them loads an item: loads
    // may add to a reader's block index.
    std::vector<std::unique_ptr<PstClass>> readers;
    for (int t = 1; t < threads && m_options.openReader; ++t) {
      try {
        if (std::unique_ptr<PstClass> own = m_options.openReader()) readers.push_back(std::move(own));
      } catch (...) {
        // That thread does not run.
      }
    }
    m_slots.resize(kStepsInFlightPerThread * (readers.size() + 1));
    std::vector<std::thread> others;
    for (std::unique_ptr<PstClass>& own : readers) others.emplace_back([this, &own] { Work(*own); });
    Work(reader);
    for (std::thread& t : others) t.join();
    Drive();
    // Steps made ready after the save ended are never named: their files go.
    for (Slot& slot : m_slots)
      if (slot.content >= 0) ::close(slot.content);
  }

  SaveResult Result() const { return m_result; }

 private:
  // Steps taken but not yet counted, per thread: bounds the unnamed files open (or the
  // items held in memory) while an earlier step is still being made ready, say an item
  // with a large attachment on a thread the system does not run for a while.
  static constexpr size_t kStepsInFlightPerThread = 32;

  // What a step contributes to the counts.
  enum Tally : uint8_t { kNothing, kFolderStarts, kSaved, kIncomplete, kFailed, kNotAnItem };

  // A step between being taken and being counted. Once ready, only the thread that holds
  // m_namer changes it, until it is named (then its file is its writer's) and again once
  // it is done, until it is counted.
  struct Slot {
    enum State : uint8_t { kFree, kReady, kNamed, kDone } state = kFree;
    Tally tally = kNothing;
    Prepared::Outcome outcome = Prepared::kFailed;  // of making the item ready
    bool incomplete = false;
    size_t damaged = 0;
    bool unwritten = false;  // writing its unnamed file failed: the name is taken all the same
    int content = -1;        // ready: the unnamed file that holds the item
    CString subject;
    const char* ext = nullptr;
    FolderMaker::NewFile file;  // named: the new file the item goes into
  };

  // An item this thread made ready, waiting for its name.
  struct Held {
    size_t at;
    Prepared item;
  };

  INT64 Key(size_t i) const { return m_folders[i].deepHits ? -2 : m_folders[i].nodeIndex; }
  Slot& SlotOf(size_t at) { return m_slots[at % m_slots.size()]; }

  void Work(PstClass& reader) {
    std::deque<std::unique_ptr<Held>> held;  // in step order: names are taken from the front
    std::unique_lock<std::mutex> lock(m_mutex);
    for (;;) {
      if (!held.empty() && SlotOf(held.front()->at).state == Slot::kNamed) {
        std::unique_ptr<Held> h = std::move(held.front());
        held.pop_front();
        Slot& slot = SlotOf(h->at);
        FolderMaker::NewFile file = std::exchange(slot.file, FolderMaker::NewFile());
        lock.unlock();
        const bool written = WriteInto(reader, h->item, file.fd, file.name) && FolderMaker::Finish(file, true);
        if (!written) FolderMaker::Finish(file, false);
        const Tally tally = !written ? kFailed : h->item.incomplete || h->item.damaged ? kIncomplete : kSaved;
        h.reset();
        lock.lock();
        slot.tally = tally;
        slot.state = Slot::kDone;
        lock.unlock();
        Drive();
        lock.lock();
        continue;
      }
      if (m_ended) break;  // what this thread holds is never named
      if (m_taken < m_steps.size() && m_taken < m_counted + m_slots.size()) {
        const size_t at = m_taken++;
        const Step step = m_steps[at];
        lock.unlock();
        auto h = std::make_unique<Held>();
        h->at = at;
        if (step.item >= 0) h->item = Prepare(reader, m_folders[step.folder], step.item, m_options.work);
        Slot ready;
        ready.outcome = h->item.outcome;
        ready.damaged = h->item.damaged;
        ready.subject = h->item.subject;
        ready.ext = h->item.ext;
        bool keep = step.item >= 0 && h->item.outcome == Prepared::kReady;
        if (keep && m_options.unnamedFiles && !m_noUnnamed.load()) {
          ready.content = m_maker.CreateUnnamedFile();
          if (ready.content >= 0) {
            keep = false;
            if (!WriteInto(reader, h->item, ready.content, CString(ready.subject)) || !HoldsBytes(ready.content)) {
              ::close(ready.content);
              ready.content = -1;
              ready.unwritten = true;
            }
          } else if (NoUnnamedFiles(errno)) {
            m_noUnnamed = true;
          }
        }
        // After the write into an unnamed file, which may find attachments incomplete.
        ready.incomplete = h->item.incomplete;
        if (!keep) h.reset();
        ready.state = Slot::kReady;
        lock.lock();
        SlotOf(at) = std::move(ready);
        if (keep) held.push_back(std::move(h));
        lock.unlock();
        Drive();
        lock.lock();
        continue;
      }
      if (held.empty() && m_taken >= m_steps.size()) break;
      ++m_waiting;
      m_changed.wait(lock);
      --m_waiting;
    }
    lock.unlock();
    held.clear();
  }

  // Names the ready steps that are next in order and counts the done ones, unless another
  // thread is doing so: that one then finds what this thread added.
  void Drive() {
    for (;;) {
      if (!m_namer.try_lock()) return;
      std::unique_lock<std::mutex> lock(m_mutex);
      for (;;) {
        size_t ready = 0;
        while (!m_ended && m_turn + ready < m_taken && SlotOf(m_turn + ready).state == Slot::kReady) ++ready;
        size_t done = 0;
        while (m_counted + done < m_turn && SlotOf(m_counted + done).state == Slot::kDone) ++done;
        if (ready == 0 && done == 0) break;
        lock.unlock();
        // The slots from m_counted to m_turn + ready are this thread's alone now, except
        // for the files of named ones, which are only read under the mutex.
        size_t counted = m_counted;
        for (; counted < m_counted + done; ++counted) Count(counted);
        size_t named = 0;
        bool ended = false;
        while (named < ready && !ended) {
          const size_t at = m_turn + named;
          Slot& slot = SlotOf(at);
          slot.tally = m_steps[at].item < 0 ? EnterFolder(m_steps[at].folder, &ended) : TakeName(slot, &ended);
          ++named;
          // A step done when named is counted before the next is named, as one thread does.
          if (slot.file.fd < 0 && counted == at) Count(counted++);
        }
        lock.lock();
        for (size_t k = 0; k < named; ++k) {
          Slot& slot = SlotOf(m_turn + k);
          slot.state = slot.file.fd >= 0 ? Slot::kNamed : Slot::kDone;
        }
        for (size_t k = m_counted; k < counted; ++k) SlotOf(k) = Slot();
        m_turn += named;
        m_counted = counted;
        m_ended = m_ended || ended;
        if (m_waiting > 0) m_changed.notify_all();
      }
      lock.unlock();
      m_namer.unlock();
      // What another thread added while this one held m_namer is taken up here.
      lock.lock();
      const bool more = (!m_ended && m_turn < m_taken && SlotOf(m_turn).state == Slot::kReady) ||
                        (m_counted < m_turn && SlotOf(m_counted).state == Slot::kDone);
      if (!more) return;
    }
  }

  // Naming: makes the folder's path and makes it current.
  Tally EnterFolder(size_t index, bool* ended) {
    const CheckedFolder& folder = m_folders[index];
    if (!m_hooks.running()) return End(SaveResult::kStopped, ended);
    if (folder.path.empty()) return kNothing;
    if (!m_maker.EnterFolder(folder.path)) return End(SaveResult::kNoDestination, ended);
    m_result.topFolder = m_maker.TopPath();
    return m_owns[index] ? kFolderStarts : kNothing;
  }

  // Naming: the item's unnamed file linked, or its new file when it is still to be
  // written (slot.file).
  Tally TakeName(Slot& slot, bool* ended) {
    struct CloseContent {
      Slot& s;
      ~CloseContent() {
        if (s.content >= 0) ::close(s.content);
        s.content = -1;
      }
    } closeContent{slot};
    if (!m_hooks.running()) return End(SaveResult::kStopped, ended);
    if (slot.outcome != Prepared::kReady) return slot.outcome == Prepared::kNotAnItem ? kNotAnItem : kFailed;
    const Tally whole = slot.incomplete || slot.damaged ? kIncomplete : kSaved;
    const CString ext(slot.ext);
    if (slot.content >= 0) {
      bool linkFailed = false;
      if (!m_maker.LinkFile(slot.content, slot.subject, ext, &linkFailed).IsEmpty()) return whole;
      if (!linkFailed) return kFailed;
      // The bytes are there: copied into a new file, and no more unnamed files.
      m_noUnnamed = true;
      FolderMaker::NewFile file = m_maker.CreateFile(slot.subject, ext);
      if (file.fd < 0) return kFailed;
      return FolderMaker::Finish(file, CopyAll(slot.content, file.fd)) ? whole : kFailed;
    }
    slot.file = m_maker.CreateFile(slot.subject, ext);
    if (slot.file.fd >= 0 && slot.unwritten) {
      // As when the write into the named file fails: the name stays taken, the file goes.
      FolderMaker::Finish(slot.file, false);
      slot.file = FolderMaker::NewFile();
    }
    return slot.file.fd >= 0 ? kNothing : kFailed;
  }

  static bool HoldsBytes(int fd) {
    struct stat st {};
    return ::fstat(fd, &st) == 0 && st.st_size > 0;
  }

  static bool CopyAll(int from, int to) {
    std::vector<char> buffer(1 << 16);
    for (off_t at = 0;;) {
      const ssize_t n = ::pread(from, buffer.data(), buffer.size(), at);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return false;
      if (n == 0) return true;
      if (!WriteWhole(to, buffer.data(), static_cast<size_t>(n))) return false;
      at += n;
    }
  }

  Tally End(SaveResult::End end, bool* ended) {
    m_result.end = end;
    *ended = true;
    return kNothing;
  }

  // Log lines are lines: text from the file brings no line break into them.
  static CString OneLine(const CString& text) { return CString(eml::OneLine(text.ToUtf8())); }
  CString Label(size_t index) const { return OneLine(m_folders[index].path.back().label); }

  void Count(size_t at) {
    const Slot& slot = SlotOf(at);
    const size_t index = m_steps[at].folder;
    switch (slot.tally) {
      case kNothing: return;
      case kFolderStarts: {
        const CString label = Label(index);
        if (m_hooks.folder) m_hooks.folder(label);
        m_hooks.log("Saving items of " + label + " folder....");
        return;
      }
      case kSaved: ++m_result.saved; break;
      case kIncomplete:
        ++m_result.incomplete;
        if (slot.incomplete)
          m_hooks.log("Item \"" + OneLine(slot.subject) + "\" of " + Label(index) +
                      " folder saved incomplete: a body or attachment of it could not be read.");
        if (slot.damaged) {
          ++m_result.damaged;
          CString blocks;
          blocks.Format("%lld", static_cast<long long>(slot.damaged));
          m_hooks.log("Item \"" + OneLine(slot.subject) + "\" of " + Label(index) +
                      " folder saved with damaged data: " + blocks +
                      " block(s) of it failed their check and were saved as read.");
        }
        break;
      case kFailed:
        ++m_result.failed;
        m_hooks.log("Unable to save item \"" + OneLine(slot.subject) + "\" of " + Label(index) +
                    " folder, item skipped.");
        break;
      case kNotAnItem: break;
    }
    if (m_hooks.progress) m_hooks.progress(++m_done, m_total);
  }

  const std::vector<CheckedFolder>& m_folders;
  const SaveOptions& m_options;
  const SaveHooks& m_hooks;
  std::vector<Step> m_steps;
  std::vector<bool> m_owns;  // per folder: its items are saved here
  INT64 m_total = 0;
  // Held by the thread that names and counts: the maker, the result, m_done and the hooks
  // are its.
  std::mutex m_namer;
  FolderMaker m_maker;
  SaveResult m_result;
  INT64 m_done = 0;
  // Guards what follows. Steps below m_taken were handed out, below m_turn named, below
  // m_counted counted.
  std::mutex m_mutex;
  std::condition_variable m_changed;  // a step was named or counted, or the save ended
  int m_waiting = 0;                  // threads waiting for m_changed
  std::vector<Slot> m_slots;          // the steps from m_counted on, by step modulo size
  size_t m_taken = 0;
  size_t m_turn = 0;
  size_t m_counted = 0;
  bool m_ended = false;
  std::atomic<bool> m_noUnnamed{false};
};

}  // namespace

SaveResult SaveCheckedFolders(PstClass& reader, const std::vector<CheckedFolder>& folders, const CString& destination,
                              const SaveOptions& options, const SaveHooks& hooks) {
  SaveRun run(folders, options, hooks);
  if (!run.Open(destination)) {
    SaveResult result;
    result.end = SaveResult::kNoDestination;
    return result;
  }
  run.Plan(reader);
  run.Run(reader);
  return run.Result();
}

int SaveThreadCount() {
  const unsigned cores = std::thread::hardware_concurrency();
  return std::clamp(static_cast<int>(cores ? cores : 1), 1, kMaxThreads);
}

bool IsWritableFolder(const CString& path) {
  struct stat st {};
  const std::string native = Native(path);
  return !path.IsEmpty() && ::stat(native.c_str(), &st) == 0 && S_ISDIR(st.st_mode) &&
         ::access(native.c_str(), W_OK | X_OK) == 0;
}

CString ClosingText(const SaveResult& result) {
  const char* head = result.end == SaveResult::kCompleted ? "Saving process completed for selected folders."
                     : result.end == SaveResult::kStopped
                         ? "Saving process stopped for selected folders."
                         : "Saving process aborted, a folder could not be created in the selected location.";
  CString text;
  text.Format("%s Items saved: %lld, items saved incomplete: %lld, items failed: %lld.", head,
              static_cast<long long>(result.saved), static_cast<long long>(result.incomplete),
              static_cast<long long>(result.failed));
  if (result.damaged > 0) {
    // Among the incomplete ones; named apart only when there are any.
    CString damaged;
    damaged.Format(" Items saved incomplete with damaged data: %lld.", static_cast<long long>(result.damaged));
    text += damaged;
  }
  return text;
}

}  // namespace savefolders
