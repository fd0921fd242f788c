// What the vCard, iCalendar and body-text writers share: item text read from the file's width,
// the line-break escapes that keep a value on its own line, times, the lent collect buffer.
#pragma once
#include <new>
#include <ctime>
#include <functional>
#include <string>

#include "platform/file.h"
#include "platform/filetime.h"
#include "platform/types.h"
#include "platform/whole_file.h"
#include "items/item_records.h"
#include "reader/pst_class.h"

namespace writer {

// Item text of a Unicode file: UTF-16LE.
struct WideText {
  using Str = std::u16string;
  static constexpr bool kUnicode = true;
  // Up to the first NUL character, and within limit bytes when limit is not 0.
  // codePage is that of the item's 8-bit text, which a Unicode item's fields are not.
  static Str Read(UINT codePage, const BYTE* p, UINT64 limit = 0);
};

// Item text of an ANSI file: 8-bit text in the item's code page (ItemRecord::nCodePage).
struct NarrowText {
  using Str = std::u16string;
  static constexpr bool kUnicode = false;
  static Str Read(UINT codePage, const BYTE* p, UINT64 limit = 0);
};

// A message's plain body in the form its property has (UTF-16, or 8-bit text in the item's
// code page), whichever file it came from; Text is the file's.
template <class Text>
std::u16string BodyText(UINT codePage, const MessageRecord& m) {
  return m.BodyUtf16(Text::kUnicode) ? WideText::Read(codePage, m.pbBody, m.cbBody)
                                     : NarrowText::Read(codePage, m.pbBody, m.cbBody);
}

// The text of vCard and iCalendar files: UTF-8 whatever the file the item came from and
// whatever the non-English option (RFC 6350 3.1, RFC 5545 3.1.4), so that one file never
// mixes encodings and readers need no charset parameter.
std::string Utf8(const std::u16string& s);

// A quoted parameter value (RFC 5545 param-value): it can hold neither a line break nor a
// double quote, so breaks become blanks and double quotes single ones.
template <class Str>
Str ParamText(const Str& s) {
  Str out(s);
  for (auto& c : out) {
    if (c == '\r' || c == '\n')
      c = ' ';
    else if (c == '"')
      c = '\'';
  }
  return out;
}

// A text value of a vCard or iCalendar line (RFC 6350 3.4, RFC 5545 3.3.11): backslash,
// comma and semicolon take a backslash, and every line break (CR LF, or a lone CR or LF)
// becomes \n. Without it a comma or semicolon splits a structured value into components
// and a break ends the property early.
template <class Str>
Str EscapeText(const Str& s) {
  Str out;
  out.reserve(s.size() + s.size() / 8);
  for (size_t i = 0; i < s.size(); ++i) {
    const auto c = s[i];
    if (c == '\r' || c == '\n') {
      if (c == '\r' && i + 1 < s.size() && s[i + 1] == '\n') ++i;
      out += '\\';
      out += 'n';
      continue;
    }
    if (c == '\\' || c == ',' || c == ';') out += '\\';
    out += c;
  }
  return out;
}

// A content line folded as RFC 5545 3.1 and RFC 2426 2.6 ask: no physical line longer than
// 75 octets, each continuation starting with one blank. In UTF-8 text a fold never falls
// inside a character. The result has no final line end.
std::string FoldLine(const std::string& line, bool utf8);

// Writes lines ended by CR LF.
class LineFile {
 public:
  explicit LineFile(CFile& f) : m_f(f) {}
  void Raw(const std::string& bytes);
  void Line(const std::string& text) { Raw(text + "\r\n"); }
  // A content line, folded (FoldLine).
  void Folded(const std::string& text, bool utf8) { Raw(FoldLine(text, utf8) + "\r\n"); }

 private:
  CFile& m_f;
};

// A file written beside its path without a name (plat::OpenPending) and given the name only
// once it is written whole (Keep): a write that fails, is refused or is cut short, and a
// program ended meanwhile, leave nothing under the name, and an existing file there stays
// as it was until the new one replaces it. A path that names something other than a
// regular file (a device, a pipe) is written in place.
class WholeFile {
 public:
  WholeFile() = default;
  ~WholeFile() { Discard(); }
  WholeFile(const WholeFile&) = delete;
  WholeFile& operator=(const WholeFile&) = delete;
  // False when no file could be made beside path (errno says why).
  bool Open(const CString& path);
  CFile& File() { return m_file; }
  // Closes the file and gives it its name; false when that fails, or when nothing was
  // written and allowEmpty is false: then nothing stays.
  bool Keep(bool allowEmpty = false);
  // Closes the file and removes what was written; an unkept file is discarded when the
  // object goes.
  void Discard();

 private:
  void CloseFolder();

