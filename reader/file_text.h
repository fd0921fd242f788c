// Text of a PST value: UTF-16LE, or 8-bit text in a code page, ending at the first NUL of
// its width. The one decoder of file text for the reader, the item loading, the writers
// and the preview. The code page of 8-bit text is the one the file states for it
// (TextCodePage, from what the item states and the file's FileTextContext); CP_ACP or a
// page iconv does not know reads as the ANSI code page.
#pragma once
#include <functional>
#include <string>

#include "platform/cstring.h"
#include "platform/types.h"
#include "reader/byte_view.h"

namespace filetext {
// What an item (or the message store) states about the code page of its 8-bit text.
struct StatedPages {
  UINT message = 0;   // PidTagMessageCodepage (the store: also PidTagCodePageId)
  UINT internet = 0;  // PidTagInternetCodepage: the form of the message on the wire
  UINT locale = 0;    // PidTagMessageLocaleId (the store: PidTagLocaleId)
};

// How a file's 8-bit text reads where an item states no code page of its own: the page
// the message store states, else the one most of the file's items state, else the ANSI
// code page of the user's locale. A reader decides it once, in a step of its own
// (PstClass::ReadFileContext); a context not decided yet (as a reader that scanned nothing
// has) reads such text in the ANSI code page of the moment.
struct FileTextContext {
  UINT store = 0;   // the code page the message store states; 0: none
  UINT items = 0;   // the one most of the file's items state (ANSI files); 0: none
  UINT locale = 0;  // the ANSI code page when the context was decided; 0: not decided
  // The code page the file itself states: the store's, else its items'; 0 for none.
  UINT FilePage() const { return store ? store : items; }
  // The locale's ANSI code page: the one noted when decided, else the one now.
  UINT LocalePage() const;
  // A context not decided, in which the file states page filePage (0: none).
  static FileTextContext OfFilePage(UINT filePage) {
    FileTextContext context;
    context.store = filePage;
    return context;
  }
};

// The code pages to read 8-bit text stated so in, in order of trust, each once: the
// message code page, the Windows code page behind the internet code page, the locale's;
// then the file's (FileTextContext::FilePage); then the ANSI code page of the user's
// locale. Never a 7-bit or stateful page. Returns how many were put in out. The forms with
// a code page for file take it as the file's page, the ANSI code page of the moment behind it.
constexpr size_t kMostCandidates = 5;
size_t CodePageCandidates(const StatedPages& stated, const FileTextContext& file, UINT (&out)[kMostCandidates]);
size_t CodePageCandidates(const StatedPages& stated, UINT file, UINT (&out)[kMostCandidates]);
// The first candidate.
UINT TextCodePage(const StatedPages& stated, const FileTextContext& file);
UINT TextCodePage(const StatedPages& stated, UINT file);
// The first candidate in which every one of texts decodes; the first when none does.
template <class Texts>
UINT TextCodePage(const StatedPages& stated, const FileTextContext& file, const Texts& texts);
template <class Texts>
UINT TextCodePage(const StatedPages& stated, UINT file, const Texts& texts);
// The code page the properties themselves name (no file's or ANSI one); 0 for none.
UINT StatedCodePage(const StatedPages& stated);
bool DecodesWhole(UINT cp, ByteView bytes);

template <class Texts>
UINT TextCodePage(const StatedPages& stated, const FileTextContext& file, const Texts& texts) {
  UINT candidates[kMostCandidates];
  const size_t n = CodePageCandidates(stated, file, candidates);
  for (size_t i = 0; i < n; ++i) {
    bool all = true;
    for (const ByteView& t : texts)
      if (!(all = DecodesWhole(candidates[i], t))) break;
    if (all) return candidates[i];
  }
  return candidates[0];
}

template <class Texts>
UINT TextCodePage(const StatedPages& stated, UINT file, const Texts& texts) {
  return TextCodePage(stated, FileTextContext::OfFilePage(file), texts);
}

// The text in bytes, up to its terminator or the end of the bytes.
CString Decode(UINT cp, ByteView bytes, bool utf16);
// Number of bytes before the first NUL character of the width, or bytes.size().
size_t TerminatedLength(ByteView bytes, bool utf16);
// The same text as Decode gives, a slice of at most `slice` bytes at a time (at least a
// few characters), so that a long value is never held whole in a second form: piece is
// given each slice's text and whether the slice ends after a CR LF (else it ends within a
// line, where no character is cut in two). Text in a stateful code page (ISO-2022, HZ,
// UTF-7) is cut only after a CR LF, a slice running up to four slices long to reach one.
// room, when given, is where each piece is decoded: its storage serves from piece to piece
// and, kept by the caller, from text to text.
void DecodeInSlices(UINT cp, ByteView bytes, bool utf16, size_t slice,
                    const std::function<void(const CString& piece, bool lineEnd)>& piece, CString* room = nullptr);

// The text at p (null: empty) up to its terminator, reading at most limit bytes; limit 0
// reads to the terminator, which the text must have (as the item builder's copies do).
CString DecodeAt(UINT cp, const BYTE* p, bool utf16, UINT64 limit = 0);
// The same text's UTF-16 units.
std::u16string Utf16At(const BYTE* p, UINT64 limit = 0);
// Number of bytes before the terminator, read as DecodeAt reads (p not null).
size_t TerminatedLength(const BYTE* p, bool utf16, UINT64 limit);
}  // namespace filetext
