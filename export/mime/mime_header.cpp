/*
 * Reads, edits and writes MIME header fields. CMimeField holds one name, value and charset, finds
 * and edits the "name=value" parameters after the value's first ';', and passes between wire form
 * and stored value through a field coder that CMimeRegistry picks by field name. CMimeHeader keeps
 * its fields in a vector in the order they were added and finds them by name, ignoring ASCII case.
 * It also builds the Content-Type value for charsets, file names and multipart boundaries, and the
 * Date field. GetLength gives a room that Store fills with "name: value" CR LF lines and a closing
 * blank line, and Load reads fields back until an empty line, a NUL or the end of the text.
 */
#include "export/mime/mime_header.h"

#include <algorithm>
#include <cstring>
#include <ctime>
#include <memory>
#include <utility>

#include "export/mime/mime_code.h"

using mime::EqualNoCase;
using mime::IsSpaceChar;
using mime::IsTokenChar;

// Indexed by the media type constants below MEDIA_UNKNOWN: GetMediaType returns the index of the
// first name that the content type starts with, and SetName uses a row's nMediaType as that index.
const char* const MimeMediaTypeTable[7] = {"text", "image", "audio", "video", "application", "multipart", "message"};

// SetName searches this in order up to the MEDIA_UNKNOWN row, which ends the table; several
// extensions may share one type, as "jpeg" and "jpg" both give image/jpeg.
const MimeExtensionType MimeExtensionTable[17] = {
    {MEDIA_APPLICATION, "xml", "xml"},
    {MEDIA_APPLICATION, "msword", "doc"},
    {MEDIA_APPLICATION, "rtf", "rtf"},
    {MEDIA_APPLICATION, "vnd.ms-excel", "xls"},
    {MEDIA_APPLICATION, "vnd.ms-powerpoint", "ppt"},
    {MEDIA_APPLICATION, "pdf", "pdf"},
    {MEDIA_APPLICATION, "zip", "zip"},
    {MEDIA_IMAGE, "jpeg", "jpeg"},
    {MEDIA_IMAGE, "jpeg", "jpg"},
    {MEDIA_IMAGE, "gif", "gif"},
    {MEDIA_IMAGE, "tiff", "tif"},
    {MEDIA_IMAGE, "tiff", "tiff"},
    {MEDIA_AUDIO, "basic", "wav"},
    {MEDIA_AUDIO, "basic", "mp3"},
    {MEDIA_VIDEO, "mpeg", "mpg"},
    {MEDIA_VIDEO, "mpeg", "mpeg"},
    {MEDIA_UNKNOWN, nullptr, nullptr},
};

// Per thread, as the random state: the threads of a save each number their own.
thread_local int g_nPartBoundarySeq = 0;

namespace {
const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
const char* const kWeekdays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};

// The length check plus a prefix compare over all of a make this whole-name equality:
// "content-type" matches "Content-Type" but not "Content-Types".
bool SameFieldName(const std::string& a, std::string_view b) {
  return a.size() == b.size() && mime::StartsNoCase(a.data(), a.size(), b);
}

// A number in decimal, at least `width` digits (zeros in front), after its sign.
void AppendNumber(std::string& out, int64_t value, int width) {
  // A uint64_t has at most 20 decimal digits.
  char digits[24];
  int n = 0;
  // Negating in unsigned arithmetic gives INT64_MIN its magnitude without signed overflow.
  uint64_t magnitude = value < 0 ? 0 - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
  // A do-while, so zero still writes the digit '0'.
  do {
    digits[n++] = static_cast<char>('0' + magnitude % 10);
    magnitude /= 10;
  } while (magnitude);
  if (value < 0) out += '-';
  // The padding counts digits only and goes after the sign: -7 with width 3 gives "-007".
  for (int k = n; k < width; ++k) out += '0';
  while (n) out += digits[--n];
}

