// Text of a PST value: UTF-16LE, or 8-bit text in the ANSI code page, ending at the first
// NUL of its width. The one decoder of file text for the reader, the item loading, the
// writers and the preview.
#pragma once
#include <string>

#include "platform/cstring.h"
#include "platform/types.h"
#include "reader/byte_view.h"

namespace filetext {
// The text in bytes, up to its terminator or the end of the bytes.
CString Decode(ByteView bytes, bool utf16);
// Number of bytes before the first NUL character of the width, or bytes.size().
size_t TerminatedLength(ByteView bytes, bool utf16);

// The text at p (null: empty) up to its terminator, reading at most limit bytes; limit 0
// reads to the terminator, which the text must have (as the item builder's copies do).
CString DecodeAt(const BYTE* p, bool utf16, UINT64 limit = 0);
// The same text's UTF-16 units.
std::u16string Utf16At(const BYTE* p, UINT64 limit = 0);
// Number of bytes before the terminator, read as DecodeAt reads (p not null).
size_t TerminatedLength(const BYTE* p, bool utf16, UINT64 limit);
}  // namespace filetext
