#include "recovery/save_names.h"

#include <algorithm>
#include <string_view>
#include <utility>

#include "export/item_file.h"
#include "export/safe_name.h"
#include "items/item_records.h"

namespace savefolders {

const char* ExtensionFor(int32_t kind) { return itemfile::ExtensionOf(itemfile::FormFor(kind)); }

CString FolderNameFor(const CString& label) {
  return exportname::SafeFileName(label, CString("Folder"), kMaxStemBytes);
}

CString ItemStemFor(const CString& subject) {
  static const CString kUntitled(u"Untitled");
  return exportname::SafeFileName(subject, kUntitled, kMaxStemBytes);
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

}  // namespace

UINT64 NameSet::Next(const std::u16string& key) const {
  auto it = m_at.find(Key(key));
  return it == m_at.end() ? 1 : it->second->next;
}

UINT64& NameSet::Counter(const std::u16string& key) {
  const Key found(key);
  auto it = m_at.find(found);
  if (it != m_at.end()) {
    m_order.splice(m_order.begin(), m_order, it->second);
    return it->second->next;
  }
  if (m_order.size() >= kMaxStems) {
    // The stem used longest ago gives its place (and its string's room) to this one.
    const Stem& last = m_order.back();
    m_at.erase(Key(last.key, last.hash));
    m_order.splice(m_order.begin(), m_order, std::prev(m_order.end()));
  } else {
    m_order.emplace_front();
  }
  Stem& stem = m_order.front();
  stem.key.assign(key);
  stem.hash = found.hash;
  stem.next = 1;
  m_at.emplace(Key(stem.key, stem.hash), m_order.begin());
  return stem.next;
}

bool NameSet::Taken(const std::u16string& scope, const std::u16string& foldedName, const std::u16string& own,
                    UINT64 ownNext) {
  // A name is stem + ext (counter 1) or stem + " (k)" + ext: each way it can be made is
  // taken when that stem's counter went past it.
  auto next = [&](const std::u16string& key) { return key == own ? ownNext : Next(key); };
  for (const std::u16string& ext : m_exts) {
    if (foldedName.size() < ext.size() || foldedName.compare(foldedName.size() - ext.size(), ext.size(), ext) != 0)
      continue;
    const size_t bodySize = foldedName.size() - ext.size();
    KeyInto(scope, foldedName.data(), bodySize, ext, &m_probe);
    if (next(m_probe) > 1) return true;
    size_t baseSize = 0;
    UINT64 k = 0;
    if (SplitCounter(foldedName.data(), bodySize, &baseSize, &k)) {
      KeyInto(scope, foldedName.data(), baseSize, ext, &m_probe);
      if (next(m_probe) > k) return true;
    }
  }
  return false;
}

CString NumberedName(const CString& stem, UINT64 n, const CString& ext) {
  // One allocation: room for the stem, the widest counter " (N)" and the extension.
  std::u16string text;
  text.reserve(stem.str().size() + 24 + ext.str().size());
  text.append(stem.str());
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
    const bool taken = Taken(m_scope, m_folded, m_key, next);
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