// The coder is the one registered for the field's name and carries the field's charset, so
// encoding can use it.
std::unique_ptr<CFieldCodeBase> FieldCoder(const CMimeField& f) {
  std::unique_ptr<CFieldCodeBase> coder(CMimeRegistry::CreateFieldCoder(f.m_strName.c_str()));
  coder->SetCharset(f.m_strCharset);
  return coder;
}
}  // namespace

// ---- CMimeField ----

void CMimeField::GetMainValue(std::string& out) const {
  // Text before the first ';' with trailing white space cut off; with no ';' the whole value is
  // returned untrimmed.
  const size_t semi = m_strValue.find(';');
  if (semi == std::string::npos) {
    out = m_strValue;
    return;
  }
  out = m_strValue.substr(0, semi);
  while (!out.empty() && IsSpaceChar(static_cast<unsigned char>(out.back()))) out.pop_back();
}

// Each round skips blanks and ';', takes the name up to the next '=', then measures the value: a
// quoted string through its closing quote, otherwise a run of token bytes and dots. For
// "text/plain; charset=\"utf-8\"" and "charset", offset points at the opening quote and length is
// 7, quotes included.
bool CMimeField::FindParameter(const std::string& name, size_t& offset, size_t& length) const {
  const std::string& v = m_strValue;
  size_t p = v.find(';');
  if (p == std::string::npos) return false;
  while (p < v.size()) {
    while (p < v.size() && (IsSpaceChar(static_cast<unsigned char>(v[p])) || v[p] == ';')) ++p;
    const size_t nameStart = p;
    const size_t eq = v.find('=', p);
    // With no '=' left, no later parameter can match.
    if (eq == std::string::npos) return false;
    size_t q = eq + 1;
    while (q < v.size() && (v[q] == ' ' || v[q] == '\t' || v[q] == '\r' || v[q] == '\n')) ++q;
    size_t valueEnd = q;
    const size_t close = q < v.size() && v[q] == '"' ? v.find('"', q + 1) : std::string::npos;
    if (close != std::string::npos) {
      valueEnd = close + 1;
    } else {
      if (q < v.size() && v[q] == '"') ++valueEnd;  // an unclosed quote runs over what follows it
      while (valueEnd < v.size() && (v[valueEnd] == '.' || IsTokenChar(static_cast<unsigned char>(v[valueEnd]))))
        ++valueEnd;
    }
    // The byte after the name must be white space or '=', so "char" does not match a "charset"
    // parameter.
    const size_t after = nameStart + name.size();
    if (mime::StartsNoCase(v.data() + nameStart, v.size() - nameStart, name) && after < v.size() &&
        (IsSpaceChar(static_cast<unsigned char>(v[after])) || v[after] == '=')) {
      offset = q;
      length = valueEnd - q;
      return true;
    }
    // The search resumes after this value, so text inside a closed quoted value is never taken for
    // a parameter name.
    p = valueEnd > nameStart ? valueEnd : nameStart + 1;
  }
  return false;
}

// Quotes are added only where missing: abc becomes "abc", "abc" stays as it is, and an empty value
// or a lone '"' becomes "".
void CMimeField::SetParameter(const std::string& name, const char* value) {
  const std::string_view text = value ? value : "";
  const bool openQuote = text.empty() || text[0] != '"';
  const bool closeQuote = text.size() + openQuote < 2 || text.back() != '"';
  size_t offset = 0, length = 0;
  // An existing parameter keeps its name and position; only its value is replaced.
  if (FindParameter(name, offset, length)) {
    std::string quoted;
    quoted.reserve(text.size() + 2);
    if (openQuote) quoted += '"';
    quoted += text;
    if (closeQuote) quoted += '"';
    m_strValue.replace(offset, length, quoted);
    return;
  }
  // Appended piece by piece: no temporary strings.
  m_strValue.reserve(m_strValue.size() + 3 + name.size() + text.size() + 2);
  m_strValue += "; ";
  m_strValue += name;
  m_strValue += '=';
  if (openQuote) m_strValue += '"';
  m_strValue += text;
  if (closeQuote) m_strValue += '"';
}

