#include "recovery/save_names.h"

#include <algorithm>
#include <string_view>
#include <utility>

#include "export/safe_name.h"
#include "items/item_records.h"

namespace savefolders {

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

CString NumberedName(const CString& stem, UINT64 n, const CString& ext) {
  std::u16string text = stem.str();
  if (n > 1) AppendCounter(n, &text);
  text.append(ext.str());
  return CString(std::move(text));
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
  // something else holds can be passed over without end.
  CString name;
  const UINT64 made = FirstFreeCounter(next, [&](UINT64 n) {
    // Folding goes unit by unit, and a counter folds to itself.
    m_folded.assign(m_foldedStem);
    if (n > 1) AppendCounter(n, &m_folded);
    m_folded.append(m_foldedExt);
    // Checked before this stem's counter passes n, so that the name is not its own obstacle.
    const bool taken = Taken(m_scope, m_folded);
    next = n + 1;
    if (taken) return NameTry::kTaken;
    name = NumberedName(stem, n, ext);
    switch (make(name)) {
      case kMade: return NameTry::kMade;
      // Taken either way: by this save, or by something that was there before it.
      case kExists: return NameTry::kExists;
      default:
        next = n;  // not tried to the end: the next call tries it again
        return NameTry::kFailed;
    }
  });
  if (made == 0) return CString();
  if (counter) *counter = made;
  return name;
}

}  // namespace savefolders
