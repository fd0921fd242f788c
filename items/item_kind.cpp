// The item kind from the message or container class.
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