// True with an empty out for a parameter that is present but empty; a trailing quote is stripped
// only after a leading one.
bool CMimeField::GetParameter(const std::string& name, std::string& out) const {
  out.clear();
  size_t offset = 0, length = 0;
  if (!FindParameter(name, offset, length)) return false;
  out = m_strValue.substr(offset, length);
  if (!out.empty() && out[0] == '"') {
    out.erase(0, 1);
    if (!out.empty() && out.back() == '"') out.pop_back();
  }
  return true;
}

// Counts what Store writes: the name, ": ", the value, then CR LF. The verbatim path counts the
// raw value; otherwise the coder's room estimate is used.
int64_t CMimeField::GetLength() const {
  if (CMimeRegistry::FieldValueVerbatim(m_strCharset))
    return static_cast<int64_t>(m_strName.size()) + 2 + static_cast<int64_t>(m_strValue.size()) + 2;
  std::unique_ptr<CFieldCodeBase> coder = FieldCoder(*this);
  coder->SetInput(m_strValue.data(), static_cast<int64_t>(m_strValue.size()), true);
  return static_cast<int64_t>(m_strName.size()) + 2 + coder->GetOutputLength() + 2;
}

// Four bytes are held back for ": " and CR LF, so the line end always fits. The value is cut to
// the room that is left, and 0 means even an empty value would not fit.
int64_t CMimeField::Store(char* buffer, uint64_t room) const {
  const uint64_t nameLength = m_strName.size();
  if (room < nameLength + 4) return 0;
  std::memcpy(buffer, m_strName.data(), nameLength);
  buffer[nameLength] = ':';
  buffer[nameLength + 1] = ' ';
  int64_t n = 0;
  if (CMimeRegistry::FieldValueVerbatim(m_strCharset)) {
    // No coder needed: as much of the value as the room takes.
    n = static_cast<int64_t>(std::min<uint64_t>(m_strValue.size(), room - nameLength - 4));
    std::memcpy(buffer + nameLength + 2, m_strValue.data(), static_cast<size_t>(n));
  } else {
    std::unique_ptr<CFieldCodeBase> coder = FieldCoder(*this);
    coder->SetInput(m_strValue.data(), static_cast<int64_t>(m_strValue.size()), true);
    n = coder->GetOutput(buffer + nameLength + 2, static_cast<int64_t>(room - nameLength - 4));
  }
  // n is at most room - nameLength - 4, so both bytes land inside the buffer.
  buffer[nameLength + 2 + n] = '\r';
  buffer[nameLength + 3 + n] = '\n';
  return static_cast<int64_t>(nameLength) + 4 + n;
}

// Returns the bytes taken through the field's final CR LF, or 0 with the field cleared. That
// happens on an empty line (the end of a header) or when no CR LF ends the field. Lines that start
// with white space before any field are skipped whole.
int CMimeField::Load(const char* text, int length) {
  Clear();
  if (!text || length <= 0) return 0;
  const char* p = text;
  const char* end = text + length;
  while (p < end && IsSpaceChar(static_cast<unsigned char>(*p))) {
    if (*p == '\r') return 0;
    const char* eol = mime::FindString(p, "\r\n", end);
    if (!eol) return 0;
    p = eol + 2;
  }
  if (p >= end) return 0;
  // The colon is searched for only in the first line; without one, the name stays empty and the
  // whole line becomes the value.
  const char* colon = mime::FindCharInLine(p, ':');
  if (colon && colon < end) {
    m_strName.assign(p, colon);
    p = colon + 1;
    while (p < end && (*p == ' ' || *p == '\t')) ++p;
  }
  const char* valueStart = p;
  const char* q = p;
  for (;;) {
    const char* eol = mime::FindString(q, "\r\n", end);
    if (!eol) return 0;
    // A CR LF followed by space or tab is a folded continuation, and the value runs to the first
    // CR LF not followed by one. A CR LF at the very end of the text always ends the field.
    if (eol + 2 < end && (eol[2] == ' ' || eol[2] == '\t')) {
      q = eol + 2;
      continue;
    }
    // The buffer is sized by the coder's decode room and then cut to the bytes actually written;
    // the charset is read back from the coder.
    std::unique_ptr<CFieldCodeBase> coder(CMimeRegistry::CreateFieldCoder(m_strName.c_str()));
    coder->SetInput(valueStart, eol - valueStart, false);
    std::string value(static_cast<size_t>(coder->GetOutputLength()), '\0');
    value.resize(static_cast<size_t>(coder->GetOutput(&value[0], static_cast<int64_t>(value.size()))));
    m_strValue = value;
    m_strCharset = coder->GetCharset();
    return static_cast<int>(eol + 2 - text);
  }
}

