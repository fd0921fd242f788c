#include "reader/pst_class.h"

#include <cerrno>
#include <cstring>
#include <mutex>
#include <string>
#include <system_error>
#include <unordered_map>

#include "platform/utf.h"
#include "reader/records.h"

namespace {
// Errors that say the file or the device under it went away. Any other (an offset or a
// length taken from damaged data that the system refuses) says nothing of the file.
bool SaysFileGone(int err) { return err == EIO || err == ENXIO || err == ENODEV || err == ESTALE || err == EBADF; }
}  // namespace

int PstClass::Open(const CString& path) {
  m_readWindow.Reset();
  DropPagesAhead();
  m_strFileLost.clear();
  // Read-only: the program never writes to a PST file.
  return m_filePst.Open(path, CFile::modeRead | CFile::shareCompat) ? 1 : 0;
}

int PstClass::Close() {
  if (m_filePst.IsOpen()) m_filePst.Close();
  m_readWindow.Reset();
  DropPagesAhead();
  m_strFileLost.clear();
  return 1;
}

bool PstClass::StillReadable(std::string* why) {
  auto fail = [why](std::string text) {
    if (why) *why = std::move(text);
    return false;
  };
  if (!m_filePst.IsOpen()) return fail("the file is not open");
  {
    std::lock_guard<std::mutex> lock(m_lostMutex);
    if (!m_strFileLost.empty()) return fail(m_strFileLost);
  }
  // The file itself, not the read window: a removed drive fails the read, a file cut
  // short by another program no longer has the last byte the scan saw.
  BYTE probe[1];
  try {
    m_filePst.ReadAt(0, probe, 1);
    if (m_nFileSize > 0 && m_filePst.ReadAt(m_nFileSize - 1, probe, 1) != 1) return fail(ShorterText());
  } catch (const CFileException& e) {
    if (SaysFileGone(e.m_errno)) return fail(std::generic_category().message(e.m_errno));
  }
  return true;
}

std::string PstClass::ShorterText() const {
  return "it is now " + std::to_string(m_filePst.GetLength()) + " bytes long, " + std::to_string(m_nFileSize) +
         " bytes when it was opened";
}

void PstClass::NoteFileLost(const std::string& why) {
  std::lock_guard<std::mutex> lock(m_lostMutex);
  if (m_strFileLost.empty()) m_strFileLost = why;
}

UINT PstClass::ReadAt(UINT64 offset, void* buf, UINT size) {
  UINT got = 0;
  try {
    got = m_filePst.ReadAt(offset, buf, size);
  } catch (const CFileException& e) {
    if (SaysFileGone(e.m_errno)) {
      NoteFileLost(std::generic_category().message(e.m_errno));
      throw;
    }
    // Nothing read: the bytes the caller checks read as zeros and fail as damaged data of
    // the item they belong to, and the run goes on.
    if (size) std::memset(buf, 0, size);
    return 0;
  }
  // Bytes the file held when it was measured did not come: it was cut short since, and
  // what this read delivers is zeros, not the item's data.
  if (got < size && offset + got < m_nFileSize) NoteFileLost(ShorterText());
  return got;
}

CTime PstClass::FileTimeToCTime(FILETIME ft) {
  int64_t seconds = 0;
  if (!plat::FileTimeToUnix(ft, &seconds)) return CTime(0);
  struct tm tm {};
  if (!plat::LocalBreakdown(seconds, &tm)) return CTime(0);
  return CTime(seconds);
}

PstClass::PstClass() {
  m_mapTreeItemCounts.reserve(50001);
  m_ppNamedProps = new NamedPropertyNode*(nullptr);
  // New nodes are staged in m_nodeScratch; their links start as "none".
  m_nodeScratch.SetFirstChild(-1);
  m_nodeScratch.SetParent(-1);
  m_nodeScratch.SetNextSibling(-1);
  static const char* const kCategories[] = {
      "CATEGORIES:NONE",     "CATEGORIES:IMPORTANT",   "CATEGORIES:BUSINESS",        "CATEGORIES:PERSONAL",
      "CATEGORIES:VACATION", "CATEGORIES:MUST-ATTEND", "CATEGORIES:TRAVEL-REQUIRED", "CATEGORIES:NEEDS-PREPARATION",
      "CATEGORIES:BIRTHDAY", "CATEGORIES:ANNIVERSARY", "CATEGORIES:PHONE-CALL",
  };
  for (const char* c : kCategories) m_vecCategories.emplace_back(c);
}

PstClass::~PstClass() {
  m_vecCategories.clear();
  m_blockIndex.clear();
  if (m_ppNamedProps) {
    FreeNamedPropertyList();
    delete m_ppNamedProps;
    m_ppNamedProps = nullptr;
  }
  m_vecNodes.clear();
  // m_pCollectBuffer belongs to the writer that lent it.
}

