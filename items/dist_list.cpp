// Distribution-list members, the voting options of a verb stream, and multi-valued strings.
#include <string>

#include "items/item_records.h"
#include "items/multi_value.h"
#include "platform/utf.h"
#include "reader/file_text.h"
#include "reader/pst_class.h"

namespace items {

std::vector<ByteView> MultiValues(ByteView v) {
  std::vector<ByteView> out;
  auto count = v.U32(0);
  if (!count || !v.Has(4, static_cast<size_t>(*count) * 4)) return out;
  for (uint32_t i = 0; i < *count; ++i) {
    size_t start = *v.U32(4 + 4 * static_cast<size_t>(i));
    size_t end = i + 1 < *count ? *v.U32(8 + 4 * static_cast<size_t>(i)) : v.size();
    if (start > end || end > v.size()) break;
    out.push_back(v.Sub(start, end - start));
  }
  return out;
}

}  // namespace items

namespace {

constexpr uint16_t kOneOffUnicode = 0x8000;  // MAPI_ONE_OFF_UNICODE

// One string of a one-off entry at *pos, ending with a NUL of its width; advances past
// the NUL. False when no NUL lies within the entry.
bool TakeString(ByteView entry, size_t* pos, bool utf16, UINT codePage, CString* out) {
  ByteView rest = entry.Sub(*pos, entry.size() - *pos);
  const size_t len = filetext::TerminatedLength(rest, utf16);
  const size_t nul = utf16 ? 2 : 1;
  if (!rest.Has(len, nul)) return false;
  *out = filetext::Decode(codePage, rest.Sub(0, len), utf16);
  *pos += len + nul;
  return true;
}

}  // namespace

std::vector<DistListMember> PstClass::ParseDistListMembers(const BYTE* value, DWORD size, const CString& tag,
                                                           UINT codePage) const {
  std::vector<DistListMember> members;
  if (!value) return members;
  // Each value is a one-off EntryID (MS-OXCDATA): flags (4), provider UID (16), version
  // (2) and flags (2), then display name, address type and address in the width that
  // MAPI_ONE_OFF_UNICODE gives.
  for (ByteView entry : items::MultiValues(ByteView(value, size))) {
    auto flags = entry.U16(22);
    if (!flags) continue;
    const bool utf16 = (*flags & kOneOffUnicode) != 0;
    size_t pos = 24;
    DistListMember m;
    if (!TakeString(entry, &pos, utf16, codePage, &m.m_strDisplayName)) continue;
    if (!TakeString(entry, &pos, utf16, codePage, &m.m_strAddressType)) continue;
    // An address cut off by the end of the entry is kept as far as it goes.
    ByteView rest = entry.Sub(pos, entry.size() - pos);
    m.m_strEmailAddress = filetext::Decode(codePage, rest, utf16);
    m.m_strMemberTag = tag;
    members.push_back(std::move(m));
  }
  return members;
}

CString& PstClass::ParseReplyFolderBlob(CString& result, const BYTE* value, DWORD size) {
  result.Empty();
  ByteView v(value, size);
  // The second part of the verb stream (MS-OXOMSG PidLidVerbStream) follows the last
  // 0xFFFFFFFF and starts with the version 0x0104.
  size_t last = 0;
  for (size_t i = 0; i + 4 <= v.size(); ++i)
    if (*v.U32(i) == 0xFFFFFFFF) last = i;
  auto version = v.U16(last + 4);
  if (!version || *version != 0x0104) return result;
  std::vector<CString> names;
  bool afterReplyToFolder = false;
  size_t pos = last + 6;
  while (pos < v.size()) {
    const size_t n = *v.U8(pos);
    if (!v.Has(pos + 1, n * 2)) break;  // a count past the value ends the list
    CString name(plat::Utf16LeBytesToString(v.data() + pos + 1, n * 2));
    pos += 1 + n * 2;
    if (name == "Reply to Folder") {
      afterReplyToFolder = true;
      continue;
    }
    if (afterReplyToFolder && !name.IsEmpty()) names.push_back(name);
  }
  // Each verb's name comes twice in a row; keep one of each pair.
  for (size_t i = 0; i + 1 < names.size();) {
    result += names[i];
    result += u',';
    i += names[i] == names[i + 1] ? 2 : 1;
  }
  result.TrimRight(u',');
  return result;
}

namespace {

void SplitInto(std::vector<CString>& out, const BYTE* value, DWORD size, bool utf16, UINT codePage) {
  if (!value || size <= 8) return;
  for (ByteView one : items::MultiValues(ByteView(value, size))) out.push_back(filetext::Decode(codePage, one, utf16));
}

}  // namespace

std::vector<CString> PstClass::SplitMultiString(const BYTE* value, DWORD size, UINT codePage) const {
  std::vector<CString> out;
  SplitInto(out, value, size, m_nPstType == PST_TYPE_UNICODE, codePage);
  return out;
}

std::vector<CString> PstClass::SplitMultiString(const BYTE* value, DWORD size, UINT codePage, bool utf16) const {
  std::vector<CString> out;
  SplitInto(out, value, size, utf16, codePage);
  return out;
}

std::vector<CString> PstClass::SplitMultiStringW(const BYTE* value, DWORD size) const {
  std::vector<CString> out;
  SplitInto(out, value, size, true, 0);
  return out;
}
