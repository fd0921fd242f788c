// The item kind from the message or container class, and the readers' class comparisons.
#include "items/item_kind.h"

#include "items/item_records.h"
#include "reader/pst_class.h"

const MessageClassKind MessageClassKinds[7] = {
    {"IPM.StickyNote", 11, ITEM_KIND_STICKY_NOTE},
    {"IPM.Note", -1, ITEM_KIND_NOTE},
    {"IPM.Contact", 9, ITEM_KIND_CONTACT},
    {"REPORT.IPM.Note", 15, ITEM_KIND_REPORT},
    {"IPM.Activity", 12, ITEM_KIND_JOURNAL},
    {"IPM.Appointment", 15, ITEM_KIND_APPOINTMENT},
    {"IPM.Task", 8, ITEM_KIND_TASK},
};

const ContainerClassKind ContainerClassKinds[6] = {
    {"IPF.Note", 8, ITEM_KIND_NOTE},
    {"IPF.Contact", 11, ITEM_KIND_CONTACT},
    {"IPF.Journal", 11, ITEM_KIND_JOURNAL},
    {"IPF.Appointment", 15, ITEM_KIND_APPOINTMENT},
    {"IPF.StickyNote", 14, ITEM_KIND_STICKY_NOTE},
    {"IPF.Task", 8, ITEM_KIND_TASK},
};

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

int32_t KindFromMessageClass(PstClass& reader, const BYTE* text) {
  for (const MessageClassKind& k : MessageClassKinds) {
    int r = k.count < 0 ? reader.CompareNoCase(k.literal, text) : reader.CompareNoCaseN(k.literal, text, k.count);
    if (r == 0) return k.kind;
  }
  return ITEM_KIND_OTHER;
}

int32_t KindFromContainerClass(const BYTE* text, size_t size, bool unicode) {
  const size_t step = unicode ? 2 : 1;
  for (const ContainerClassKind& k : ContainerClassKinds) {
    const size_t n = static_cast<size_t>(k.count);
    if (n * step > size) continue;  // the class ends before the count
    bool match = true;
    for (size_t i = 0; i < n && match; ++i) {
      unsigned c = unicode ? static_cast<unsigned>(text[2 * i] | (text[2 * i + 1] << 8)) : text[i];
      match = c == static_cast<unsigned char>(k.literal[i]);
    }
    if (match) return k.kind;
  }
  return ITEM_KIND_OTHER;
}
