// A message's plain body, or else its HTML body, saved as a file.
#include "export/writer_text.h"
#include "items/item_records.h"
#include "reader/pst_class.h"

namespace {

// Bodies go out as the item holds them: plain text in the file's width, HTML in its own
// code page. The UTF-16 byte-order mark marks UTF-16 text only, so it never stands in
// front of an HTML body, whose bytes are not UTF-16.
// The stored terminator (one zero character of the text's width, or more) is no text.
UINT64 WithoutTerminator(const BYTE* p, UINT64 size, unsigned width) {
  while (size >= width) {
    bool zero = true;
    for (unsigned i = 0; i < width; ++i) zero = zero && p[size - width + i] == 0;
    if (!zero) break;
    size -= width;
  }
  return size;
}

int SaveBody(ItemRecord* item, const CString& path, bool utf16) {
  CFile f;
  if (!f.Open(path, CFile::modeCreate | CFile::modeReadWrite)) return 0;
  static const BYTE kByteOrderMark[] = {0xFF, 0xFE};
  const MessageRecord* m = item ? item->pMessage.get() : nullptr;
  if (m && m->pbHtml && m->cbHtml && !(m->pbBody && m->cbBody)) {
    writer::WriteAll(f, m->pbHtml, WithoutTerminator(m->pbHtml, m->cbHtml, 1));
  } else {
    // The plain body in the form its property has, whatever the file's.
    if (m && m->pbBody) utf16 = m->BodyUtf16(utf16);
    if (utf16) writer::WriteAll(f, kByteOrderMark, sizeof kByteOrderMark);
    if (m && m->pbBody && m->cbBody)
      writer::WriteAll(f, m->pbBody, WithoutTerminator(m->pbBody, m->cbBody, utf16 ? 2 : 1));
  }
  f.Close();
  return 1;
}

}  // namespace

int PstClass::SaveBodyAsText(ItemRecord* item, CString path) { return SaveBody(item, path, !IsAnsi()); }
