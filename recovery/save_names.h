// The names of a save's folders and files: what they are made from, and the set of the
// names taken in each folder, which keeps two items from meeting in one name.
#pragma once
#include <functional>
#include <list>
#include <string_view>
#include <unordered_map>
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
  // The keys in m_at view strings in m_order's nodes: a move keeps the nodes, a copy would not.
  NameSet() = default;
  NameSet(const NameSet&) = delete;
  NameSet& operator=(const NameSet&) = delete;
  NameSet(NameSet&&) = default;
  NameSet& operator=(NameSet&&) = default;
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
  size_t StemsKept() const { return m_order.size(); }

 private:
  // A key with its hash, computed once for the lookups made with it.
  struct Key {
    std::u16string_view text;
    size_t hash;
    explicit Key(std::u16string_view t) : text(t), hash(std::hash<std::u16string_view>()(t)) {}
    Key(std::u16string_view t, size_t h) : text(t), hash(h) {}
    bool operator==(const Key& k) const { return hash == k.hash && text == k.text; }
  };
  struct KeyHash {
    size_t operator()(const Key& k) const { return k.hash; }
  };
  // The first counter not tried for a key; 1 when none was.
  UINT64 Next(const std::u16string& key) const;
  // Whether a lower-cased name was taken through any stem and extension that make it;
  // own is the stem being given a name, whose counter (ownNext) is known already.
  bool Taken(const std::u16string& scope, const std::u16string& foldedName, const std::u16string& own, UINT64 ownNext);
  UINT64& Counter(const std::u16string& key);

  // The stems kept, the one used last first, found by their keys (which the list holds).
  struct Stem {
    std::u16string key;
    size_t hash = 0;
    UINT64 next = 1;
  };
  std::list<Stem> m_order;
  std::unordered_map<Key, std::list<Stem>::iterator, KeyHash> m_at;
  std::vector<std::u16string> m_exts;  // lower-cased, every one given
  // Kept buffers for the keys and names of one Take, so that it costs no allocation.
  std::u16string m_foldedStem, m_foldedExt, m_scope, m_key, m_folded, m_probe;
};

}  // namespace savefolders
