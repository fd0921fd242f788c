// The names of a save's folders and files: what they are made from, and the set of the
// names taken in each folder, which keeps two items from meeting in one name.
#pragma once
#include <functional>
#include <string>
#include <vector>

#include "platform/cstring.h"
#include "platform/types.h"

namespace savefolders {

// The longest stem taken from PST text, in UTF-8 bytes: a " (N)" counter and the
// extension still fit the file system's 255.
constexpr size_t kMaxStemBytes = 200;
// Names found existing one after the other before a name is given up: a folder this
// save made holds none, so only something else writing there meets this.
constexpr UINT64 kMaxFoundInARow = 100000;

// ".vcf" for contacts, ".ics" for appointments, ".eml" for every other kind.
const char* ExtensionFor(int32_t kind);
// A folder label or a subject as one safe path component (exportname::SafeFileName).
CString FolderNameFor(const CString& label);
CString ItemStemFor(const CString& subject);
// The folder the store's top item becomes: the PST file's name without its extension.
CString TopFolderNameFor(const CString& pstPath);
// A label without the item count the Deep list appends ("Lost & Found[12]").
CString LabelWithoutCount(const CString& label);

// The name of a stem's counter n: stem + ext for 1, stem + " (n)" + ext above.
CString NumberedName(const CString& stem, UINT64 n, const CString& ext);

// How the name of one counter fared.
enum class NameTry {
  kMade,    // made: its counter is the answer
  kExists,  // found existing: passed over
  kTaken,   // known taken already (never tried on the disk): passed over, not counted
  kFailed,  // could not be made for another reason: the try ends
};
// The one rule that finds a free name: the counters from `from` on, each tried by
// tryCounter(n), until one is made; kMaxFoundInARow found existing in a row end the try.
// The counter made; 0 when none was.
template <class Try>
UINT64 FirstFreeCounter(UINT64 from, Try&& tryCounter) {
  for (UINT64 n = from, found = 0; found < kMaxFoundInARow; ++n) {
    switch (tryCounter(n)) {
      case NameTry::kMade: return n;
      case NameTry::kFailed: return 0;
      case NameTry::kExists: ++found; break;
      case NameTry::kTaken: break;
    }
  }
  return 0;
}

// The names taken in folders, each folder a scope of its own. They are compared ignoring
// case, so that the saved tree can be copied to a file system that ignores case without
// two names meeting. The set keeps no list of names: the file system knows which exist,
// and each stem keeps the counter it reached (every name below it is taken), which is
// all a name made from two stems can collide through. The counters of the stems met last
// are kept, up to kMaxStems in all; a stem met again after that starts over, and the file
// system passes over what it already holds (only names that differ in case alone can
// then meet).
class NameSet {
 public:
  static constexpr size_t kMaxStems = 16384;
  // What a try to create a name in the file system gave.
  enum Made { kMade, kExists, kFailed };
  // The first of stem + ext, stem + " (2)" + ext, ... that is not taken here and that
  // make() creates; empty when make() fails otherwise. Each stem keeps the counter it
  // reached, so that the names tried do not grow with the items that share a stem.
  // *counter: the counter of the name made (1 for the stem itself).
  CString Take(const CString& stem, const CString& ext, const std::function<Made(const CString& name)>& make,
               UINT64* counter = nullptr) {
    return Take(nullptr, stem, ext, make, counter);
  }
  CString Take(const void* scope, const CString& stem, const CString& ext,
               const std::function<Made(const CString& name)>& make, UINT64* counter = nullptr);
  size_t StemsKept() const { return m_stems.size(); }

 private:
  // The first counter not tried for a key; 1 when none was.
  UINT64 Next(const std::u16string& key) const;
  // Whether a lower-cased name was taken through any stem and extension that make it.
  bool Taken(const std::u16string& scope, const std::u16string& foldedName);
  UINT64& Counter(const std::u16string& key);

  // The stems kept lie side by side, each with its counter and its neighbours in the order
  // of use, and a table of their positions, open-addressed, finds them: a save of many
  // items makes and frees no node per stem, and its end does not walk one.
  static constexpr uint32_t kNone = UINT32_MAX;
  struct Stem {
    std::u16string key;
    UINT64 next = 1;
    uint32_t newer = kNone, older = kNone;
  };
  // The table's slot holding the stem of key, or the free slot where it would go.
  size_t SlotOf(const std::u16string& key, size_t hash) const;
  void Unlink(uint32_t stem);
  void MakeNewest(uint32_t stem);
  // Empties a slot, moving the stems after it that the gap would hide.
  void FreeSlot(size_t slot);
  void Grow();
  std::vector<Stem> m_stems;      // a stem's place is reused once kMaxStems are kept
  std::vector<uint32_t> m_table;  // stem + 1 per slot, 0 for a free one; a power of two long
  uint32_t m_newest = kNone, m_oldest = kNone;
  std::vector<std::u16string> m_exts;  // lower-cased, every one given
  // Kept buffers for the keys and names of one Take, so that it costs no allocation.
  std::u16string m_foldedStem, m_foldedExt, m_scope, m_key, m_folded, m_probe;
};

}  // namespace savefolders
