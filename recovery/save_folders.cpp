#include "recovery/save_folders.h"

#include <new>
#include <errno.h>
#include <fcntl.h>
#include <linux/falloc.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <new>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_set>
#include <utility>
#include <vector>

#include "recovery/item_filter.h"
#include "export/message_writer.h"
#include "export/safe_name.h"
#include "export/writer_text.h"
#include "items/item_records.h"
#include "reader/file_text.h"
#include "reader/format.h"
#include "reader/item_summary.h"
#include "platform/temp_file.h"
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
  // kFileLost: reads of the item met a file no longer as it was scanned.
  enum Outcome { kReady, kFailed, kNotAnItem, kIncomplete, kFileLost } outcome = kFailed;
  // A body or attachment the item names could not be read: the file holds what was
  // read, and the item is not counted as whole.
  bool incomplete = false;
  // Blocks of it whose stored check value failed: written as read, counted apart. The
  // writer reads attachments while it writes them: their blocks join the list then.
  std::vector<UINT64> damaged;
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
    p.incomplete =
        p.item->fBodyNotRead || p.item->ReadsCut() || p.item->TablesCut() || p.document.incompleteParts() > 0;
    // The load and the document's reads (attachments, embedded items) together.
    p.damaged = reader.m_vecDamagedBlocks;
    p.ext = ExtensionFor(kind);
    p.outcome = Prepared::kReady;
  } catch (const CFileException&) {
    p.document = eml::ComposedMessage();
    p.item.reset();
    p.outcome = Prepared::kFailed;
  } catch (const std::bad_alloc&) {
    p.document = eml::ComposedMessage();
    p.item.reset();
    p.outcome = Prepared::kFailed;
  }
  return p;
}

// Prepare, unless the item's reads met the file gone bad: then what they gave is no item.
Prepared PrepareWhileReadable(PstClass& reader, const CheckedFolder& folder, INT64 index, const CString& work) {
  Prepared p = Prepare(reader, folder, index, work);
  if (!reader.FileLost().empty()) {
    p.document = eml::ComposedMessage();
    p.item.reset();
    p.outcome = Prepared::kFileLost;
  }
  return p;
}

// Writes a prepared item into its new file, whose descriptor stays the caller's; false when
// a write fails or nothing was written. A message is encoded into the thread's buffer (kept
// from one message to the next) and written at once.
// *threw: a file error or no memory ended the write (the bytes written are then a part).
bool WriteInto(PstClass& reader, Prepared& p, int fd, const CString& name, std::string* encoded,
               UINT64* bytes = nullptr, bool* threw = nullptr) {
  CFile file;
  file.Attach(fd, name);
  struct Lent {
    CFile& file;
    ~Lent() { file.Detach(); }
  } lent{file};
  // The reader's list is the item it loaded last, which this thread may have made ready
  // after this one: the writer's reads are gathered apart and join this item's list.
  struct Gather {
    PstClass& reader;
    Prepared& p;
    std::vector<UINT64> last;
    ~Gather() {
      try {
        for (UINT64 bid : reader.m_vecDamagedBlocks)
          if (std::find(p.damaged.begin(), p.damaged.end(), bid) == p.damaged.end()) p.damaged.push_back(bid);
      } catch (const std::bad_alloc&) {
        // Counted damaged all the same: the list only needs to be non-empty.
        if (p.damaged.empty() && !reader.m_vecDamagedBlocks.empty()) p.damaged.swap(reader.m_vecDamagedBlocks);
      }
      reader.m_vecDamagedBlocks.swap(last);
    }
  } gather{reader, p, {}};
  gather.last.swap(reader.m_vecDamagedBlocks);
  struct Tell {
    CFile& file;
    UINT64* bytes;
    ~Tell() {
      if (bytes) *bytes = file.BytesWritten();
    }
  } tell{file, bytes};
  if (threw) *threw = true;
  try {
    if (p.message) {
      p.document.WriteTo(file, encoded);
      // Attachments are read as the document is written: only now is it known whether
      // they all arrived whole.
      if (p.document.incompleteParts() > 0) p.incomplete = true;
    } else if (p.item->nKind == ITEM_KIND_CONTACT)
      writer::WriteContact(reader, p.item.get(), file);
    else
      writer::WriteAppointment(reader, p.item.get(), file);
  } catch (const CFileException&) {
    return false;
  } catch (const std::bad_alloc&) {
    return false;
  }
  if (threw) *threw = false;
  return file.BytesWritten() > 0;
}

// A thread's items written ahead of their names, one after the other in an unlinked file
// in the work folder, each copied into its own file once named. The file starts over
// when the thread holds none of them. Made when first needed; once it fails, the thread
// keeps its items loaded instead.
class Spool {
 public:
  explicit Spool(const CString& folder) : m_folder(folder) {}
  ~Spool() { Close(); }
  Spool(const Spool&) = delete;
  Spool& operator=(const Spool&) = delete;

