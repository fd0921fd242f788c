// Text of a PST value: UTF-16LE, or 8-bit text in a code page, ending at the first NUL of
// its width. The one decoder of file text for the reader, the item loading, the writers
// and the preview. The code page of 8-bit text is the one the file states for it
// (TextCodePage); CP_ACP or a page iconv does not know reads as the ANSI code page.
#pragma once
#include <string>

#include "platform/cstring.h"
#include "platform/types.h"
#include "reader/byte_view.h"

namespace filetext {
// The code page an item's 8-bit text is written in: its own PidTagMessageCodepage, else
// its PidTagInternetCodepage, else the store's default, the first of them that can read
// text (0: not stated); else the ANSI code page.
UINT TextCodePage(UINT message, UINT internet, UINT store);
// cp when it can read 8-bit text and says more than ASCII does (us-ascii, which mail
// clients put in PidTagInternetCodepage, is a part of every ANSI page); else 0.
UINT StatedCodePage(UINT cp);

// The text in bytes, up to its terminator or the end of the bytes.
CString Decode(UINT cp, ByteView bytes, bool utf16);
// Number of bytes before the first NUL character of the width, or bytes.size().
size_t TerminatedLength(ByteView bytes, bool utf16);

// The text at p (null: empty) up to its terminator, reading at most limit bytes; limit 0
// reads to the terminator, which the text must have (as the item builder's copies do).
CString DecodeAt(UINT cp, const BYTE* p, bool utf16, UINT64 limit = 0);
// The same text's UTF-16 units.
std::u16string Utf16At(const BYTE* p, UINT64 limit = 0);
// Number of bytes before the terminator, read as DecodeAt reads (p not null).
size_t TerminatedLength(const BYTE* p, bool utf16, UINT64 limit);
}  // namespace filetext