// ---- CMimeHeader ----

std::vector<CMimeField>::iterator CMimeHeader::FindFieldPosition(std::string_view name) {
  // The first match wins, so a later field with the same name is never found here.
  for (auto it = m_listFields.begin(); it != m_listFields.end(); ++it)
    if (SameFieldName(it->m_strName, name)) return it;
  return m_listFields.end();
}

std::vector<CMimeField>::const_iterator CMimeHeader::FindFieldPosition(std::string_view name) const {
  for (auto it = m_listFields.begin(); it != m_listFields.end(); ++it)
    if (SameFieldName(it->m_strName, name)) return it;
  return m_listFields.end();
}

CMimeField* CMimeHeader::FindField(std::string_view name) {
  auto it = FindFieldPosition(name);
  return it == m_listFields.end() ? nullptr : &*it;
}

const CMimeField* CMimeHeader::FindField(std::string_view name) const {
  auto it = FindFieldPosition(name);
  return it == m_listFields.end() ? nullptr : &*it;
}

namespace {
// Room for a message header's fields (a part's header has two to four).
constexpr size_t kFieldsReserved = 16;
}  // namespace

// With the first 16 fields no reallocation happens. Past that, adding a field can move the vector
// and invalidate pointers and references from FindField or AddField.
CMimeField& CMimeHeader::AddField() {
  if (m_listFields.empty()) m_listFields.reserve(kFieldsReserved);
  return m_listFields.emplace_back();
}

void CMimeHeader::SetField(const CMimeField& field) {
  if (CMimeField* f = FindField(field.m_strName))
    *f = field;
  else
    AddField() = field;
}

// The given name overwrites the stored one, so the spelling of the latest call is kept; a null
// charset clears the field's charset.
void CMimeHeader::SetFieldValue(std::string_view name, std::string value, const char* charset) {
  // Filled in place: no field made and copied per call.
  CMimeField* f = FindField(name);
  if (!f) f = &AddField();
  f->m_strName.assign(name.data(), name.size());
  f->m_strValue = std::move(value);
  if (charset)
    f->m_strCharset = charset;
  else
    f->m_strCharset.clear();
}

const char* CMimeHeader::GetFieldValue(std::string_view name, int* length) const {
  const CMimeField* f = FindField(name);
  return f ? f->GetValue(length) : nullptr;
}

std::string CMimeHeader::GetParameter(std::string_view fieldName, const std::string& paramName) const {
  std::string value;
  if (const CMimeField* f = FindField(fieldName)) f->GetParameter(paramName, value);
  return value;
}

// With no Content-Type the type counts as "text". The match is by prefix, in table order.
int CMimeHeader::GetMediaType() const {
  const char* type = GetContentType();
  const std::string value = type ? type : "text";
  for (int i = 0; i < MEDIA_UNKNOWN; ++i)
    if (mime::StartsNoCase(value.data(), value.size(), MimeMediaTypeTable[i])) return i;
  return MEDIA_UNKNOWN;
}

// Everything before '/' as it stands, with case unchanged; the whole value when it has no '/'.
std::string CMimeHeader::GetMainType() const {
  const char* type = GetContentType();
  if (!type) return "text";
  std::string value = type;
  const size_t slash = value.find('/');
  return slash == std::string::npos ? value : value.substr(0, slash);
}