  bool Usable() const { return !m_broken && !m_folder.IsEmpty() && m_end - m_freed < kMaxBytes; }

  // Writes p's file into the spool (its attachments are read now): true when it is there,
  // at *offset, *length bytes long, with WriteInto's answer in *written. False when the
  // spool failed: p is as it was (its read budget put back) and the spool is given up.
  bool Put(PstClass& reader, Prepared& p, std::string* encoded, UINT64* offset, UINT64* length, bool* written) {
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

  // Copies an item's bytes into to, at its position; false when they cannot all be copied.
  bool CopyOut(UINT64 offset, UINT64 length, int to, std::string* buffer) {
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

  // An item Put gave is no longer held. They are mostly released in the order they were
  // put; the disk of one released early is only given back with the rest.
  void Release(UINT64 offset, UINT64 length) {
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

 private:
  // Past this the items stay loaded: the disk is not filled for them.
  static constexpr UINT64 kMaxBytes = UINT64{256} << 20;
  static constexpr UINT64 kKeepBytes = UINT64{1} << 20;
  static constexpr UINT64 kCopyChunk = UINT64{1} << 20;

  bool Open() {
    m_fd = plat::OpenTemporaryIn(m_folder, "save");
    if (m_fd < 0) m_broken = true;
    return m_fd >= 0;
  }
  bool GiveUp() {
    m_broken = true;
    return false;
  }
  void Close() {
    if (m_fd >= 0) ::close(m_fd);
    m_fd = -1;
  }

  CString m_folder;
  int m_fd = -1;
  bool m_broken = false;
  bool m_copyRange = true;
  bool m_punch = true;
  UINT64 m_end = 0;    // where the next item goes
  UINT64 m_begin = 0;  // where the first item not released starts
  UINT64 m_freed = 0;  // the disk before it is given back
  size_t m_held = 0;   // items in it not yet released
};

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

namespace {

// "stem (n)" for n >= 2: the stem's length and n; false for a text no counter makes.
bool SplitCounter(const char16_t* name, size_t size, size_t* stemSize, UINT64* n) {
  if (size < 4 || name[size - 1] != u')') return false;
  const std::u16string_view text(name, size);
  const size_t open = text.rfind(u" (");
  if (open == std::u16string_view::npos) return false;
  const size_t first = open + 2, end = size - 1;
  if (first == end || end - first > 20 || name[first] == u'0') return false;
  UINT64 value = 0;
  for (size_t i = first; i < end; ++i) {
    if (name[i] < u'0' || name[i] > u'9') return false;
    const UINT64 digit = static_cast<UINT64>(name[i] - u'0');
    if (value > (UINT64_MAX - digit) / 10) return false;
    value = value * 10 + digit;
  }
  if (value < 2) return false;
  *stemSize = open;
  *n = value;
  return true;
}

// A key: the scope as four UTF-16 units, then the stem and extension ('/' is in no stem).
// Made into a kept buffer, so that looking a name up costs no allocation.
void ScopeInto(const void* scope, std::u16string* key) {
  const uint64_t v = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(scope));
  key->resize(4);
  for (int i = 0; i < 4; ++i) (*key)[static_cast<size_t>(i)] = static_cast<char16_t>(v >> (16 * i));
}

void KeyInto(const std::u16string& scope, const char16_t* foldedStem, size_t stemSize, const std::u16string& foldedExt,
             std::u16string* key) {
  key->assign(scope);
  key->append(foldedStem, stemSize);
  key->push_back(u'/');
  key->append(foldedExt);
}

void FoldInto(const std::u16string& text, std::u16string* folded) {
  folded->resize(text.size());
  for (size_t i = 0; i < text.size(); ++i) (*folded)[i] = plat::FoldLower(text[i]);
}

// " (n)" as UTF-16.
void AppendCounter(UINT64 n, std::u16string* text) {
  char16_t digits[24];
  size_t k = 0;
  do {
    digits[k++] = static_cast<char16_t>(u'0' + n % 10);
    n /= 10;
  } while (n);
  text->append(u" (");
  while (k) text->push_back(digits[--k]);
  text->push_back(u')');
}

size_t HashOf(const std::u16string& key) { return std::hash<std::u16string>()(key); }

}  // namespace

size_t NameSet::SlotOf(const std::u16string& key, size_t hash) const {
  const size_t mask = m_table.size() - 1;
  for (size_t slot = hash & mask;; slot = (slot + 1) & mask) {
    const uint32_t at = m_table[slot];
    if (at == 0 || m_stems[at - 1].key == key) return slot;
  }
}

UINT64 NameSet::Next(const std::u16string& key) const {
  if (m_table.empty()) return 1;
  const uint32_t at = m_table[SlotOf(key, HashOf(key))];
  return at == 0 ? 1 : m_stems[at - 1].next;
}

void NameSet::Unlink(uint32_t stem) {
  Stem& s = m_stems[stem];
  (s.newer == kNone ? m_newest : m_stems[s.newer].older) = s.older;
  (s.older == kNone ? m_oldest : m_stems[s.older].newer) = s.newer;
  s.newer = s.older = kNone;
}

void NameSet::MakeNewest(uint32_t stem) {
  Stem& s = m_stems[stem];
  s.newer = kNone;
  s.older = m_newest;
  if (m_newest != kNone) m_stems[m_newest].newer = stem;
  m_newest = stem;
  if (m_oldest == kNone) m_oldest = stem;
}

void NameSet::FreeSlot(size_t slot) {
  const size_t mask = m_table.size() - 1;
  m_table[slot] = 0;
  // A stem further on whose own slot lies at or before the gap would no longer be found
  // across it: it moves into the gap, which moves on to where it was.
  for (size_t next = (slot + 1) & mask; m_table[next] != 0; next = (next + 1) & mask) {
    const size_t home = HashOf(m_stems[m_table[next] - 1].key) & mask;
    if (((next - home) & mask) >= ((next - slot) & mask)) {
      m_table[slot] = m_table[next];
      m_table[next] = 0;
      slot = next;
    }
  }
}

void NameSet::Grow() {
  // Kept at most half full: at kMaxStems stems the table stops growing.
  std::vector<uint32_t> old = std::move(m_table);
  m_table.assign(old.empty() ? 64 : 2 * old.size(), 0);
  const size_t mask = m_table.size() - 1;
  for (const uint32_t at : old) {
    if (at == 0) continue;
    size_t slot = HashOf(m_stems[at - 1].key) & mask;
    while (m_table[slot] != 0) slot = (slot + 1) & mask;
    m_table[slot] = at;
  }
}

UINT64& NameSet::Counter(const std::u16string& key) {
  if (m_table.empty()) Grow();
  const size_t hash = HashOf(key);
  size_t slot = SlotOf(key, hash);
  if (m_table[slot] != 0) {
    const uint32_t stem = m_table[slot] - 1;
    if (stem != m_newest) {
      Unlink(stem);
      MakeNewest(stem);
    }
    return m_stems[stem].next;
  }
  uint32_t stem;
  if (m_stems.size() >= kMaxStems) {
    // The stem used longest ago gives its place (and its string's room) to this one.
    stem = m_oldest;
    Unlink(stem);
    FreeSlot(SlotOf(m_stems[stem].key, HashOf(m_stems[stem].key)));
    slot = SlotOf(key, hash);
  } else {
    if (2 * (m_stems.size() + 1) > m_table.size()) {
      Grow();
      slot = SlotOf(key, hash);
    }
    stem = static_cast<uint32_t>(m_stems.size());
    m_stems.emplace_back();
  }
  Stem& s = m_stems[stem];
  s.key.assign(key);
  s.next = 1;
  m_table[slot] = stem + 1;
  MakeNewest(stem);
  return s.next;
}

bool NameSet::Taken(const std::u16string& scope, const std::u16string& foldedName) {
  // A name is stem + ext (counter 1) or stem + " (k)" + ext: each way it can be made is
  // taken when that stem's counter went past it.
  for (const std::u16string& ext : m_exts) {
    if (foldedName.size() < ext.size() || foldedName.compare(foldedName.size() - ext.size(), ext.size(), ext) != 0)
      continue;
    const size_t bodySize = foldedName.size() - ext.size();
    KeyInto(scope, foldedName.data(), bodySize, ext, &m_probe);
    if (Next(m_probe) > 1) return true;
    size_t baseSize = 0;
    UINT64 k = 0;
    if (SplitCounter(foldedName.data(), bodySize, &baseSize, &k)) {
      KeyInto(scope, foldedName.data(), baseSize, ext, &m_probe);
      if (Next(m_probe) > k) return true;
    }
  }
  return false;
}

CString NameSet::Take(const void* scopeKey, const CString& stem, const CString& ext,
                      const std::function<Made(const CString&)>& make, UINT64* counter) {
  FoldInto(stem.str(), &m_foldedStem);
  FoldInto(ext.str(), &m_foldedExt);
  ScopeInto(scopeKey, &m_scope);
  KeyInto(m_scope, m_foldedStem.data(), m_foldedStem.size(), m_foldedExt, &m_key);
  if (std::find(m_exts.begin(), m_exts.end(), m_foldedExt) == m_exts.end()) m_exts.push_back(m_foldedExt);
  // The stem's counter, kept in its node of the order list: the lookups of Taken leave the
  // list as it is.
  UINT64& next = Counter(m_key);
  // Every name below the counter is taken: names are never given back. Only names that
  // something else holds can be passed over without end; that many in a row end the try.
  UINT64 found = 0;
  for (UINT64 n = next; found < kMaxFoundInARow; ++n) {
    // Folding goes unit by unit, and a counter folds to itself.
    m_folded.assign(m_foldedStem);
    if (n > 1) AppendCounter(n, &m_folded);
    m_folded.append(m_foldedExt);
    // Checked before this stem's counter passes n, so that the name is not its own obstacle.
    const bool taken = Taken(m_scope, m_folded);
    next = n + 1;
    if (taken) continue;
    std::u16string text = stem.str();
    if (n > 1) AppendCounter(n, &text);
    text.append(ext.str());
    CString name(std::move(text));
    const Made made = make(name);
    if (made == kFailed) {
      next = n;  // not tried to the end: the next call tries it again
      return CString();
    }
    // Taken either way: by this save, or by something that was there before it.
    if (made == kMade) {
      if (counter) *counter = n;
      return name;
    }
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
      name = m_names.Take(i == 0 ? nullptr : path[i - 1].key, FolderNameFor(path[i].label), CString(),
                          [parent](const CString& candidate) {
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

namespace {

int OpenNewFile(int folder, const CString& name) {
  return ::openat(folder, Native(name).c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
}

}  // namespace

FolderMaker::NewFile FolderMaker::CreateFile(const CString& stem, const CString& ext) {
  NewFile file = ReserveFile(stem, ext);
  if (!file.name.IsEmpty() && !Make(file)) file.name.Empty();
  return file;
}

FolderMaker::NewFile FolderMaker::ReserveFile(const CString& stem, const CString& ext) {
  NewFile file;
  if (m_vecOpen.empty() && m_nDestination < 0) return file;
  const int folder = CurrentFd();
  // The stem is made safe here too: this is the one place file names are made. The
  // folders are this save's own, so a name free in the set is free on the disk, barring
  // another program writing there; Make passes over what it finds.
  file.stem = ItemStemFor(stem);
  file.ext = ext;
  file.name = m_names.Take(
      m_vecOpen.empty() ? nullptr : m_vecOpen.back().key, file.stem, ext, [](const CString&) { return NameSet::kMade; },
      &file.counter);
  if (file.name.IsEmpty()) return file;
  // Files go into folders of their own: the chosen folder is only held by the maker.
  file.folder = m_vecOpen.empty() ? HeldFd(::fcntl(folder, F_DUPFD_CLOEXEC, 0)) : m_vecOpen.back().fd;
  return file;
}

bool FolderMaker::Make(NewFile& file) {
  if (!file.folder || file.name.IsEmpty()) return false;
  file.fd = OpenNewFile(*file.folder, file.name);
  for (UINT64 n = file.counter + 1, found = 0; file.fd < 0 && errno == EEXIST && found < kMaxFoundInARow;
       ++n, ++found) {
    CString name = file.stem;
    name.AppendFormat(" (%llu)", static_cast<unsigned long long>(n));
    name += file.ext;
    file.fd = OpenNewFile(*file.folder, name);
    if (file.fd >= 0) {
      file.name = name;
      file.counter = n;
    }
  }
  return file.fd >= 0;
}

bool FolderMaker::Finish(NewFile& file, bool written) {
  if (file.fd < 0) return false;
  const bool closed = ::close(file.fd) == 0;
  file.fd = -1;
  if (written && closed) return true;
  ::unlinkat(*file.folder, Native(file.name).c_str(), 0);
  return false;
}

CString FolderMaker::AddFile(const CString& stem, const CString& ext, const std::string& bytes) {
  NewFile file = CreateFile(stem, ext);
  if (file.fd < 0) return CString();
  const bool written = !bytes.empty() && WriteWhole(file.fd, bytes.data(), bytes.size());
  return Finish(file, written) ? file.name : CString();
}

CString FolderMaker::CurrentPath() const {
  CString path;
  for (const Level& level : m_vecOpen) path += (path.IsEmpty() ? CString() : CString("/")) + level.name;
  return path;
}

// ---- the save ----

namespace {

// What the threads of one save share. The steps are handed out in order and each thread
// makes its items ready on its own reader and holds each until its name is taken. Names
// are taken (file names reserved, folders entered) strictly in step order, and the
// results counted (progress, log lines) in step order again, by whichever thread finds
// the next steps ready: a thread never waits for another's turn, and any number of
// threads names, logs and counts what one thread does. The file itself is made (O_EXCL)
// and written by the thread that made the item ready, so that the directory operations
// run on all threads.
class SaveRun {
 public:
  SaveRun(const std::vector<CheckedFolder>& folders, const SaveOptions& options, RunContext& run)
      : m_folders(folders), m_options(options), m_run(run) {}

  bool Open(const CString& destination) { return m_maker.Open(destination); }

  // The steps of the checked folders are counted here and made one at a time as they are
  // taken (NextStep), so that no list of them grows with the file. The items are counted
  // once per record: an item is saved in the last checked folder that shows it (an
  // Advanced run without a root with children shows the root's items again under "Lost &
  // Found").
  void Plan(PstClass& reader) {
    m_nodes = reader.m_vecNodes;
    std::map<INT64, size_t> owner;
    for (size_t i = 0; i < m_folders.size(); ++i) owner[Key(i)] = i;
    for (size_t i = 0; i < m_folders.size(); ++i) {
      const CheckedFolder& folder = m_folders[i];
      const bool owns = (folder.deepHits || folder.nodeIndex >= 0) && owner[Key(i)] == i;
      m_owns.push_back(owns && !folder.path.empty());
      size_t items = 0;
      if (owns) ForEachCandidate(reader, folder, [&items](INT64) { return ++items, true; });
      m_total += static_cast<INT64>(items);
      // A folder without a path gives no steps, but its items are counted all the same.
      m_items.push_back(folder.path.empty() ? 0 : items);
      m_stepCount += 1 + m_items.back();
    }
  }

  void Run(PstClass& reader) {
    m_run.ProgressRange(m_total);
    const int threads = std::clamp(m_options.threads, 1, kMaxThreads);
    // The readers are opened from the given one before any of them loads an item: loads
    // may add to a reader's block index.
    std::vector<std::unique_ptr<PstClass>> readers;
    for (int t = 1; t < threads && m_options.openReader; ++t) {
      try {
        if (std::unique_ptr<PstClass> own = m_options.openReader()) readers.push_back(std::move(own));
      } catch (const CFileException&) {
        // That thread does not run.
      } catch (const std::bad_alloc&) {}
    }
    m_threads = readers.size() + 1;
    m_slots.resize(kStepsInFlightPerThread * m_threads);
    std::vector<std::thread> others;
    for (std::unique_ptr<PstClass>& own : readers) others.emplace_back([this, &own] { WorkOrEnd(*own); });
    WorkOrEnd(reader);
    for (std::thread& t : others) t.join();
    // A fault of the program on any thread reaches the caller, once every thread is done.
    if (m_fault) std::rethrow_exception(m_fault);
    Drive();
    m_result.spooled = m_spooled;
    if (!m_fileLost.empty()) {
      m_result.end = SaveResult::kFileLost;
      m_result.fileLost = m_fileLost;
    }
  }

  SaveResult Result() const { return m_result; }

 private:
  // Threads making a file at once, past which another one makes its next item ready
  // first: one at work in the folder and one waiting to follow (more only spin).
  static constexpr int kMakingAtOnce = 2;
  // A thread's named items whose files it makes one after the other, at most.
  static constexpr size_t kMadeTogether = 8;
  // Names are taken in step order: with other threads at work, a thread holding one of the
  // next this many steps to be named, not yet made ready, makes it ready before it makes or
  // writes files, so that the naming (and the others' files after it) does not wait for
  // this thread's writes.
  static constexpr size_t kNamedSoon = 16;
  // Steps taken but not yet counted, per thread: bounds the items held in memory while an
  // earlier step is still being made ready, say an item with a large attachment on a
  // thread the system does not run for a while.
  // Most of them wait written out (Spool), not loaded: a thread may run far ahead.
  static constexpr size_t kStepsInFlightPerThread = 256;
  // Steps a thread takes at once: consecutive items, which mostly lie together, so that
  // fewer of one thread's reads take in bytes another thread reads as well. More than 8
  // lets a thread the system does not run hold up the names of all on a busy machine.
  static constexpr size_t kStepsTakenAtOnce = 8;
  // The read windows a thread keeps for its held items, at most, in bytes.
  static constexpr size_t kKeptWindowBytes = 256 * 1024;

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
    size_t at = SIZE_MAX;  // the step
    Step step{0, -1};
    size_t damaged = 0;
    CString subject;
    const char* ext = nullptr;
    FolderMaker::NewFile file;  // named: the file the item goes into, its name reserved
  };

  // An item this thread made ready, waiting for its name: loaded, or written into the
  // thread's spool (then only what its counts need is kept).
  struct Held {
    ~Held() {
      if (spool) spool->Release(offset, length);
    }
    size_t at;
    Prepared item;
    PstClass::KeptReadWindow window;  // the bytes its load read, for its write
    Spool* spool = nullptr;           // set: its bytes are there
    UINT64 offset = 0, length = 0;
    bool written = false;  // what writing it gave
  };

  // A named item whose file this thread makes and writes.
  struct Making {
    std::unique_ptr<Held> held;
    Slot* slot;
    FolderMaker::NewFile file;
    bool made = false;
  };

  INT64 Key(size_t i) const { return m_folders[i].deepHits ? -2 : m_folders[i].nodeIndex; }

  // The step after the last one made, in the order ForEachCandidate gives: a folder's
  // chain is followed without a set of the nodes met, as only as many candidates are taken
  // as Plan counted, which all come before the chain would meet a node again.
  Step NextStep() {
    while (m_nextFolder < m_folders.size() && m_made > m_items[m_nextFolder]) {
      ++m_nextFolder;
      m_made = 0;
    }
    const size_t i = m_nextFolder;
    if (i >= m_folders.size()) return Step{0, -1};  // past the counted steps: never taken
    const CheckedFolder& folder = m_folders[i];
    if (m_made++ == 0) {
      if (!folder.deepHits && m_items[i] > 0) m_nextChild = m_nodes[static_cast<size_t>(folder.nodeIndex)].FirstChild();
      return Step{i, -1};
    }
    if (folder.deepHits) return Step{i, static_cast<INT64>(m_made - 2)};
    const std::vector<NodeRecord>& nodes = m_nodes;
    for (;;) {
      const INT64 child = m_nextChild;
      m_nextChild = nodes[static_cast<size_t>(child)].NextSibling();
      if (PstClass::GetNidType(nodes[static_cast<size_t>(child)].nid) == kNidTypeMessage) return Step{i, child};
    }
  }
  Slot& SlotOf(size_t at) { return m_slots[at % m_slots.size()]; }
  bool IsNamed(size_t at) {
    const Slot& slot = SlotOf(at);
    return slot.at == at && slot.state == Slot::kNamed;
  }

  // The file no longer reads as it was scanned: the save ends, as a failure; steps named
  // already are written and counted, no later one is named.
  void NoteFileLost(const PstClass& reader) {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_fileLost.empty()) m_fileLost = reader.FileLost();
    m_ended = true;
    m_changed.notify_all();
  }

  // A thread's top: the read errors a damaged file causes are handled where they arise, so
  // what comes here is a fault of the program. The save ends (no more names are taken and
  // the other threads stop) and the first fault is kept for the caller.
  void WorkOrEnd(PstClass& reader) {
    try {
      Work(reader);
    } catch (...) {
      std::lock_guard<std::mutex> lock(m_mutex);
      if (!m_fault) m_fault = std::current_exception();
      m_ended = true;
      m_changed.notify_all();
    }
  }

  void Work(PstClass& reader) {
    std::string encoded;  // this thread's messages, one at a time
    Spool spool(m_options.work);
    INT64 spooled = 0;
    std::deque<std::unique_ptr<Held>> held;     // in step order: names are taken from the front
    std::deque<std::pair<size_t, Step>> taken;  // taken by this thread, not yet made ready
    std::vector<Making> making;                 // named, their files being made and written
    std::unique_lock<std::mutex> lock(m_mutex);
    for (;;) {
      // A held item whose name could not be taken has nothing more to do.
      if (!held.empty() && held.front()->at < m_turn && !IsNamed(held.front()->at)) {
        held.pop_front();
        continue;
      }
      const bool canTake = m_taken < m_stepCount && m_taken < m_counted + m_slots.size();
      // A folder takes one new entry at a time however many threads ask, and the threads
      // waiting there spin on the processor: while kMakingAtOnce threads make files, a
      // thread with an item to make ready does that first.
      const bool namedSoon = m_threads > 1 && !m_ended && !taken.empty() && taken.front().first < m_turn + kNamedSoon;
      if (!held.empty() && IsNamed(held.front()->at) && !namedSoon &&
          (m_making.load(std::memory_order_relaxed) < kMakingAtOnce || m_ended || (taken.empty() && !canTake))) {
        // This thread's named items at the front are made together: the folder's entries
        // come one after the other while its blocks are at hand.
        do {
          Slot& slot = SlotOf(held.front()->at);
          making.push_back(Making{std::move(held.front()), &slot, std::exchange(slot.file, FolderMaker::NewFile())});
          held.pop_front();
        } while (making.size() < kMadeTogether && !held.empty() && IsNamed(held.front()->at));
        lock.unlock();
        m_making.fetch_add(1, std::memory_order_relaxed);
        for (Making& m : making) m.made = FolderMaker::Make(m.file);
        m_making.fetch_sub(1, std::memory_order_relaxed);
        for (Making& m : making) {
          std::unique_ptr<Held>& h = m.held;
          FolderMaker::NewFile& file = m.file;
          reader.UseReadWindow(std::move(h->window));
          // Attachments read while the item is written may meet the file gone bad.
          const bool written = m.made &&
                               (h->spool ? h->written && h->spool->CopyOut(h->offset, h->length, file.fd, &encoded)
                                         : WriteInto(reader, h->item, file.fd, file.name, &encoded)) &&
                               reader.FileLost().empty() && FolderMaker::Finish(file, true);
          if (m.made && !written) FolderMaker::Finish(file, false);
          if (!reader.FileLost().empty()) NoteFileLost(reader);
          const Tally tally = !written                                         ? kFailed
                              : h->item.incomplete || !h->item.damaged.empty() ? kIncomplete
                                                                               : kSaved;
          // The write may find an attachment incomplete or damaged: its log line follows
          // what was written.
          const bool incomplete = h->item.incomplete;
          const size_t damaged = h->item.damaged.size();
          h.reset();
          lock.lock();
          m.slot->incomplete = incomplete;
          m.slot->damaged = damaged;
          m.slot->tally = tally;
          m.slot->state = Slot::kDone;
          lock.unlock();
        }
        making.clear();
        Drive();
        lock.lock();
        continue;
      }
      if (m_ended) break;  // what this thread holds is never named
      // Steps are taken a few at a time, so that each thread loads items that lie
      // together in the file, as one thread would, and its reads take in several of them.
      if (taken.empty() && canTake) {
        const size_t n = std::min({kStepsTakenAtOnce, m_stepCount - m_taken, m_counted + m_slots.size() - m_taken});
        for (size_t k = 0; k < n; ++k) {
          const size_t at = m_taken++;
          taken.push_back({at, NextStep()});
        }
      }
      if (!taken.empty()) {
        const size_t at = taken.front().first;
        const Step step = taken.front().second;
        taken.pop_front();
        lock.unlock();
        auto h = std::make_unique<Held>();
        h->at = at;
        if (step.item >= 0) h->item = PrepareWhileReadable(reader, m_folders[step.folder], step.item, m_options.work);
        size_t loaded = 0;
        for (const std::unique_ptr<Held>& other : held) loaded += other->spool ? 0 : 1;
        if (step.item >= 0 && h->item.outcome == Prepared::kReady && loaded >= m_options.loadedHeldPerThread &&
            spool.Usable() && spool.Put(reader, h->item, &encoded, &h->offset, &h->length, &h->written)) {
          h->spool = &spool;
          ++spooled;
          h->item.document = eml::ComposedMessage();
          h->item.item.reset();
          // Its write happened now: its reads may have met the file gone bad.
          if (!reader.FileLost().empty()) h->item.outcome = Prepared::kFileLost;
        }
        Slot ready;
        ready.at = at;
        ready.step = step;
        ready.outcome = h->item.outcome;
        ready.damaged = h->item.damaged.size();
        ready.subject = h->item.subject;
        ready.ext = h->item.ext;
        ready.incomplete = h->item.incomplete;
        const bool keep = step.item >= 0 && h->item.outcome == Prepared::kReady;
        if (!keep) h.reset();
        if (keep && !h->spool) {
          size_t kept = 0;
          for (const std::unique_ptr<Held>& other : held) kept += other->window.bytes.size();
          if (kept < kKeptWindowBytes) h->window = reader.KeepReadWindow(kKeptWindowBytes - kept);
        }
        if (ready.outcome == Prepared::kFileLost) NoteFileLost(reader);
        ready.state = Slot::kReady;
        lock.lock();
        SlotOf(at) = std::move(ready);
        if (keep) held.push_back(std::move(h));
        lock.unlock();
        Drive();
        lock.lock();
        continue;
      }
      if (held.empty() && m_taken >= m_stepCount) break;
      ++m_waiting;
      m_changed.wait(lock);
      --m_waiting;
    }
    lock.unlock();
    held.clear();
    m_spooled += spooled;
  }

  // Names the ready steps that are next in order and counts the done ones, unless another
  // thread is doing so: that one then finds what this thread added.
  void Drive() {
    for (;;) {
      std::unique_lock<std::mutex> namer(m_namer, std::try_to_lock);
      if (!namer.owns_lock()) return;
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
          slot.tally = slot.step.item < 0 ? EnterFolder(slot.step.folder, &ended) : TakeName(slot, &ended);
          ++named;
          // A step done when named is counted before the next is named, as one thread does.
          if (slot.file.name.IsEmpty() && counted == at) Count(counted++);
        }
        lock.lock();
        for (size_t k = 0; k < named; ++k) {
          Slot& slot = SlotOf(m_turn + k);
          slot.state = slot.file.name.IsEmpty() ? Slot::kDone : Slot::kNamed;
        }
        for (size_t k = m_counted; k < counted; ++k) SlotOf(k) = Slot();
        m_turn += named;
        m_counted = counted;
        m_ended = m_ended || ended;
        if (m_waiting > 0) m_changed.notify_all();
      }
      lock.unlock();
      namer.unlock();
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
    if (!m_run.Running()) return End(SaveResult::kStopped, ended);
    if (folder.path.empty()) return kNothing;
    if (!m_maker.EnterFolder(folder.path)) return End(SaveResult::kNoDestination, ended);
    m_result.topFolder = m_maker.TopPath();
    return m_owns[index] ? kFolderStarts : kNothing;
  }

  // Naming: the item's file name reserved (slot.file); its thread makes the file.
  Tally TakeName(Slot& slot, bool* ended) {
    if (!m_run.Running()) return End(SaveResult::kStopped, ended);
    if (slot.outcome != Prepared::kReady) return slot.outcome == Prepared::kNotAnItem ? kNotAnItem : kFailed;
    slot.file = m_maker.ReserveFile(slot.subject, CString(slot.ext));
    return slot.file.name.IsEmpty() ? kFailed : kNothing;
  }

  Tally End(SaveResult::End end, bool* ended) {
    m_result.end = end;
    *ended = true;
    return kNothing;
  }

  // Log lines are lines: text from the file brings no line break into them.
  static CString OneLine(const CString& text) { return CString(eml::OneLine(text.ToUtf8())); }
  CString Label(size_t index) const { return OneLine(m_folders[index].path.back().label); }

  void Log(const CString& line) { m_run.Log(line.ToUtf8().c_str()); }

  void Count(size_t at) {
    const Slot& slot = SlotOf(at);
    const size_t index = slot.step.folder;
    switch (slot.tally) {
      case kNothing: return;
      case kFolderStarts: {
        const CString label = Label(index);
        const CString line = "Saving items of " + label + " folder....";
        m_run.Status(line);
        Log(line);
        return;
      }
      case kSaved: ++m_result.saved; break;
      case kIncomplete:
        ++m_result.incomplete;
        if (slot.incomplete)
          Log("Item \"" + OneLine(slot.subject) + "\" of " + Label(index) +
              " folder saved incomplete: a body or attachment of it could not be read.");
        if (slot.damaged) {
          ++m_result.damaged;
          CString blocks;
          blocks.Format("%lld", static_cast<long long>(slot.damaged));
          Log("Item \"" + OneLine(slot.subject) + "\" of " + Label(index) + " folder saved with damaged data: " +
              blocks + " block(s) of it failed their check or could not be read; it was saved as read.");
        }
        break;
      case kFailed:
        ++m_result.failed;
        Log("Unable to save item \"" + OneLine(slot.subject) + "\" of " + Label(index) + " folder, item skipped.");
        break;
      case kNotAnItem: break;
    }
    m_run.Progress(++m_done);
  }

  const std::vector<CheckedFolder>& m_folders;
  const SaveOptions& m_options;
  RunContext& m_run;
  std::vector<bool> m_owns;     // per folder: its items are saved here
  std::vector<size_t> m_items;  // per folder: its steps after the one that enters it
  size_t m_stepCount = 0;
  // Where NextStep goes on (guarded by m_mutex): the folder, the steps of it made so far
  // (0: it is entered next) and, for a folder of nodes, the next child in its chain.
  SharedVector<NodeRecord> m_nodes;  // the reader's, shared
  size_t m_nextFolder = 0;
  size_t m_made = 0;
  INT64 m_nextChild = -1;
  INT64 m_total = 0;
  // Held by the thread that names and counts: the maker, the result, m_done and the run's reports
  // are its.
  std::mutex m_namer;
  std::atomic<int> m_making{0};  // threads making a file now (FolderMaker::Make)
  size_t m_threads = 1;          // threads at work, set before they start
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
  std::string m_fileLost;      // why the file could no longer be read, when so
  std::exception_ptr m_fault;  // the first fault of the program on any thread
  std::atomic<INT64> m_spooled{0};
};

}  // namespace

SaveResult SaveCheckedFolders(PstClass& reader, const std::vector<CheckedFolder>& folders, const CString& destination,
                              const SaveOptions& options, RunContext& progress) {
  SaveRun run(folders, options, progress);
  if (!run.Open(destination)) {
    SaveResult result;
    result.end = SaveResult::kNoDestination;
    return result;
  }
  // A file cut short or failing since the scan gives nothing to save.
  std::string why;
  if (!reader.StillReadable(&why)) {
    SaveResult result;
    result.end = SaveResult::kFileLost;
    result.fileLost = why;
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
  std::string head = result.end == SaveResult::kCompleted ? "Saving process completed for selected folders."
                     : result.end == SaveResult::kStopped
                         ? "Saving process stopped for selected folders."
                         : "Saving process aborted, a folder could not be created in the selected location.";
  if (result.end == SaveResult::kFileLost)
    head = "Saving process failed for selected folders, the PST file can no longer be read: " + result.fileLost + ".";
  CString text;
  text.Format("%s Items saved: %lld, items saved incomplete: %lld, items failed: %lld.", head.c_str(),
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
