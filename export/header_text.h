// Header text that mail readers take apart as it was meant: display names and unstructured
// text as RFC 2047 encoded words of at most 75 characters, file names as RFC 2231
// parameters, addresses left plain, lines folded before 78 characters where they can be.
#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/cstring.h"

namespace hdr {

// The charset a text goes out in: the ANSI code page's when it holds every character of
// the text and utf8 is not asked for, else UTF-8.
struct Charset {
  std::string name;   // MIME name, "utf-8" or "windows-125x"
  std::string bytes;  // the text in that charset
};
Charset ChooseCharset(const CString& text, bool utf8);
// The ANSI code page's MIME name where text may go out in it (utf8 not asked for, and the
// code page one that MIME names), else empty.
std::string AnsiCharset(bool utf8);
// The text in the ANSI code page, where that holds every character of it.
std::optional<std::string> InAnsi(const std::u16string& text);

// Encoded words ("=?charset?B?...?=", each at most 75 characters, never splitting a
// character) joined by blanks; empty text gives an empty string.
std::string EncodedWords(const CString& text, bool utf8);

// A display name as a phrase: atoms as they are, other ASCII text quoted, anything else
// (or a word too long for one line) as encoded words.
std::string Phrase(const CString& name, bool utf8);
// The same appended to *out.
void AppendPhrase(const CString& name, bool utf8, std::string* out);

// Unstructured text (Subject): plain when it is printable ASCII whose words fit on a line,
// else encoded words. Line breaks and other control characters become blanks.
std::string Unstructured(const CString& text, bool utf8);

// An addr-spec fit to stand in angle brackets: no blanks, controls, brackets or commas.
// Empty when nothing of it is an internet address ("@" with text on both sides).
std::string AddrSpec(const CString& address);
// text's UTF-8 is utf8.
bool SameText(const CString& text, std::string_view utf8);

struct Mailbox {
  CString name;
  // Internet address in UTF-8, or empty when the item gives none: it goes out as UTF-8,
  // so it is kept that way rather than converted again for each use.
  std::string address;
};

// The mailbox that stands for an address the item does not hold (RFC 6761 reserves the
// domain: it never reaches anyone).
constexpr char kUnknownAddress[] = "unknown@unknown.invalid";

// An address list: "Name <address>" per mailbox, a bare address when there is no name,
// and a name without address as "Name <kUnknownAddress>". With group set, the whole list
// is one group of that name.
std::string AddressList(const std::vector<Mailbox>& list, bool utf8, const CString* group = nullptr);

// The message ids ("<left@right>") a stored Message-ID, In-Reply-To or References value
// holds, in order; ids without brackets are bracketed, and text that is no id is dropped:
// every id given parses as an RFC 5322 msg-id, so that mail parsers take the header.
std::vector<std::string> MessageIds(const CString& text);
// Whether id is what a msg-id holds between its brackets: id-left "@" id-right, each a
// dot-atom-text, or id-right a domain literal ("[...]").
bool IsMsgIdContent(std::string_view id);

// Folds a header value at its blanks so that "Name: value" lines stay within 78
// characters where a blank allows it; the continuation lines start with a blank.
std::string Fold(const std::string& name, std::string value);

// "; name=value" for a parameter: quoted when it is short printable ASCII, else in the
// RFC 2231 form name*0*=utf-8''...; name*1*=... (each piece on its own folded line).
std::string Parameter(const std::string& name, const CString& value);

// A Content-ID value in angle brackets; empty when nothing usable is left.
std::string ContentId(const CString& id);

// A MIME type "type/subtype" of token characters, lowercase; empty when text is none.
std::string MediaType(const CString& text);

}  // namespace hdr