// A missing Content-Type is created as "text/plain" before the charset is set.
void CMimeHeader::SetCharset(const std::string& charset) {
  CMimeField* f = FindField(CMimeConst::ContentType);
  if (!f) {
    CMimeField field;
    field.SetName(CMimeConst::ContentType);
    field.SetValue("text/plain");
    f = &(AddField() = std::move(field));
  }
  f->SetParameter(CMimeConst::Charset, charset.c_str());
}

// An existing Content-Type only gets its name parameter and keeps its type. Otherwise the type
// comes from the text after the last dot, ignoring case: "Report.PDF" gives application/pdf, and a
// name without a known extension gives application/octet-stream.
void CMimeHeader::SetName(const std::string& name) {
  if (CMimeField* f = FindField(CMimeConst::ContentType)) {
    f->SetParameter(CMimeConst::Name, name.c_str());
    return;
  }
  std::string type = "application/octet-stream";
  const size_t dot = name.rfind('.');
  if (dot != std::string::npos) {
    const std::string extension = name.substr(dot + 1);
    for (const MimeExtensionType* row = MimeExtensionTable; row->nMediaType != MEDIA_UNKNOWN; ++row) {
      if (EqualNoCase(extension, row->pszExtension)) {
        type = std::string(MimeMediaTypeTable[row->nMediaType]) + "/" + row->pszSubType;
        break;
      }
    }
  }
  CMimeField field;
  field.SetName(CMimeConst::ContentType);
  field.SetValue(type);
  field.SetParameter(CMimeConst::Name, name.c_str());
  AddField() = std::move(field);
}

void CMimeHeader::SetBoundary(const char* boundary) {
  std::string value;
  if (boundary) {
    value = boundary;
  } else {
    // Reseeded on each call, so calls that get the same seed draw the same two numbers; the
    // per-thread sequence number is then what tells their boundaries apart. With sequence 1, r1
    // 123 and r2 4567 the result is "__=_Part_Boundary_001_004567.000123".
    mime::SeedBoundaryRandom(mime::BoundarySeed(this));
    ++g_nPartBoundarySeq;
    const int r1 = mime::NextBoundaryRandom();
    const int r2 = mime::NextBoundaryRandom();
    value.reserve(40);
    value = "__=_Part_Boundary_";
    AppendNumber(value, g_nPartBoundarySeq, 3);
    value += '_';
    AppendNumber(value, r2, 6);
    value += '.';
    AppendNumber(value, r1, 6);
    // After 9 the sequence goes back to 0, so the next boundary uses 1 again.
    if (g_nPartBoundarySeq >= 9) g_nPartBoundarySeq = 0;
  }
  if (CMimeField* f = FindField(CMimeConst::ContentType)) {
    // A multipart type that is already set is kept; any other type becomes multipart/mixed.
    if (GetMediaType() != MEDIA_MULTIPART) f->SetValue("multipart/mixed");
    f->SetParameter(CMimeConst::Boundary, value.c_str());
    return;
  }
  CMimeField field;
  field.SetName(CMimeConst::ContentType);
  field.SetValue("multipart/mixed");
  field.SetParameter(CMimeConst::Boundary, value.c_str());
  AddField() = std::move(field);
}