Pst32Class::Pst32Class() { m_bKeyProbeOnly = true; }

Pst32Class::~Pst32Class() = default;

std::unique_ptr<PstClass> MakePstReader(bool ansi) {
  if (ansi) return std::make_unique<Pst32Class>();
  return std::make_unique<PstClass>();
}

std::unique_ptr<PstClass> PstClass::OpenCopy() {
  PstClass& source = *this;
  std::unique_ptr<PstClass> copy = MakePstReader(source.IsAnsi());
  PstClass& r = *copy;
  // Built and frozen now, so that the copy shares them rather than holding its own.
  source.NodeOrder();
  source.m_vecNodes.Freeze();
  source.m_blockIndex.Freeze();
  // The loaded state whole: offsets, the node list and the block index describe the file
  // as it was scanned.
  static_cast<LoadedState&>(r) = source;
  r.m_olderDeepCopies = source.m_olderDeepCopies;
  r.m_olderNodeCopies = source.m_olderNodeCopies;
  // The very file the source has open, not whatever its name names now: a file put in its
  // place since (another PST, a pipe that would keep the open waiting) is never read as
  // this one.
  if (!r.m_filePst.OpenAgainForReading(source.m_filePst) || r.m_filePst.GetLength() != source.m_filePst.GetLength())
    return nullptr;
  // A copy reads items as its source's listings do (RunRecoveryScan).
  if (!source.m_deepHits.empty() || source.m_vecNodes.size() > 1) r.m_filePst.Advise(CFile::Access::kScattered);
  // The spill file's name may be gone from the work folder (cleared at a row's click):
  // the copy reads the file the source has open.
  if (source.m_fileSpill.IsOpen() && !r.m_fileSpill.OpenAgainForReading(source.m_fileSpill)) return nullptr;
  // A copy fills no folder tree: the room a reader keeps for the tree's counts is given back.
  std::unordered_map<HTREEITEM, INT64>().swap(r.m_mapTreeItemCounts);
  // The named properties are the copy's own, read again.
  // A Deep run's map is found through the node B-tree's pages, not a node list.
  if (source.m_ppNamedProps && *source.m_ppNamedProps && r.LoadNamedPropertyMap() == 0) r.LoadDeepNamedPropertyMap();
  return copy;
}

namespace {

// The class text as the readers compare it: one byte per character in ANSI files; the
// low byte of each UTF-16 unit in Unicode files, so a unit with a zero low byte ends it.
// The text is a builder copy, which always ends in a zero character of its width.
struct ClassText {
  const BYTE* p;
  size_t step;
  signed char At(size_t i) const { return static_cast<signed char>(p[i * step]); }
};

int Upper(signed char c) { return static_cast<int>(plat::AsciiToUpper(static_cast<unsigned char>(c))); }

int Ordered(signed char lit, signed char txt) {
  // Order of the upper-cased characters taken as signed numbers.
  int a = static_cast<signed char>(Upper(lit));
  int b = static_cast<signed char>(Upper(txt));
  return a < b ? -1 : 1;
}

// Equal also when either text ends before a difference, and the character after n equal
// ones is still looked at (the readers' long-standing rule for message classes).
int CompareN(const char* literal, ClassText text, int n) {
  size_t i = 0;
  while (literal[i] != 0 && text.At(i) != 0 && static_cast<int>(i) < n) {
    if (Upper(literal[i]) != Upper(text.At(i))) break;
    ++i;
  }
  signed char l = literal[i], t = text.At(i);
  if (l == 0 || t == 0) return 0;
  if (Upper(l) == Upper(t)) return 0;
  return Ordered(l, t);
}

int CompareWhole(const char* literal, ClassText text) {
  size_t i = 0;
  while (literal[i] != 0 && text.At(i) != 0) {
    if (Upper(literal[i]) != Upper(text.At(i))) break;
    ++i;
  }
  signed char l = literal[i], t = text.At(i);
  if (Upper(l) == Upper(t)) return 0;
  return Ordered(l, t);
}

}  // namespace

int PstClass::CompareNoCaseN(const char* literal, const void* text, int count) {
  return CompareN(literal, ClassText{static_cast<const BYTE*>(text), 2}, count);
}
int PstClass::CompareNoCase(const char* literal, const void* text) {
  return CompareWhole(literal, ClassText{static_cast<const BYTE*>(text), 2});
}
int Pst32Class::CompareNoCaseN(const char* literal, const void* text, int count) {
  return CompareN(literal, ClassText{static_cast<const BYTE*>(text), 1}, count);
}
int Pst32Class::CompareNoCase(const char* literal, const void* text) {
  return CompareWhole(literal, ClassText{static_cast<const BYTE*>(text), 1});
}