  CFile m_file;
  int m_folder = -1;   // the folder of the path; -1: written in place
  std::string m_name;  // the path's last part, in the folder
  plat::PendingFile m_pending;
  bool m_done = true;
};

// Creates the file at path (an existing one is replaced once the new one is whole) and
// hands it to write. With catchErrors a failure ends the writing quietly; without, it
// reaches the caller. Returns path when write wrote it whole; empty when the file could
// not be created, write failed or wrote nothing, and then no file of it stays.
template <class Write>
CString WriteNewFile(const CString& path, bool catchErrors, Write&& write) {
  WholeFile out;
  if (!out.Open(path)) return CString();
  if (!catchErrors) {
    write(out.File());
    return out.Keep() ? path : CString();
  }
  try {
    write(out.File());
  } catch (const CFileException&) {
    return CString();
  } catch (const std::bad_alloc&) {
    return CString();
  }
  return out.Keep() ? path : CString();
}

// What SaveContactAsVcf and SaveAppointmentAsIcs write, in the form of the reader's
// kind, into f (a file the caller opened). Write errors arrive as CFileException in both
// forms (only the ANSI path writers end quietly, with an empty path).
void WriteContact(PstClass& r, ItemRecord* item, CFile& f);
void WriteAppointment(PstClass& r, ItemRecord* item, CFile& f);

// Writes size bytes, in pieces that CFile::Write takes.
void WriteAll(CFile& f, const BYTE* data, UINT64 size);

// Local and UTC calendar fields of a FILETIME; false for a time that cannot be shown
// (0, or past the year 9999). Times before 1970 convert.
bool LocalFields(const FILETIME& ft, struct tm* out);
bool UtcFields(const FILETIME& ft, struct tm* out);
std::string FormatFields(const struct tm& tm, const char* fmt);

// The calendar date a FILETIME stands for when it is the start of a day in the zone of
// whoever saved it (an all-day appointment, a birthday) and that zone is not known: zones
// run from UTC-12 to UTC+14, so a start between 10:00 and 24:00 UTC is the next day's
// (UTC+14 .. UTC+1; at 10:00 to 12:00 a zone east of UTC is far likelier than one west of
// UTC-10), and one up to 10:00 UTC is its own day's (UTC .. UTC-10). False as LocalFields.
bool NearestDate(const FILETIME& ft, struct tm* out);

// The same date where the zone is known: the UTC offset in minutes east is added first and
// the nearest midnight taken, so a rule that is an hour off still gives the right day.
bool DateAtOffset(const FILETIME& ft, int offsetMinutes, struct tm* out);

// The UTC offset (minutes east) in force at a time in a zone as a time-zone definition
// (TZDEFINITION: the rule of the time's year) or a TZSTRUCT describes it, daylight saving
// included; false when neither holds a usable rule.
bool ZoneOffset(const BYTE* definition, UINT64 cbDefinition, const BYTE* tzStruct, UINT64 cbStruct, const FILETIME& ft,
                int* offsetMinutes);

// The fixed offset a zone description names, "(UTC+12:00) Auckland, Wellington" or
// "(GMT-05:00) ...": minutes east; false when it names none.
bool DescriptionOffset(const std::u16string& description, int* offsetMinutes);

// A UID that stays the same each time the item is written: its entry ID, else its
// record key, else a hash of seed (what the caller finds that tells the item apart).
std::string StableUid(const ItemRecord& item, const std::string& seed);

// Lends the reader a zero-filled collect buffer of COLLECT_LIMIT bytes while it lives (the
// reader's own, cleared again when the loan ends), and puts back what the reader held
// before (normally no buffer and collecting off).
class CollectLoan {
 public:
  explicit CollectLoan(PstClass& r);
  ~CollectLoan();
  CollectLoan(const CollectLoan&) = delete;
  CollectLoan& operator=(const CollectLoan&) = delete;
  BYTE* buffer() const { return m_buffer; }

 private:
  PstClass& m_r;
  BYTE* m_buffer = nullptr;            // the reader's or m_mapped's; not the loan's to free
  MappedBytes m_mapped;                // a loan's own mapping, while the reader's buffer is out
  PstClass::CollectLoanState m_saved;  // the loan before this one
};

// How an attachment's data went: found is false when the data's block is not in the block
// index; complete is false also when the data did not arrive whole; size: the bytes
// delivered.
struct AttachmentData {
  UINT64 size = 0;
  bool found = false;
  bool complete = false;
};
// An attachment's data handed to chunk piece by piece as its blocks are read (the bytes a
// record holds in one piece), never held whole, within the item's budget in force. A chunk
// that returns false ends the read, which is then not complete.
AttachmentData StreamAttachment(PstClass& r, AttachmentRecord& a,
                                const std::function<bool(const BYTE* data, UINT64 size)>& chunk);

// As StreamAttachment, for a chunk that takes every piece: an exception it throws (a failed
// write) ends the read and reaches the caller, rather than counting as unreadable data.
AttachmentData StreamAttachmentOrThrow(PstClass& r, AttachmentRecord& a,
                                       const std::function<void(const BYTE* data, UINT64 size)>& chunk);

}  // namespace writer