namespace {
// UTC day of the month, hour and minute of t: arithmetic, no call into the time zone code.
void UtcDayHourMinute(int64_t t, int* mday, int* hour, int* minute) {
  // Floor division for negative t: t = -1 gives days -1 and secs 86399, which is 23:59 UTC on the
  // day before the epoch.
  int64_t days = t / 86400, secs = t % 86400;
  if (secs < 0) secs += 86400, --days;
  *hour = static_cast<int>(secs / 3600);
  *minute = static_cast<int>(secs % 3600 / 60);
  // Day of the month from the day count (days since 1970-01-01, proleptic Gregorian).
  const int64_t z = days + 719468;
  // Counts from 0000-03-01, so the leap day is the last day of a year, in 400-year eras of 146097
  // days. For t = 0: z 719468, era 4, doe 135080, yoe 369, doy 306, mp 10, and the day of the
  // month is 1.
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const int64_t doe = z - era * 146097;
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  *mday = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
}

// "Date" text of an instant and its local breakdown. Made by hand: it runs once a message,
// and the formatted print was a tenth of the header's cost.
std::string DateText(time_t t, const struct tm& local) {
  int utcDay = 0, utcHour = 0, utcMinute = 0;
  UtcDayHourMinute(static_cast<int64_t>(t), &utcDay, &utcHour, &utcMinute);
  // Local and UTC days differ by at most one, so a larger gap means a month boundary. For local
  // 01:30 on the 1st and UTC 23:00 on the 31st, -30 becomes +1 and the offset is 1440 - 1320 + 30
  // = 150, printed as "+0230".
  int dayDiff = local.tm_mday - utcDay;
  if (dayDiff > 1) dayDiff = -1;
  if (dayDiff < -1) dayDiff = 1;
  const int offset = dayDiff * 1440 + (local.tm_hour - utcHour) * 60 + (local.tm_min - utcMinute);
  const int absolute = offset < 0 ? -offset : offset;
  std::string text;
  text.reserve(40);
  // The remainders keep the table indexes in range.
  text += kWeekdays[local.tm_wday % 7];
  text += ", ";
  AppendNumber(text, local.tm_mday, 1);
  text += ' ';
  text += kMonths[local.tm_mon % 12];
  text += ' ';
  AppendNumber(text, static_cast<int64_t>(local.tm_year) + 1900, 1);
  text += ' ';
  AppendNumber(text, local.tm_hour, 2);
  text += ':';
  AppendNumber(text, local.tm_min, 2);
  text += ':';
  AppendNumber(text, local.tm_sec, 2);
  text += ' ';
  // A zero offset prints "+0000".
  text += offset < 0 ? '-' : '+';
  AppendNumber(text, absolute / 60, 2);
  AppendNumber(text, absolute % 60, 2);
  return text;
}
}  // namespace

void CMimeHeader::SetDate(int64_t seconds) {
  const time_t t = static_cast<time_t>(seconds);
  struct tm local {};
  // When localtime_r fails, the header is left as it was; otherwise any existing Date is replaced.
  if (!localtime_r(&t, &local)) return;
  SetFieldValue("Date", DateText(t, local));
}

int64_t CMimeHeader::GetLength() const {
  // The 2 is the blank line that ends the header.
  int64_t length = 2;
  for (const CMimeField& f : m_listFields) length += f.GetLength();
  return length;
}

int64_t CMimeHeader::Store(char* buffer, uint64_t room) const {
  uint64_t pos = 0;
  for (const CMimeField& f : m_listFields) {
    // Each field stays within the room it is given, so pos never passes room and room - pos cannot
    // wrap.
    const int64_t n = f.Store(buffer + pos, room - pos);
    // Returns 0 when a field or the final CR LF does not fit, with the bytes already written left
    // in the buffer.
    if (n == 0) return 0;
    pos += static_cast<uint64_t>(n);
  }
  if (room - pos < 2) return 0;
  buffer[pos++] = '\r';
  buffer[pos++] = '\n';
  return static_cast<int64_t>(pos);
}

// Stops at a NUL, at a line that starts with CR (the header's end, whose CR LF is counted), or at
// the end of the text. A field that fails to load makes the whole call return 0, but the fields
// before it stay added.
int64_t CMimeHeader::Load(const char* text, uint64_t length) {
  uint64_t pos = 0;
  while (pos < length) {
    if (text[pos] == '\0') break;
    if (text[pos] == '\r') {
      pos += 2;
      break;
    }
    const uint64_t left = length - pos;
    CMimeField f;
    // Field lengths are passed as int, so the rest of the text is capped at 0x7FFFFFFF.
    const int n = f.Load(text + pos, left > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<int>(left));
    if (n == 0) return 0;
    AddField() = std::move(f);
    pos += static_cast<uint64_t>(n);
  }
  // Capped because a closing CR at the last byte would put pos one past length.
  return static_cast<int64_t>(pos > length ? length : pos);
}
