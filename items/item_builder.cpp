// PstClass::BuildItem: one dispatch over property ids into the fields of an ItemRecord.
#include <cstdlib>
#include <cstring>
#include <functional>
#include <iterator>
#include <new>
#include <optional>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "items/hex_text.h"
#include "items/item_kind.h"
#include "items/kept_properties.h"
#include "items/multi_value.h"
#include "items/recurrence.h"
#include "platform/codepage.h"
#include "reader/file_text.h"
#include "reader/pst_class.h"

namespace {

// The MAPI types PT_STRING8 and PT_UNICODE. They are compared against the record's type cut to 16
// bits, which matches only single-valued text, or against the type masked with 0xFFF, which lets
// the multi-valued forms 0x101E and 0x101F match too.
constexpr uint16_t kTypeString8 = 0x001E, kTypeUnicode = 0x001F;

// The state of one BuildItem call.
struct Build {
  // Handlers call back into the reader to parse distribution lists, voting options and
  // multi-valued strings, and to classify the message class.
  PstClass& reader;
  // The record being filled. Handlers reach its sub-records only through Ensure, which creates
  // each one on first use.
  ItemRecord& item;
  // Whether the file is a Unicode store. This decides the width that text fields are kept in and
  // the width of the subject's prefix characters.
  bool unicode;
  bool nameMap;              // the reader has a named-property list
  // Starts at item->pCurAttachment. While it is null, every attachment property is dropped.
  AttachmentRecord* cursor;  // where attachment properties go
  // BuildItem sets this after each row. The next attachment property then steps to the following
  // attachment instead of writing into the one just filled.
  bool moved = false;        // a node ended since the cursor last stepped
  // Only the first message class counts. Later ones are ignored, and their values stay in their
  // records.
  int classCount = 0;        // PidTagMessageClass seen in this call
  // Filled from the item's code page after the stated code pages are read and before any handler
  // runs.
  UINT codePage = 0;         // of the item's 8-bit text
};

// A null value gives an empty view even when nSize is not zero. The U8/U16/U32/U64 readers then
// return nothing, so handlers leave their fields untouched.
ByteView ValueOf(const PropertyRecord& r) { return ByteView(r.pValue, r.pValue ? static_cast<size_t>(r.nSize) : 0); }

// The copy form: the value's bytes and zeros behind them. Four zero bytes, so that even a
// UTF-16 text of odd byte length ends in a whole zero character.
// Only the zeros behind are written: a body copied is not cleared first.
BYTE* CopyOf(ByteView v) {
  // For a 3-byte value the buffer is 7 bytes and bytes 3 to 6 are zero. The UTF-16 units at bytes
  // 2–3 and 4–5 are read, the second is zero, and the text ends there.
  BYTE* p = NewItemBytes(v.size() + 4);
  if (v.size()) std::memcpy(p, v.data(), v.size());
  std::memset(p + v.size(), 0, 4);
  return p;
}

// The field form of a record's value: a value in a buffer of its own (a large one, read
// from its subnodes) becomes the field as it is, with the zeros behind it; the rest is
// copied. The record is left without a value.
BYTE* TakeOrCopy(PropertyRecord& r) {
  // Both the take path and the copy path end with four zero bytes, so callers never need to know
  // which path was used.
  const ByteView v = ValueOf(r);
  // An absent value, or one inside the arena, cannot be handed over, so it is copied and the
  // record keeps its own value.
  if (!r.pValue || r.bValueInArena) return CopyOf(v);
  const size_t n = v.size();
  // realloc grows the buffer by the four zero bytes. If it fails, the original buffer is
  // unchanged, so the copy fallback still reads valid bytes.
  BYTE* p = static_cast<BYTE*>(std::realloc(r.pValue, n + 4));
  if (!p) return CopyOf(v);
  std::memset(p + n, 0, 4);
  // The record gives up the buffer. Its later release can no longer free the bytes the field now
  // holds.
  r.pValue = nullptr;
  r.nSize = 0;
  return p;
}

// A text value stored in the other width than the file's (8-bit text in a Unicode file,
// UTF-16 text in an ANSI one) is turned into the file's width, decoded by its own type and
// the item's code page, so that the text fields, read in the file's width, show it as it
// is. The record takes the new value and type; other values are left as they are.
std::string FileWidthBytes(const Build& b, const std::u16string& text) {
  // In an ANSI file the text is re-encoded to the item's code page. In a Unicode file each unit is
  // written low byte first, so u'é' (0x00E9) becomes E9 00.
  if (!b.unicode) return plat::Utf16ToCodePage(b.codePage, text);
  std::string bytes;
  bytes.reserve(text.size() * 2);
  for (char16_t c : text) {
    bytes.push_back(static_cast<char>(c & 0xFF));
    bytes.push_back(static_cast<char>(c >> 8));
  }
  return bytes;
}

void InFileWidth(const Build& b, PropertyRecord& r) {
  const uint16_t type = static_cast<uint16_t>(r.nPropType);
  // Nothing happens when the value is absent, the type is not single-valued text, or the width
  // already matches. A Unicode file with a 0x001E value passes, because false != true.
  // Multi-valued types never equal either constant here.
  if (!r.pValue || (type != kTypeString8 && type != kTypeUnicode) || (type == kTypeUnicode) == b.unicode) return;
  // The old value is decoded in its own width: UTF-16 when its type is 0x001F, otherwise 8-bit
  // with the item's code page.
  const std::string bytes = FileWidthBytes(b, filetext::Decode(b.codePage, ValueOf(r), type == kTypeUnicode).str());
  // Laid out the same way as CopyOf, with four zero bytes behind the text.
  BYTE* p = static_cast<BYTE*>(std::malloc(bytes.size() + 4));
  if (!p) throw std::bad_alloc();
  if (!bytes.empty()) std::memcpy(p, bytes.data(), bytes.size());
  std::memset(p + bytes.size(), 0, 4);
  // The old value is released before the record takes the new buffer, so the record owns only one
  // of them.
  ReleasePropertyValue(&r);
  r.pValue = p;
  r.nSize = bytes.size();
  // The record now carries the file's own type. A second call on it, as Subject or MessageClass
  // may make, returns at once.
  r.nPropType = b.unicode ? kTypeUnicode : kTypeString8;
}

char16_t* CopyOf(const std::u16string& s) {
  // The text plus one terminating zero unit, so the field can be read as a NUL-ended UTF-16
  // string.
  char16_t* p = new char16_t[s.size() + 1];
  std::memcpy(p, s.data(), s.size() * sizeof(char16_t));
  p[s.size()] = 0;
  return p;
}

// A list property adds its entries to the item's list, which it creates when the item has
// none yet (several properties feed the same list).
template <class T>
void AppendTo(Owned<std::vector<T>>& list, std::vector<T>&& entries) {
  // The list is created lazily, so an item with no such property keeps a null list. The entries
  // are moved in rather than copied.
  if (!list) list = new std::vector<T>();
  list->insert(list->end(), std::make_move_iterator(entries.begin()), std::make_move_iterator(entries.end()));
}

// Reads the first four bytes as a signed value: 0xFFFFFFFF gives -1. A value shorter than four
// bytes gives nothing, and the field stays as it was.
std::optional<int32_t> IntOf(ByteView v) {
  auto x = v.U32(0);
  if (!x) return std::nullopt;
  return static_cast<int32_t>(*x);
}
// Reads only two bytes, and any nonzero value counts as true: 0x0100 gives 1. A one-byte value
// gives nothing.
std::optional<int32_t> FlagOf(ByteView v) {
  auto x = v.U16(0);
  if (!x) return std::nullopt;
  return *x != 0 ? 1 : 0;
}
// A time shorter than a FILETIME is skipped rather than copied short.
std::optional<FILETIME> TimeOf(ByteView v) {
  // Needs a full eight bytes. Shorter values leave the time field null.
  auto x = v.U64(0);
  if (!x) return std::nullopt;
  return plat::U64ToFileTime(*x);
}

// ---- where each record lives in the item ----
template <class R>
R& Ensure(Build& b);
// The item itself: nothing is allocated.
template <>
ItemRecord& Ensure<ItemRecord>(Build& b) {
  return b.item;
}
// The sub-record exists only after some handler asked for it. Which sub-records an item has
// therefore follows from the properties it carried, even ones with empty values.
template <class R>
R& EnsureIn(Owned<R>& slot) {
  if (!slot) slot = new R();
  return *slot;
}
// Each sub-record kind maps to its own Owned slot in the item. Handlers name the record type, and
// these specialisations pick the slot.
template <>
MessageRecord& Ensure<MessageRecord>(Build& b) {
  return EnsureIn(b.item.pMessage);
}
template <>
ContactRecord& Ensure<ContactRecord>(Build& b) {
  return EnsureIn(b.item.pContact);
}
template <>
AppointmentRecord& Ensure<AppointmentRecord>(Build& b) {
  return EnsureIn(b.item.pAppointment);
}
template <>
JournalRecord& Ensure<JournalRecord>(Build& b) {
  return EnsureIn(b.item.pJournal);
}
template <>
FolderCountsRecord& Ensure<FolderCountsRecord>(Build& b) {
  return EnsureIn(b.item.pFolderCounts);
}
template <>
StoreRecord& Ensure<StoreRecord>(Build& b) {
  return EnsureIn(b.item.pStore);
}

// The record under the attachment cursor, stepping it once per node; NULL: skip.
AttachmentRecord* AttachmentTarget(Build& b) {
  // With no cursor there is no attachment list to fill, so the caller skips the property.
  if (!b.cursor) return nullptr;
  // Example: rows R1 and R2, attachments A1 and A2. R1's properties go to A1, and then moved
  // becomes true. R2's first attachment property steps to A2 and clears moved, so R2's later
  // properties also land in A2.
  if (b.moved) {
    b.cursor = b.cursor->pNext;
    // Once the list runs out the cursor stays null. Every later attachment property in this call
    // is then skipped.
    if (!b.cursor) return nullptr;
    b.moved = false;
  }
  return b.cursor;
}

// ---- the plain value forms ----
enum class Form { kText, kTextIfEmpty, kSized64, kSized32, kTime, kTimeIfEmpty, kInt, kIntMarked, kFlag, kFlagNeg };

// One form and the member pointers for the record type. Only the pointers the form reads are set,
// and the rest stay null.
template <class R>
struct Field {
  Form form;
  OwnedArray<BYTE> R::*bytes = nullptr;
  UINT64 R::*size64 = nullptr;
  DWORD R::*size32 = nullptr;
  Owned<FILETIME> R::*time = nullptr;
  int32_t R::*num = nullptr;
  BYTE R::*mark = nullptr;
};

template <class R>
void Store(const Field<R>& f, R& rec, ByteView v) {
  switch (f.form) {
    case Form::kTextIfEmpty:
      // A field already filled, possibly by its primary id, is kept.
      if (rec.*f.bytes) break;
      [[fallthrough]];
    // The field gets its own copy of the bytes, so the record's value is untouched.
    case Form::kText: rec.*f.bytes = CopyOf(v); break;
    case Form::kSized64:
      rec.*f.bytes = CopyOf(v);
      // The count is the value's size without the four trailing zeros.
      rec.*f.size64 = v.size();
      break;
    case Form::kSized32:
      rec.*f.bytes = CopyOf(v);
      // The count is narrowed to 32 bits for the fields that store a DWORD.
      rec.*f.size32 = static_cast<DWORD>(v.size());
      break;
    case Form::kTimeIfEmpty:
      if (rec.*f.time) break;
      [[fallthrough]];
    case Form::kTime:
      // A new FILETIME is created only when eight bytes are present.
      if (auto t = TimeOf(v)) rec.*f.time = new FILETIME(*t);
      break;
    case Form::kInt:
      if (auto n = IntOf(v)) rec.*f.num = *n;
      break;
    case Form::kIntMarked:
      if (auto n = IntOf(v)) {
        rec.*f.num = *n;
        rec.*f.mark = 1;
      }
      break;
    case Form::kFlag:
      if (auto n = FlagOf(v)) rec.*f.num = *n;
      break;
    case Form::kFlagNeg:
      if (auto n = FlagOf(v)) rec.*f.num = *n ? 1 : -1;
      break;
  }
}

// The same from the record itself, whose value a text or sized field takes over.
template <class R>
void Store(const Field<R>& f, R& rec, PropertyRecord& r) {
  switch (f.form) {
    case Form::kTextIfEmpty:
      if (rec.*f.bytes) break;
      [[fallthrough]];
    case Form::kText: rec.*f.bytes = TakeOrCopy(r); break;
    case Form::kSized64: {
      // The size is read before TakeOrCopy, because taking the buffer sets the record's nSize to
      // 0.
      const UINT64 n = ValueOf(r).size();
      rec.*f.bytes = TakeOrCopy(r);
      rec.*f.size64 = n;
      break;
    }
    case Form::kSized32: {
      // As above: the size must be read before the record gives up its value.
      const UINT64 n = ValueOf(r).size();
      rec.*f.bytes = TakeOrCopy(r);
      rec.*f.size32 = static_cast<DWORD>(n);
      break;
    }
    // Times, integers and flags are read from the bytes, and the record keeps its value.
    default: Store(f, rec, ValueOf(r)); break;
  }
}

// Brace initialisation sets the form and the bytes pointer. All other member pointers stay null.
template <class R>
Field<R> Text(OwnedArray<BYTE> R::*p) {
  return {Form::kText, p};
}
template <class R>
Field<R> TextIfEmpty(OwnedArray<BYTE> R::*p) {
  return {Form::kTextIfEmpty, p};
}
// Overloaded on the count member's type: UINT64 counts get kSized64 and DWORD counts get kSized32.
template <class R>
Field<R> Sized(OwnedArray<BYTE> R::*p, UINT64 R::*cb) {
  Field<R> f{Form::kSized64, p};
  f.size64 = cb;
  return f;
}
template <class R>
Field<R> Sized(OwnedArray<BYTE> R::*p, DWORD R::*cb) {
  Field<R> f{Form::kSized32, p};
  f.size32 = cb;
  return f;
}
template <class R>
Field<R> Time(Owned<FILETIME> R::*p) {
  Field<R> f{Form::kTime};
  f.time = p;
  return f;
}
template <class R>
Field<R> TimeIfEmpty(Owned<FILETIME> R::*p) {
  Field<R> f{Form::kTimeIfEmpty};
  f.time = p;
  return f;
}
template <class R>
Field<R> Int(int32_t R::*p) {
  Field<R> f{Form::kInt};
  f.num = p;
  return f;
}
template <class R>
Field<R> IntMarked(int32_t R::*p, BYTE R::*mark) {
  Field<R> f{Form::kIntMarked};
  f.num = p;
  f.mark = mark;
  return f;
}
template <class R>
Field<R> Flag(int32_t R::*p) {
  Field<R> f{Form::kFlag};
  f.num = p;
  return f;
}

using Handler = std::function<void(Build&, PropertyRecord&)>;
using Dispatch = std::unordered_map<DWORD, Handler>;

// Each id gets its own copy of the field in its lambda. A later assignment to the same id replaces
// the earlier handler, so the order of the Add* calls in MakeDispatch decides which handler an id
// ends with.
template <class R>
void Add(Dispatch& d, std::initializer_list<DWORD> ids, Field<R> f) {
  for (DWORD id : ids)
    d[id] = [f](Build& b, PropertyRecord& r) {
      // Only text forms are brought to the file's width. Sized and binary fields keep the bytes
      // and type they were stored with.
      if (f.form == Form::kText || f.form == Form::kTextIfEmpty) InFileWidth(b, r);
      // Ensure runs before the value is looked at, so even an empty property creates the
      // sub-record.
      Store(f, Ensure<R>(b), r);
    };
}
template <class R>
void Add(Dispatch& d, DWORD id, Field<R> f) {
  Add(d, {id}, f);
}

// ---- special forms ----

// Text form of an attachment field: UTF-16 in both formats.
char16_t* AttachmentText(const Build& b, const PropertyRecord& r) {
  const uint16_t type = static_cast<uint16_t>(r.nPropType);
  // The record's own type picks the width. Other types, such as binary, fall back to the file's
  // width.
  const bool utf16 = type == kTypeUnicode ? true : type == kTypeString8 ? false : b.unicode;
  ByteView v = ValueOf(r);
  if (utf16) {
    // The bytes as they are, with the zeros behind them that CopyOf leaves.
    char16_t* p = new char16_t[(v.size() + 5) / 2]();
    if (v.size()) std::memcpy(p, v.data(), v.size());
    return p;
  }
  // 8-bit text is decoded with the item's code page, so attachment names are always UTF-16.
  return CopyOf(filetext::Decode(b.codePage, v, false).str());
}

void Subject(Build& b, PropertyRecord& r) {
  MessageRecord& m = Ensure<MessageRecord>(b);
  // A later subject property reuses the same record, so the prefix fields and text are reset
  // before parsing.
  if (!m.pSubject) m.pSubject = new SubjectRecord();
  SubjectRecord& s = *m.pSubject;
  s.nPrefixMarker = 0;
  s.nPrefixLength = 0;
  s.pszText = nullptr;
  InFileWidth(b, r);
  ByteView v = ValueOf(r);
  // An empty subject leaves the message without a subject record.
  if (v.size() == 0) {
    m.pSubject = nullptr;
    return;
  }
  // PidTagSubject may start with a prefix marker (a control character) and the prefix
  // length; both are characters of the file's width.
  const size_t w = b.unicode ? 2 : 1;
  // Reads the i-th character in the file's width. Nothing is returned past the end.
  auto Char = [&](size_t i) -> std::optional<unsigned> {
    return b.unicode ? (v.U16(i * 2) ? std::optional<unsigned>(*v.U16(i * 2)) : std::nullopt)
                     : (v.U8(i) ? std::optional<unsigned>(*v.U8(i)) : std::nullopt);
  };
  auto first = Char(0);
  // A marker is a control character below 0x20 or DEL.
  const bool marker = first && (*first < 0x20 || *first == 0x7F);
  if (!marker) {
    s.pszText = CopyOf(v);
    return;
  }
  auto second = Char(1);
  // A lone marker keeps the subject record with zero prefix fields and no text.
  if (!second) return;  // a lone marker: no text
  s.nPrefixMarker = static_cast<int32_t>(*first);
  s.nPrefixLength = static_cast<int32_t>(*second);
  // The text starts after two characters, whatever the length value says. Example: Unicode bytes
  // 01 00 05 00 52 00 … give marker 1, length 5, and text from byte 4.
  s.pszText = CopyOf(v.Sub(2 * w, v.size() - 2 * w));
}

// The index is shown as hex: a 22-byte index becomes 44 characters, and the byte count stored is
// 88, without the terminator.
void ConversationIndex(Build& b, PropertyRecord& r) {
  MessageRecord& m = Ensure<MessageRecord>(b);
  if (!r.pValue) return;
  ByteView v = ValueOf(r);
  const std::u16string hex = items::HexText(v.data(), v.size());
  m.pwszConversationIndexHex = CopyOf(hex);
  m.cbConversationIndexHex = hex.size() * 2;
}

// Whether the values of a multi-valued string are UTF-16: by their own type (PT_MV_STRING8
// or PT_MV_UNICODE), else by the file's width.
bool ValuesInUtf16(const Build& b, const PropertyRecord& r) {
  // The mask drops the multi-value bit 0x1000, so 0x101F compares as 0x001F.
  const uint16_t type = static_cast<uint16_t>(r.nPropType & 0xFFF);
  return type == kTypeUnicode ? true : type == kTypeString8 ? false : b.unicode;
}

// A multi-valued string kept in one text field: its values joined by ", " in the file's
// width; NULL when it holds none. A single-valued string is copied in the file's width.
BYTE* JoinedStrings(const Build& b, PropertyRecord& r) {
  // Only single-valued text is converted here. A multi-valued value goes through the join below
  // instead.
  InFileWidth(b, r);
  ByteView v = ValueOf(r);
  // Without bit 0x1000 the property is single-valued and is copied as it is.
  if (!(r.nPropType & 0x1000)) return CopyOf(v);
  std::vector<ByteView> values = items::MultiValues(v);
  // A null return tells the caller to leave its field as it was.
  if (values.empty()) return nullptr;
  const bool utf16 = ValuesInUtf16(b, r);
  std::u16string joined;
  for (ByteView one : values) {
    if (!joined.empty()) joined += u", ";
    // Example: two values "Ann" and "Bob" join to "Ann, Bob". Each value is decoded in its own
    // width before the join.
    joined += filetext::Decode(b.codePage, one, utf16).str();
  }
  // The joined text is re-encoded into the file's width, so it reads like any other text field.
  const std::string bytes = FileWidthBytes(b, joined);
  return CopyOf(ByteView(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
}

void TimeZoneName(Build& b, PropertyRecord& r, OwnedArray<char16_t> AppointmentRecord::*field) {
  AppointmentRecord& a = Ensure<AppointmentRecord>(b);
  // When no key name can be read, the field is left unchanged.
  if (auto name = items::TimeZoneKeyName(ValueOf(r))) a.*field = CopyOf(*name);
}

void MessageClass(Build& b, PropertyRecord& r) {
  // Only the first PidTagMessageClass in this call sets the class and kind.
  if (++b.classCount > 1) return;
  InFileWidth(b, r);
  ByteView v = ValueOf(r);
  b.item.pszMessageClass = CopyOf(v);
  // The kind is worked out from the stored copy, which ends in zeros, so the class can be read as
  // a terminated string.
  b.item.nKind = KindFromMessageClass(b.reader, b.item.pszMessageClass);
}

void ContainerClass(Build& b, PropertyRecord& r) {
  InFileWidth(b, r);
  ByteView v = ValueOf(r);
  // The container class is not counted. It overwrites any message class stored before it and sets
  // the kind from the container class.
  b.item.pszMessageClass = CopyOf(v);
  b.item.nKind = KindFromContainerClass(v.data(), v.size(), b.unicode);
}

// The item's own properties (ItemRecord).
void AddItemHandlers(Dispatch& d) {
  using I = ItemRecord;
  d[0x001A] = MessageClass;
  d[0x3613] = ContainerClass;
  Add(d, 0x3004, Text(&I::pszComment));
  Add(d, 0x0E08, Int(&I::nMessageSize));
  Add(d, 0x8554, Text(&I::pszCurrentVersionName));
  Add(d, 0x0FF9, Sized(&I::pbRecordKey, &I::cbRecordKey));
  // The first byte, the size of the first XID, is skipped, and the 16 bytes after it are kept.
  // This overwrites the key from 0x0FF9 when it comes later.
  d[0x65E3] = [](Build& b, PropertyRecord& r) {
    // PidTagPredecessorChangeList: the GUID of its first XID.
    ByteView v = ValueOf(r);
    if (!v.Has(0, 17)) return;
    BYTE* key = NewItemBytes(17, true);
    std::memcpy(key, v.data() + 1, 16);
    b.item.pbRecordKey = key;
    b.item.cbRecordKey = 16;
  };
  Add(d, 0x0063, Flag(&I::bResponseRequested));
  Add(d, 0x3007, Time(&I::pftCreationTime));
  Add(d, 0x3008, Time(&I::pftLastModificationTime));
  d[0x8539] = [](Build& b, PropertyRecord& r) {
    // The companies field changes only when the join yields a value.
    if (BYTE* text = JoinedStrings(b, r)) b.item.pszCompanies = text;
  };
  Add(d, 0x8586, Text(&I::pszContactLinkName));
  Add(d, {0x8223, 0x8002}, Int(&I::nRecurring));
  // All three ids add members tagged "Incoming Member" to one list, so members from several
  // properties accumulate.
  for (DWORD id : {0x8054u, 0x806Eu, 0x815Au})
    d[id] = [](Build& b, PropertyRecord& r) {
      if (r.pValue)
        AppendTo(b.item.pDistListMembers, b.reader.ParseDistListMembers(r.pValue, static_cast<DWORD>(r.nSize),
                                                                        CString("Incoming Member"), b.codePage));
    };
  for (DWORD id : {0x807Fu, 0x800Fu, 0x81C8u})
    d[id] = [](Build& b, PropertyRecord& r) {
      // Each value's own type decides UTF-16 or 8-bit, and the file's width is used only when that
      // type says neither.
      if (r.pValue)
        AppendTo(b.item.pMultiStrings,
                 b.reader.SplitMultiString(r.pValue, static_cast<DWORD>(r.nSize), b.codePage, ValuesInUtf16(b, r)));
    };
  // The names are read as UTF-16, even in an ANSI file, unless the type is exactly PT_STRING8
  // after masking.
  d[0x853A] = [](Build& b, PropertyRecord& r) {
    if (!r.pValue) return;
    const DWORD size = static_cast<DWORD>(r.nSize);
    // UTF-16 unless the value says it is 8-bit text.
    AppendTo(b.item.pContactNames, static_cast<uint16_t>(r.nPropType & 0xFFF) == kTypeString8
                                       ? b.reader.SplitMultiString(r.pValue, size, b.codePage, false)
                                       : b.reader.SplitMultiStringW(r.pValue, size));
  };
  Add(d, 0x002B, Flag(&I::bRecipientReassignmentProhibited));
}

// A message's properties (MessageRecord), bar those of tasks, notes and feeds.
void AddMessageHandlers(Dispatch& d) {
  using M = MessageRecord;
  Add(d, 0x0E06, Time(&M::pftMessageDeliveryTime));
  Add(d, 0x000F, Time(&M::pftDeferredDeliveryTime));
  Add(d, 0x3FEF, Time(&M::pftDeferredSendTime));
  Add(d, 0x0015, Time(&M::pftExpiryTime));
  Add(d, 0x8580, Text(&M::pszInternetAccountName));
  // Stores 1 when allowed, -1 when not, and leaves 0 when the flag is absent or shorter than two
  // bytes.
  Add(d, 0x0002, Field<M>{Form::kFlagNeg, nullptr, nullptr, nullptr, nullptr, &M::nAlternateRecipientAllowed});
  d[0x1000] = [](Build& b, PropertyRecord& r) {
    // PidTagBody is UTF-16 (PT_UNICODE) or 8-bit text (PT_STRING8) in either format.
    MessageRecord& m = Ensure<MessageRecord>(b);
    // The body is not passed through InFileWidth, so its own type still tells how to read it.
    Store(Sized(&M::pbBody, &M::cbBody), m, r);
    const uint16_t type = static_cast<uint16_t>(r.nPropType);
    // A body of any other type, such as binary, is marked to be read in the file's text width.
    m.nBodyForm = type == kTypeUnicode ? M::kBodyUtf16 : type == kTypeString8 ? M::kBody8Bit : M::kBodyFileText;
  };
  Add(d, 0x0E03, Text(&M::pszDisplayCc));
  Add(d, 0x0E02, Text(&M::pszDisplayBcc));
  Add(d, 0x3A0F, Text(&M::pszMhsCommonName));
  d[0x0071] = ConversationIndex;
  Add(d, 0x3FDE, Int(&M::nInternetCodepage));
  Add(d, 0x3A03, Flag(&M::bConversionProhibited));
  Add(d, 0x0E01, Flag(&M::bDeleteAfterSubmit));
  Add(d, 0x0023, Flag(&M::bOriginatorDeliveryReportRequested));
  Add(d, 0x6F04, Sized(&M::pbProp6F04, &M::cbProp6F04));
  Add(d, 0x6F02, Sized(&M::pbProp6F02, &M::cbProp6F02));
  Add(d, 0x0E07, Int(&M::nMessageFlags));
  Add(d, 0x007D, Text(&M::pszTransportMessageHeaders));
  d[0x1013] = [](Build& b, PropertyRecord& r) {
    // PidTagHtml is bytes (binary or 8-bit text) or, as some stores keep it, UTF-16 text.
    MessageRecord& m = Ensure<MessageRecord>(b);
    // Like the body, the HTML keeps its stored type, and only the UTF-16 case is flagged.
    Store(Sized(&M::pbHtml, &M::cbHtml), m, r);
    m.fHtmlUtf16 = static_cast<uint16_t>(r.nPropType) == kTypeUnicode;
  };
  // The mark byte tells an importance of 0 apart from no importance property at all.
  Add(d, 0x0017, IntMarked(&M::nImportance, &M::fImportanceSet));
  Add(d, 0x1042, Text(&M::pszInReplyToId));
  Add(d, 0x0058, Flag(&M::bMessageCcMe));
  Add(d, 0x0059, Flag(&M::bMessageRecipientMe));
  Add(d, 0x0057, Flag(&M::bMessageToMe));
  Add(d, 0x1035, Text(&M::pszInternetMessageId));
  Add(d, 0x1039, Text(&M::pszInternetReferences));
  Add(d, 0x004F, Sized(&M::pbReplyRecipientEntries, &M::cbReplyRecipientEntries));
  Add(d, 0x0060, Time(&M::pftStartDate));
  Add(d, 0x0061, Time(&M::pftEndDate));
  Add(d, 0x002E, Int(&M::nOriginalSensitivity));
  // Search keys use the text form. A binary value passes through InFileWidth unchanged because its
  // type is not text.
  Add(d, 0x0051, Text(&M::pbReceivedBySearchKey));
  Add(d, 0x0052, Text(&M::pbReceivedRepresentingSearchKey));
  Add(d, 0x003B, Text(&M::pbSentRepresentingSearchKey));
  Add(d, 0x0042, Text(&M::pszSentRepresentingName));
  Add(d, 0x0C1D, Text(&M::pbSenderSearchKey));
  Add(d, 0x0C19, Sized(&M::pbSenderEntryId, &M::cbSenderEntryId));
  Add(d, 0x0041, Sized(&M::pbSentRepresentingEntryId, &M::cbSentRepresentingEntryId));
  Add(d, 0x0026, Int(&M::nPriority));
  Add(d, 0x0070, Text(&M::pszConversationTopic));
  Add(d, 0x0029, Flag(&M::bReadReceiptRequested));
  Add(d, 0x0075, Text(&M::pszReceivedByAddressType));
  Add(d, 0x0076, Text(&M::pszReceivedByEmailAddress));
  Add(d, 0x0077, Text(&M::pszReceivedRepresentingAddressType));
  Add(d, 0x0078, Text(&M::pszReceivedRepresentingEmailAddress));
  Add(d, 0x0C17, Flag(&M::bReplyRequested));
  Add(d, 0x0050, Text(&M::pszReplyRecipientNames));
  Add(d, 0x1046, Text(&M::pszOriginalMessageId));
  Add(d, 0x0040, Text(&M::pszReceivedByName));
  Add(d, 0x003F, Sized(&M::pbReceivedByEntryId, &M::cbReceivedByEntryId));
  Add(d, 0x0044, Text(&M::pszReceivedRepresentingName));
  Add(d, 0x0043, Sized(&M::pbReceivedRepresentingEntryId, &M::cbReceivedRepresentingEntryId));
  Add(d, 0x1007, Int(&M::nRtfSyncBodyCount));
  Add(d, 0x1006, Int(&M::nRtfSyncBodyCrc));
  Add(d, 0x1008, Text(&M::pszRtfSyncBodyTag));
  Add(d, 0x1009, Sized(&M::pbRtfCompressed, &M::cbRtfCompressed));
  Add(d, 0x1001, Text(&M::pszReportText));
  Add(d, 0x0E1F, Flag(&M::bRtfInSync));
  Add(d, 0x3016, Flag(&M::bConversationIndexTracking));
  Add(d, 0x1010, Int(&M::nRtfSyncPrefixCount));
  Add(d, 0x1011, Int(&M::nRtfSyncTrailingCount));
  Add(d, 0x850E, Flag(&M::bAgingDontAgeMe));
  Add(d, 0x0064, Text(&M::pszSentRepresentingAddressType));
  Add(d, 0x0065, Text(&M::pszSentRepresentingEmailAddress));
  Add(d, 0x0C1E, Text(&M::pszSenderAddressType));
  Add(d, 0x0C1F, Text(&M::pszSenderEmailAddress));
  Add(d, 0x0C1A, Text(&M::pszSenderName));
  Add(d, 0x5D01, Text(&M::pszSenderSmtpAddress));
  Add(d, 0x5D02, Text(&M::pszSentRepresentingSmtpAddress));
  Add(d, 0x0036, Int(&M::nSensitivity));
  Add(d, 0x0039, Time(&M::pftClientSubmitTime));
  Add(d, 0x0E04, Text(&M::pszDisplayTo));
  // The subject is parsed for its prefix marker and length.
  d[0x0037] = Subject;
  Add(d, 0x8524, Text(&M::pszVerbResponse));
  d[0x8520] = [](Build& b, PropertyRecord& r) {
    MessageRecord& m = Ensure<MessageRecord>(b);
    if (!r.pValue) return;
    CString options;
    // Example: verb names after "Reply to Folder" of [Yes, Yes, No, No] become "Yes,No", one of
    // each repeated pair.
    b.reader.ParseReplyFolderBlob(options, r.pValue, static_cast<DWORD>(r.nSize));
    m.pwszVotingOptions = CopyOf(options.str());
  };
}

// The properties of tasks, notes and feed items, kept in the MessageRecord.
void AddTaskNoteAndFeedHandlers(Dispatch& d) {
  using M = MessageRecord;
  Add(d, 0x1090, Int(&M::nFlagStatus));
  Add(d, 0x811F, Text(&M::pszTaskOwner));
  // Fallback id: it fills the owner only when 0x811F has not.
  Add(d, 0x821A, TextIfEmpty(&M::pszTaskOwner));
  Add(d, 0x8121, Text(&M::pszTaskAssigner));
  Add(d, 0x8219, TextIfEmpty(&M::pszTaskAssigner));
  Add(d, 0x8104, Time(&M::pftTaskStartDate));
  Add(d, 0x81E4, TimeIfEmpty(&M::pftTaskStartDate));
  Add(d, 0x8105, Time(&M::pftTaskDueDate));
  Add(d, 0x81E3, TimeIfEmpty(&M::pftTaskDueDate));
  Add(d, 0x810F, Time(&M::pftTaskDateCompleted));
  Add(d, 0x81E2, TimeIfEmpty(&M::pftTaskDateCompleted));
  Add(d, 0x8127, Text(&M::pszTaskRole));
  // Both ids feed one status. The mark tells a status of 0 apart from none.
  Add(d, {0x8101, 0x81E8}, IntMarked(&M::nTaskStatus, &M::fTaskStatusSet));
  Add(d, {0x8103, 0x821C}, Int(&M::nTeamTask));
  Add(d, {0x811C, 0x81E5}, Int(&M::nTaskComplete));
  Add(d, {0x8110, 0x81FF}, Int(&M::nTaskActualEffort));
  Add(d, {0x8111, 0x8200}, Int(&M::nTaskEstimatedEffort));
  Add(d, 0x812A, Int(&M::nTaskAcceptanceState));
  for (DWORD id : {0x8102u, 0x81F6u})
    d[id] = [](Build& b, PropertyRecord& r) {
      MessageRecord& m = Ensure<MessageRecord>(b);
      // The eight bytes are copied bit for bit into the double, without aliasing the integer as a
      // double.
      if (auto x = ValueOf(r).U64(0)) std::memcpy(&m.dPercentComplete, &*x, sizeof(double));
    };
  Add(d, 0x8519, Sized(&M::pbTaskGlobalId, &M::cbTaskGlobalId));
  Add(d, {0x8123, 0x81EB}, Int(&M::nTaskOrdinal));
  Add(d, 0x8129, Int(&M::nTaskOwnership));
  Add(d, 0x8B00, Int(&M::nNoteColor));
  Add(d, 0x8B02, Int(&M::nNoteWidth));
  Add(d, 0x8B03, Int(&M::nNoteHeight));
  Add(d, 0x8B04, Int(&M::nNoteX));
  Add(d, 0x8B05, Int(&M::nNoteY));
  Add(d, 0x8900, Text(&M::pszPostRssChannelLink));
  Add(d, 0x8901, Text(&M::pszPostRssItemLink));
  Add(d, 0x8902, Int(&M::nPostRssItemHash));
  Add(d, 0x8903, Text(&M::pszPostRssItemGuid));
  Add(d, 0x8904, Text(&M::pszPostRssChannel));
  Add(d, 0x8905, Text(&M::pszPostRssItemXml));
  Add(d, 0x8906, Text(&M::pszPostRssSubscription));
  // Only makes sure a MessageRecord exists. The value is not stored and stays in its record.
  d[0x3A12] = [](Build& b, PropertyRecord&) { Ensure<MessageRecord>(b); };
}

// A contact's properties (ContactRecord), up to its hobbies.
void AddContactHandlersToHobbies(Dispatch& d) {
  using C = ContactRecord;
  Add(d, 0x3A00, Text(&C::pszAccount));
  // Four ids share one address. Text overwrites, so the last of them in row order wins.
  Add(d, {0x8083, 0x3003, 0x8028, 0x8049}, Text(&C::pszEmail1Address));
  Add(d, 0x8084, Text(&C::pszEmail1OriginalDisplayName));
  Add(d, 0x8019, TextIfEmpty(&C::pszEmail1OriginalDisplayName));
  Add(d, {0x8082, 0x3002}, Text(&C::pszEmail1AddressType));
  Add(d, 0x8018, TextIfEmpty(&C::pszEmail1AddressType));
  Add(d, {0x8093, 0x8027}, Text(&C::pszEmail2Address));
  Add(d, 0x8094, Text(&C::pszEmail2OriginalDisplayName));
  Add(d, 0x8092, Text(&C::pszEmail2AddressType));
  Add(d, {0x80A3, 0x8026}, Text(&C::pszEmail3Address));
  Add(d, 0x80A4, Text(&C::pszEmail3OriginalDisplayName));
  Add(d, 0x80A2, Text(&C::pszEmail3AddressType));
  Add(d, 0x3A30, Text(&C::pszAssistant));
  Add(d, 0x3A2E, Text(&C::pszAssistantTelephoneNumber));
  Add(d, 0x8535, Text(&C::pszBilling));
  Add(d, 0x3A42, Time(&C::pftBirthday));
  Add(d, 0x801B, Text(&C::pszWorkAddress));
  Add(d, 0x3A27, Text(&C::pszBusinessAddressCity));
  Add(d, 0x3A26, Text(&C::pszBusinessAddressCountry));
  Add(d, 0x3A24, Text(&C::pszBusinessFaxNumber));
  Add(d, 0x3A51, Text(&C::pszBusinessHomePage));
  Add(d, 0x3A08, Text(&C::pszBusinessTelephoneNumber));
  Add(d, 0x3A1B, Text(&C::pszBusiness2TelephoneNumber));
  Add(d, 0x3A2B, Text(&C::pszBusinessAddressPostOfficeBox));
  Add(d, 0x3A2A, Text(&C::pszBusinessAddressPostalCode));
  Add(d, 0x3A28, Text(&C::pszBusinessAddressStateOrProvince));
  Add(d, 0x3A29, Text(&C::pszBusinessAddressStreet));
  Add(d, 0x3A02, Text(&C::pszCallbackTelephoneNumber));
  Add(d, 0x3A1E, Text(&C::pszCarTelephoneNumber));
  Add(d, 0x3A57, Text(&C::pszCompanyMainTelephoneNumber));
  Add(d, 0x3A16, Text(&C::pszCompanyName));
  Add(d, 0x3A49, Text(&C::pszComputerNetworkName));
  Add(d, 0x3A4A, Text(&C::pszCustomerId));
  Add(d, 0x3A15, Text(&C::pszPostalAddress));
  Add(d, 0x3A18, Text(&C::pszDepartmentName));
  Add(d, 0x3A45, Text(&C::pszDisplayNamePrefix));
  Add(d, 0x3A06, Text(&C::pszGivenName));
  Add(d, 0x8530, Text(&C::pszFlagRequest));
  Add(d, {0x80D8, 0x806A}, Text(&C::pszFreeBusyLocation));
  Add(d, 0x3A4C, Text(&C::pszFtpSite));
  Add(d, 0x8005, Text(&C::pszFileUnder));
  Add(d, 0x8006, Int(&C::nFileUnderId));
  Add(d, 0x8015, Int(&C::nHasPicture));
  d[0x3A4D] = [](Build& b, PropertyRecord& r) {
    ContactRecord& c = Ensure<ContactRecord>(b);
    // Gender is read as two bytes. A shorter value leaves the field as it was.
    if (auto g = ValueOf(r).U16(0)) c.wGender = *g;
  };
  Add(d, 0x3A07, Text(&C::pszGovernmentIdNumber));
}

// A contact's properties, from its hobbies on.
void AddContactHandlersFromHobbies(Dispatch& d) {
  using C = ContactRecord;
  Add(d, 0x3A43, Text(&C::pszHobbies));
  Add(d, 0x801A, Text(&C::pszHomeAddress));
  Add(d, 0x3A59, Text(&C::pszHomeAddressCity));
  Add(d, 0x3A5A, Text(&C::pszHomeAddressCountry));
  Add(d, 0x3A25, Text(&C::pszHomeFaxNumber));
  Add(d, 0x3A09, Text(&C::pszHomeTelephoneNumber));
  Add(d, 0x3A2F, Text(&C::pszHome2TelephoneNumber));
  Add(d, 0x3A5E, Text(&C::pszHomeAddressPostOfficeBox));
  Add(d, 0x3A5B, Text(&C::pszHomeAddressPostalCode));
  Add(d, 0x3A5C, Text(&C::pszHomeAddressStateOrProvince));
  Add(d, 0x3A5D, Text(&C::pszHomeAddressStreet));
  Add(d, 0x3A0A, Text(&C::pszInitials));
  Add(d, 0x3A2D, Text(&C::pszIsdnNumber));
  Add(d, 0x3A17, Text(&C::pszTitle));
  Add(d, 0x3A0B, Text(&C::pszKeyword));
  Add(d, 0x3A0C, Text(&C::pszLanguage));
  Add(d, 0x3A0D, Text(&C::pszUserLocation));
  Add(d, 0x3A0E, Flag(&C::bMailPermission));
  Add(d, 0x3A4E, Text(&C::pszManagerName));
  Add(d, 0x3A44, Text(&C::pszMiddleName));
  Add(d, 0x8534, Text(&C::pszMileage));
  Add(d, 0x3A1C, Text(&C::pszMobileTelephoneNumber));
  Add(d, 0x3A4F, Text(&C::pszNickname));
  Add(d, 0x3A19, Text(&C::pszOfficeLocation));
  Add(d, 0x3A10, Text(&C::pszOrganizationalIdNumber));
  Add(d, 0x801C, Text(&C::pszOtherAddress));
  Add(d, 0x3A5F, Text(&C::pszOtherAddressCity));
  Add(d, 0x3A60, Text(&C::pszOtherAddressCountry));
  Add(d, 0x3A1F, Text(&C::pszOtherTelephoneNumber));
  Add(d, 0x3A64, Text(&C::pszOtherAddressPostOfficeBox));
  Add(d, 0x3A61, Text(&C::pszOtherAddressPostalCode));
  Add(d, 0x3A62, Text(&C::pszOtherAddressStateOrProvince));
  Add(d, 0x3A63, Text(&C::pszOtherAddressStreet));
  Add(d, 0x3A21, Text(&C::pszPagerTelephoneNumber));
  Add(d, 0x3A50, Text(&C::pszPersonalHomePage));
  Add(d, 0x3A47, Text(&C::pszReferredByName));
  Add(d, 0x3A23, Text(&C::pszPrimaryFaxNumber));
  Add(d, 0x3A1A, Text(&C::pszPrimaryTelephoneNumber));
  Add(d, 0x3A46, Text(&C::pszProfession));
  Add(d, 0x3A1D, Text(&C::pszRadioTelephoneNumber));
  Add(d, 0x3A40, Flag(&C::bSendRichInfo));
  Add(d, 0x3A48, Text(&C::pszSpouseName));
  Add(d, 0x3A05, Text(&C::pszGeneration));
  Add(d, 0x3A11, Text(&C::pszSurname));
  Add(d, 0x3A2C, Text(&C::pszTelexNumber));
  Add(d, 0x8011, Text(&C::pszProp8011));
  Add(d, 0x3A4B, Text(&C::pszTtyTddPhoneNumber));
  Add(d, {0x8062, 0x802A}, Text(&C::pszInstantMessagingAddress));
  // Fallback: it fills the address only when neither 0x8062 nor 0x802A has.
  Add(d, 0x8293, TextIfEmpty(&C::pszInstantMessagingAddress));
  Add(d, 0x8022, Int(&C::nPostalAddressId));
  Add(d, 0x800E, Text(&C::pszProp800E));
  Add(d, 0x8080, Text(&C::pszEmail1DisplayName));
  Add(d, 0x8090, Text(&C::pszEmail2DisplayName));
  Add(d, 0x80A0, Text(&C::pszEmail3DisplayName));
  Add(d, 0x3A41, Time(&C::pftWeddingAnniversary));
  d[0x3A58] = [](Build& b, PropertyRecord& r) {
    ContactRecord& c = Ensure<ContactRecord>(b);
    // The children's names are joined with ", ", and the field is left alone when there are none.
    if (BYTE* text = JoinedStrings(b, r)) c.pszChildrensNames = text;
  };
  Add(d, 0x804F, Text(&C::pszContactUserField1));
  Add(d, 0x8050, Text(&C::pszContactUserField2));
  Add(d, 0x8051, Text(&C::pszContactUserField3));
  Add(d, 0x8052, Text(&C::pszContactUserField4));
  Add(d, 0x802C, Text(&C::pszYomiFirstName));
  Add(d, 0x802D, Text(&C::pszYomiLastName));
  Add(d, 0x802E, Text(&C::pszYomiCompanyName));
  Add(d, 0x8081, Sized(&C::pbProp8081, &C::cbProp8081));
  Add(d, 0x8091, Sized(&C::pbProp8091, &C::cbProp8091));
  Add(d, 0x80A1, Sized(&C::pbProp80A1, &C::cbProp80A1));
  // The certificate is copied through the text form, which leaves a binary value's bytes as they
  // are.
  Add(d, 0x3A22, Text(&C::pbUserCertificate));
  Add(d, 0x802B, Text(&C::pszHtml));
  Add(d, 0x804C, Int(&C::nDistributionListChecksum));
  Add(d, 0x8053, Text(&C::pszDistributionListName));
}

// An appointment's properties (AppointmentRecord), and the ids whose meaning depends on the name map.
void AddAppointmentHandlers(Dispatch& d) {
  using M = MessageRecord;
  using C = ContactRecord;
  using A = AppointmentRecord;
  // The meaning of this id depends on the name map. Both branches store from the bytes, so the
  // record keeps its value and no width conversion runs.
  d[0x820E] = [](Build& b, PropertyRecord& r) {
    if (b.nameMap)
      Store(Time(&A::pftEndWhole), Ensure<A>(b), ValueOf(r));
    else
      Store(Text(&M::pszTaskRole), Ensure<M>(b), ValueOf(r));
  };
  Add(d, 0x810B, TimeIfEmpty(&A::pftEndWhole));
  // The start time zone name is always read. The definition is kept only when a name map gives the
  // id its meaning.
  d[0x825E] = [](Build& b, PropertyRecord& r) {
    TimeZoneName(b, r, &A::pwszStartTimeZoneName);
    if (b.nameMap) Store(Sized(&A::pbTimeZoneDefinition, &A::cbTimeZoneDefinition), Ensure<A>(b), ValueOf(r));
  };
  // Without the name map these ids are only the file's own numbers for other names.
  d[0x8233] = [](Build& b, PropertyRecord& r) {
    if (b.nameMap) Store(Sized(&A::pbTimeZoneStruct, &A::cbTimeZoneStruct), Ensure<A>(b), ValueOf(r));
  };
  d[0x80DE] = [](Build& b, PropertyRecord& r) {
    if (b.nameMap) Store(Time(&C::pftBirthdayLocal), Ensure<C>(b), ValueOf(r));
  };
  d[0x80DF] = [](Build& b, PropertyRecord& r) {
    if (b.nameMap) Store(Time(&C::pftWeddingAnniversaryLocal), Ensure<C>(b), ValueOf(r));
  };
  // Both ids supply the end time zone name, and the later one in row order wins.
  for (DWORD id : {0x825Fu, 0x82BBu})
    d[id] = [](Build& b, PropertyRecord& r) { TimeZoneName(b, r, &A::pwszEndTimeZoneName); };
  // With the name map this is the organizer alias. Without it, the bytes are read as a start time
  // zone name.
  d[0x8243] = [](Build& b, PropertyRecord& r) {
    if (b.nameMap)
      Store(Text(&A::pszOrganizerAlias), Ensure<A>(b), ValueOf(r));
    else
      TimeZoneName(b, r, &A::pwszStartTimeZoneName);
  };
  Add(d, 0x8208, Text(&A::pszLocation));
  Add(d, 0x8074, TextIfEmpty(&A::pszLocation));
  Add(d, {0x8503, 0x8001}, Flag(&A::bReminderSet));
  Add(d, 0x8560, Time(&A::pftReminderSignalTime));
  Add(d, {0x8501, 0x8076}, Int(&A::nReminderDelta));
  Add(d, 0x851F, Text(&A::pszReminderFileParameter));
  Add(d, 0x820D, Time(&A::pftStartWhole));
  Add(d, 0x810A, TimeIfEmpty(&A::pftStartWhole));
  Add(d, 0x8234, Text(&A::pszTimeZoneDescription));
  Add(d, 0x82CC, TextIfEmpty(&A::pszTimeZoneDescription));
  Add(d, {0x8205, 0x810C}, IntMarked(&A::nBusyStatus, &A::fBusyStatusSet));
  Add(d, {0x8214, 0x81FD}, Int(&A::nAppointmentColor));
  Add(d, {0x8215, 0x81E1}, Flag(&A::bAllDay));
  Add(d, 0x8232, Text(&A::pszRecurrencePattern));
  Add(d, 0x82CA, TextIfEmpty(&A::pszRecurrencePattern));
  Add(d, {0x8231, 0x81F2}, Int(&A::nRecurrenceType));
  Add(d, 0x8235, Time(&A::pftClipStart));
  Add(d, 0x81F3, TimeIfEmpty(&A::pftClipStart));
  Add(d, 0x8236, Time(&A::pftClipEnd));
  Add(d, 0x81F4, TimeIfEmpty(&A::pftClipEnd));
  Add(d, 0x8217, Int(&A::nAppointmentStateFlags));
  Add(d, 0x8218, Int(&A::nResponseStatus));
  // Without the name map the id is stored as the task acceptance state instead.
  d[0x8209] = [](Build& b, PropertyRecord& r) {
    if (b.nameMap)
      Store(Text(&A::pszMeetingWorkspaceUrl), Ensure<A>(b), ValueOf(r));
    else
      Store(Int(&M::nTaskAcceptanceState), Ensure<M>(b), ValueOf(r));
  };
  Add(d, 0x823B, Text(&A::pszToAttendeesString));
  Add(d, 0x8238, Text(&A::pszAllAttendeesString));
  Add(d, 0x8240, Flag(&A::bConferencingCheck));
  Add(d, 0x8241, Int(&A::nConferencingType));
  Add(d, 0x8242, Text(&A::pszDirectory));
  Add(d, 0x8244, Flag(&A::bAutoStartCheck));
  Add(d, 0x8247, Text(&A::pszCollaborateDoc));
  Add(d, 0x8248, Text(&A::pszNetShowUrl));
  Add(d, 0x8246, Flag(&A::bAllowExternalAttendees));
  Add(d, 0x8249, Text(&A::pszOnlinePassword));
  for (DWORD id : {0x8216u, 0x8078u})
    d[id] = [](Build& b, PropertyRecord& r) {
      ByteView v = ValueOf(r);
      // A pattern shorter than the minimum is skipped, and nothing is decoded.
      if (v.size() < items::kMinRecurrencePattern) return;
      // The decoder writes the recurrence fields straight into the appointment, creating it if
      // needed.
      items::DecodeRecurrence(v, Ensure<A>(b));
    };
}

// The properties of journal entries, folders and the store.
void AddJournalFolderAndStoreHandlers(Dispatch& d) {
  using J = JournalRecord;
  using F = FolderCountsRecord;
  using S = StoreRecord;
  Add(d, 0x8708, Time(&J::pftLogEnd));
  // Fallback: it sets the end only when 0x8708 has not.
  Add(d, 0x82B6, TimeIfEmpty(&J::pftLogEnd));
  Add(d, 0x8706, Time(&J::pftLogStart));
  Add(d, 0x82B7, TimeIfEmpty(&J::pftLogStart));
  Add(d, {0x8700, 0x8712}, Text(&J::pszLogType));
  Add(d, 0x831A, TextIfEmpty(&J::pszLogType));
  Add(d, {0x8707, 0x8344}, Int(&J::nLogDuration));
  Add(d, 0x870F, Flag(&J::bLogDocumentSaved));
  Add(d, 0x8710, Flag(&J::bLogDocumentRouted));
  Add(d, 0x870E, Flag(&J::bLogDocumentPrinted));
  Add(d, 0x8711, Flag(&J::bLogDocumentPosted));

  // FolderCountsRecord
  Add(d, 0x3602, Int(&F::nContentCount));
  Add(d, 0x3603, Int(&F::nContentUnreadCount));
  Add(d, 0x3617, Int(&F::nAssociatedContentCount));
  d[0x360A] = [](Build& b, PropertyRecord& r) {
    FolderCountsRecord& f = Ensure<FolderCountsRecord>(b);
    // Any nonzero four-byte value means the folder has subfolders. A shorter value leaves the flag
    // unchanged.
    if (auto x = ValueOf(r).U32(0)) f.fSubfolders = *x != 0;
  };

  // StoreRecord
  Add(d, 0x35E3, Text(&S::pbIpmWastebasketEntryId));
  Add(d, 0x35E7, Text(&S::pbFinderEntryId));
  Add(d, 0x35E0, Text(&S::pbIpmSubtreeEntryId));
  d[0x7C07] = [](Build& b, PropertyRecord& r) {
    StoreRecord& s = Ensure<StoreRecord>(b);
    ByteView v = ValueOf(r);
    // Exactly the first 24 bytes are kept, so longer values are cut and shorter ones are skipped.
    if (!v.Has(0, 24)) return;
    BYTE* p = NewItemBytes(24);
    std::memcpy(p, v.data(), 24);
    s.pbEntryId7C07 = p;
  };
  Add(d, 0x35DF, Int(&S::nValidFolderMask));
  Add(d, 0x67FF, Int(&S::nPstPassword));
}

// An attachment's properties, stored into the attachment under the cursor.
void AddAttachmentHandlers(Dispatch& d) {
  // Wraps each store so it runs only when AttachmentTarget yields a record. That call also steps
  // the cursor at a row change.
  auto attach = [&d](DWORD id, std::function<void(Build&, AttachmentRecord&, PropertyRecord&)> store) {
    d[id] = [store](Build& b, PropertyRecord& r) {
      if (AttachmentRecord* a = AttachmentTarget(b)) store(b, *a, r);
    };
  };
  attach(0x3704, [](Build& b, AttachmentRecord& a, PropertyRecord& r) { a.pwszFilename = AttachmentText(b, r); });
  attach(0x3707, [](Build& b, AttachmentRecord& a, PropertyRecord& r) { a.pwszLongFilename = AttachmentText(b, r); });
  attach(0x370E, [](Build& b, AttachmentRecord& a, PropertyRecord& r) { a.pwszMimeTag = AttachmentText(b, r); });
  attach(0x3712, [](Build& b, AttachmentRecord& a, PropertyRecord& r) { a.pwszContentId = AttachmentText(b, r); });
  attach(0x3708, [](Build& b, AttachmentRecord& a, PropertyRecord& r) { a.pwszPathname = AttachmentText(b, r); });
  attach(0x7FFE, [](Build&, AttachmentRecord& a, PropertyRecord& r) {
    // Only the first byte is read as the hidden flag.
    if (auto x = ValueOf(r).U8(0)) a.fHidden = *x;
  });
  attach(0x3701, [](Build&, AttachmentRecord& a, PropertyRecord& r) {
    if (r.pValue) {
      // The size is read before TakeOrCopy empties the record. cbDataHeld records the bytes
      // actually held, while cbData may later be replaced by PidTagAttachSize.
      const UINT64 n = ValueOf(r).size();
      a.pbData = TakeOrCopy(r);
      a.cbData = n;
      a.cbDataHeld = n;
    } else {
      a.nidSubnode = r.nPropType;  // the parser left the data's subnode NID here
    }
  });
  attach(0x0E20, [](Build&, AttachmentRecord& a, PropertyRecord& r) {
    // The size is sign-extended, so a stored -1 becomes 0xFFFFFFFFFFFFFFFF.
    if (auto n = IntOf(ValueOf(r))) a.cbData = static_cast<UINT64>(static_cast<INT64>(*n));
  });
  attach(0x67F2, [](Build&, AttachmentRecord& a, PropertyRecord& r) {
    // This replaces any subnode NID left by 0x3701, or is replaced by it, depending on row order.
    if (auto n = IntOf(ValueOf(r))) a.nidSubnode = static_cast<DWORD>(*n);
  });
  attach(0x3705, [](Build&, AttachmentRecord& a, PropertyRecord& r) {
    if (auto n = IntOf(ValueOf(r))) a.nAttachMethod = *n;
  });
  attach(0x370B, [](Build&, AttachmentRecord& a, PropertyRecord& r) {
    if (auto n = IntOf(ValueOf(r))) a.nRenderingPosition = *n;
  });
  attach(0x3710, [](Build&, AttachmentRecord& a, PropertyRecord& r) {
    if (auto n = IntOf(ValueOf(r))) a.nMimeSequence = *n;
  });
  // PidTagDisplayName names the attachment under the cursor without moving it.
  d[0x3001] = [](Build& b, PropertyRecord& r) {
    // This fills the long filename only when none is set. A later 0x3707 still overwrites it.
    if (b.cursor && !b.cursor->pwszLongFilename) b.cursor->pwszLongFilename = AttachmentText(b, r);
  };
}

// Later calls overwrite earlier ones for the same id. The table is built only once, through
// Handlers.
Dispatch MakeDispatch() {
  Dispatch d;
  AddItemHandlers(d);
  AddMessageHandlers(d);
  AddTaskNoteAndFeedHandlers(d);
  AddContactHandlersToHobbies(d);
  AddContactHandlersFromHobbies(d);
  AddAppointmentHandlers(d);
  AddJournalFolderAndStoreHandlers(d);
  AddAttachmentHandlers(d);
  return d;
}

// Ids that are known and deliberately left alone (their values stay in the list).
const std::unordered_set<DWORD>& SkippedIds() {
  // Every other id without a handler has its value released by BuildItem. These stay for code that
  // reads the records afterwards.
  static const std::unordered_set<DWORD> ids = {
      PROP_ID_STRING_NAMED, 0x0003, 0x0E0A, 0x300B, 0x3A01, 0x3A13, 0x3A14, 0x8085, 0x8095, 0x80A5, 0x8516, 0x8517,
  };
  return ids;
}

const Dispatch& Handlers() {
  // A function-local static, initialised once on first use, so the table is shared by all
  // BuildItem calls.
  static const Dispatch d = MakeDispatch();
  return d;
}

// The code pages the rows state (PidTagMessageCodepage, PidTagInternetCodepage,
// PidTagMessageLocaleId), and their 8-bit texts, which the code page read in must decode.
void StatedCodePages(PropertyRow* rows, filetext::StatedPages* stated, std::vector<ByteView>* texts) {
  // The rows are walked exactly as BuildItem walks them, before any handler runs, so the code page
  // is known before the first text is decoded.
  for (PropertyRow* row = rows; row; row = row->pNext)
    for (DWORD i = 0; i < row->nCount && row->ppRecords; ++i) {
      const PropertyRecord* r = row->ppRecords[i];
      // A null record ends its row, the same rule BuildItem uses.
      if (!r) break;
      // Only single-valued 8-bit texts are gathered. These are what the chosen code page must be
      // able to decode.
      if (r->nPropType == 0x001E && r->pValue) texts->push_back(ValueOf(*r));
      UINT* at = r->nPropId == 0x3FFD   ? &stated->message
                 : r->nPropId == 0x3FDE ? &stated->internet
                 : r->nPropId == 0x3FF1 ? &stated->locale
                                        : nullptr;
      if (!at) continue;
      // If a row states the same page twice, the later value wins. Values shorter than four bytes
      // are ignored.
      if (auto n = IntOf(ValueOf(*r))) *at = static_cast<UINT>(*n);
    }
}

}  // namespace

// True only for ids with a handler. The skipped ids, although kept, do not count.
bool ItemKeepsProperty(DWORD id) { return Handlers().count(id) != 0; }

// Returns -1 for a null item and 0 otherwise, even when memory ran out partway through.
int PstClass::BuildItem(PropertyRow* rows, ItemRecord* item) {
  if (!item) return -1;
  // The name map counts only when both the pointer and the list it points to are non-null.
  Build b{*this, *item, m_nPstType == PST_TYPE_UNICODE, m_ppNamedProps && *m_ppNamedProps, item->pCurAttachment};
  // The code pages come late in a property context; the texts decoded while building
  // (attachment names, multi-valued strings) need them first. Rows that state none keep
  // the item's (an attachment's rows, built after their message).
  filetext::StatedPages stated;
  std::vector<ByteView> texts;
  StatedCodePages(rows, &stated, &texts);
  // The page is recomputed when these rows state one or the item has none yet. Otherwise the item
  // keeps the page it already has.
  if (filetext::StatedCodePage(stated) || item->nCodePage == 0)
    item->nCodePage = filetext::TextCodePage(stated, m_textContext, texts);
  b.codePage = item->nCodePage;
  const Dispatch& handlers = Handlers();
  const auto& skipped = SkippedIds();
  try {
    for (PropertyRow* row = rows; row; row = row->pNext) {
      for (DWORD i = 0; i < row->nCount && row->ppRecords; ++i) {
        PropertyRecord* r = row->ppRecords[i];
        if (!r) break;
        // A body whose subnode was not delivered (a Deep hit has no subnodes) carries the
        // subnode's NID in place of its type.
        const bool body = r->nPropId == 0x1000 || r->nPropId == 0x1013 || r->nPropId == 0x1009;
        // A body type other than Unicode, 8-bit or binary (0x0102), while the value is null, is a
        // subnode NID standing in for the type.
        if (body && !r->pValue && r->nPropType != 0x001F && r->nPropType != 0x001E && r->nPropType != 0x0102)
          item->fBodyNotRead = 1;
        auto h = handlers.find(r->nPropId);
        if (h != handlers.end()) {
          // The handler may take the record's value. Only the unhandled, unskipped values are
          // released here.
          h->second(b, *r);
        } else if (!skipped.count(r->nPropId)) {
          // Values that nothing reads are freed now rather than kept with the item.
          ReleasePropertyValue(r);
        }
      }
      // Marks the end of the row, so the next row's attachment properties move to the next
      // attachment.
      b.moved = true;
    }
  } catch (const std::bad_alloc&) {
    // Out of memory: the item keeps what was stored so far.
  }
  // Partial results after an allocation failure still count as success.
  return 0;
}
