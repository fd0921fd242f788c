#include "platform/codepage.h"

#include <algorithm>
#include <errno.h>
#include <iconv.h>

#include <atomic>
#include <cstdlib>
#include <cstring>

#include "platform/utf.h"

namespace plat {

static std::atomic<UINT> g_ansiCodePage{1252};

UINT GetAnsiCodePage() { return g_ansiCodePage.load(); }
void SetAnsiCodePage(UINT cp) { g_ansiCodePage.store(cp == CP_ACP ? 1252 : cp); }

const char* CodePageName(UINT cp) {
  switch (cp) {
    case 437: return "CP437";
    case 850: return "CP850";
    case 852: return "CP852";
    case 866: return "CP866";
    case 874: return "CP874";
    case 932: return "CP932";
    case 936: return "CP936";
    case 949: return "CP949";
    case 950: return "CP950";
    case 1200: return "UTF-16LE";
    case 1201: return "UTF-16BE";
    case 1250: return "CP1250";
    case 1251: return "CP1251";
    case 1252: return "CP1252";
    case 1253: return "CP1253";
    case 1254: return "CP1254";
    case 1255: return "CP1255";
    case 1256: return "CP1256";
    case 1257: return "CP1257";
    case 1258: return "CP1258";
    case 10000: return "MACINTOSH";
    case 20127: return "ASCII";
    case 20866: return "KOI8-R";
    case 21866: return "KOI8-U";
    case 20932: return "EUC-JP";
    case 28591: return "ISO-8859-1";
    case 28592: return "ISO-8859-2";
    case 28593: return "ISO-8859-3";
    case 28594: return "ISO-8859-4";
    case 28595: return "ISO-8859-5";
    case 28596: return "ISO-8859-6";
    case 28597: return "ISO-8859-7";
    case 28598: return "ISO-8859-8";
    case 28599: return "ISO-8859-9";
    case 28603: return "ISO-8859-13";
    case 28605: return "ISO-8859-15";
    case 50220:
    case 50221:
    case 50222: return "ISO-2022-JP";
    case 50225: return "ISO-2022-KR";
    case 51932: return "EUC-JP";
    case 51936: return "GB2312";
    case 51949: return "EUC-KR";
    case 52936: return "HZ-GB-2312";
    case 54936: return "GB18030";
    case 65000: return "UTF-7";
    case 65001: return "UTF-8";
    default: return nullptr;
  }
}

namespace {

std::string Lower(const std::string& s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

}  // namespace

UINT AnsiCodePageOfLocale(const std::string& locale) {
  // language[_territory][.codeset][@modifier]
  const std::string name = Lower(locale);
  const size_t langEnd = name.find_first_of("_.@");
  const std::string lang = name.substr(0, langEnd);
  std::string territory;
  if (langEnd != std::string::npos && name[langEnd] == '_') {
    const size_t end = name.find_first_of(".@", langEnd + 1);
    territory = name.substr(langEnd + 1, end == std::string::npos ? std::string::npos : end - langEnd - 1);
  }
  const size_t at = name.find('@');
  const std::string modifier = at == std::string::npos ? std::string() : name.substr(at + 1);

  if (lang == "ja") return 932;
  if (lang == "zh") return territory == "tw" || territory == "hk" || territory == "mo" ? 950 : 936;
  if (lang == "ko") return 949;
  if (lang == "th") return 874;
  if (lang == "vi") return 1258;
  if (lang == "el") return 1253;
  if (lang == "he" || lang == "iw" || lang == "yi") return 1255;
  if (lang == "tr" || lang == "az") return 1254;
  if (lang == "uz") return modifier == "cyrillic" ? 1251 : 1254;
  if (lang == "sr") return modifier == "latin" ? 1250 : 1251;
  static const char* const kCyrillic[] = {"ru", "uk", "be", "bg", "mk", "kk", "ky",
                                          "tt", "mn", "ba", "tg", "cv", "sah"};
  for (const char* l : kCyrillic)
    if (lang == l) return 1251;
  static const char* const kArabic[] = {"ar", "fa", "ur", "ps", "ug", "sd", "ckb"};
  for (const char* l : kArabic)
    if (lang == l) return 1256;
  static const char* const kBaltic[] = {"lt", "lv", "et", "ltg", "sgs"};
  for (const char* l : kBaltic)
    if (lang == l) return 1257;
  static const char* const kCentralEurope[] = {"cs", "pl", "hu",  "sk",  "sl",  "hr", "ro",
                                               "sq", "bs", "hsb", "dsb", "szl", "tk"};
  for (const char* l : kCentralEurope)
    if (lang == l) return 1250;
  return 1252;
}

UINT AnsiCodePageOfEnvironment() {
  for (const char* var : {"LC_ALL", "LC_CTYPE", "LANG"}) {
    const char* value = std::getenv(var);
    if (value && *value) return AnsiCodePageOfLocale(value);
  }
  return 1252;
}

void UseEnvironmentAnsiCodePage() { SetAnsiCodePage(AnsiCodePageOfEnvironment()); }

bool IsTextCodePage(UINT cp) {
  if (cp == 1200 || cp == 1201) return false;
  return CodePageName(cp) != nullptr;
}

UINT EightBitCodePage(UINT cp) {
  switch (cp) {
    case 20932:
    case 50220:
    case 50221:
    case 50222:
    case 51932: return 932;
    case 50225:
    case 51949: return 949;
    case 51936:
    case 52936:
    case 54936: return 936;
    case 20866:
    case 21866:
    case 28595: return 1251;
    case 28591:
    case 28605: return 1252;
    case 28592: return 1250;
    case 28597: return 1253;
    case 28593:
    case 28599: return 1254;
    case 28598: return 1255;
    case 28596: return 1256;
    case 28594:
    case 28603: return 1257;
    case 20127:
    case 65000: return 0;
    default: return IsTextCodePage(cp) ? cp : 0;
  }
}

UINT AnsiCodePageOfLocaleId(UINT lcid) {
  const UINT lang = lcid & 0x3FF;
  const UINT sub = (lcid >> 10) & 0x3F;
  switch (lang) {
    case 0x00: return 0;  // neutral, or the system's default: says nothing
    case 0x11: return 932;
    case 0x04: return lcid == 0x0404 || lcid == 0x0C04 || lcid == 0x1404 || lcid == 0x7C04 ? 950 : 936;
    case 0x12: return 949;
    case 0x1E: return 874;
    case 0x2A: return 1258;
    case 0x08: return 1253;
    case 0x0D:
    case 0x3D: return 1255;
    case 0x1F: return 1254;
    case 0x2C:
    case 0x43: return sub == 2 ? 1251 : 1254;  // Azeri, Uzbek: Cyrillic or Latin
    case 0x1A:
      // Croatian, Serbian and Bosnian share the language: their Cyrillic forms use 1251.
      return lcid == 0x0C1A || lcid == 0x1C1A || lcid == 0x201A || lcid == 0x281A || lcid == 0x301A ? 1251 : 1250;
    case 0x19:
    case 0x22:
    case 0x23:
    case 0x02:
    case 0x2F:
    case 0x3F:
    case 0x40:
    case 0x44:
    case 0x50:
    case 0x6D:
    case 0x28:
    case 0x85: return 1251;
    case 0x01:
    case 0x29:
    case 0x20:
    case 0x63:
    case 0x80:
    case 0x92: return 1256;
    case 0x27:
    case 0x26:
    case 0x25: return 1257;
    case 0x05:
    case 0x15:
    case 0x0E:
    case 0x1B:
    case 0x24:
    case 0x18:
    case 0x1C:
    case 0x2E:
    case 0x42: return 1250;
    default: return lang < 0x100 ? 1252 : 0;
  }
}

static const char* ResolveName(UINT cp) {
  if (cp == CP_ACP) cp = GetAnsiCodePage();
  const char* name = CodePageName(cp);
  if (!name) name = CodePageName(GetAnsiCodePage());
  return name ? name : "CP1252";
}

bool DecodesWhole(UINT cp, const char* data, size_t size) {
  size_t i = 0;
  while (i < size && static_cast<unsigned char>(data[i]) < 0x80) ++i;
  if (i == size) return true;
  // A long text is judged by its start, cut after a byte below 0x40, which no page's
  // multi-byte characters end or continue with.
  constexpr size_t kJudged = 4096;
  if (size > kJudged) {
    size_t cut = kJudged;
    while (cut > i && static_cast<unsigned char>(data[cut - 1]) >= 0x40) --cut;
    if (cut > i) size = cut;
  }
  bool whole = true;
  CodePageToUtf16(cp, data, size, &whole);
  return whole;
}

std::u16string CodePageToUtf16(UINT cp, const char* data, size_t size) {
  return CodePageToUtf16(cp, data, size, nullptr);
}

std::u16string CodePageToUtf16(UINT cp, const char* data, size_t size, bool* whole) {
  std::u16string out;
  if (!data || size == 0) return out;
  // Our own UTF-8 decoder, except where a bad sequence is to be told (iconv's check).
  if (cp == CP_UTF8 && !whole) return Utf8ToUtf16(std::string(data, size));
  iconv_t cd = iconv_open("UTF-16LE", ResolveName(cp));
  if (cd == reinterpret_cast<iconv_t>(-1)) {
    for (size_t i = 0; i < size; ++i) {
      unsigned char c = static_cast<unsigned char>(data[i]);
      out.push_back(c < 0x80 ? c : 0xFFFD);
      if (c >= 0x80 && whole) *whole = false;
    }
    return out;
  }
  // iconv takes the input through a pointer to non-const but only reads it. The output
  // goes through a buffer of its own size, refilled (E2BIG) as often as it takes: a
  // buffer as large as the text, made and zeroed anew for each text, cost more than the
  // conversion.
  char* inp = const_cast<char*>(data);
  size_t inleft = size;
  out.reserve(size);
  constexpr size_t kRoom = size_t{64} << 10;
  std::string buf(std::min(size * 4 + 16, kRoom), '\0');
  while (inleft > 0) {
    char* outp = &buf[0];
    size_t outleft = buf.size();
    size_t r = iconv(cd, &inp, &inleft, &outp, &outleft);
    size_t produced = buf.size() - outleft;
    out += Utf16LeBytesToString(reinterpret_cast<const unsigned char*>(buf.data()), produced);
    if (r == static_cast<size_t>(-1)) {
      if (errno == E2BIG) continue;
      // Invalid or truncated sequence: show a replacement and skip one byte.
      out.push_back(0xFFFD);
      if (whole) *whole = false;
      ++inp;
      --inleft;
      iconv(cd, nullptr, nullptr, nullptr, nullptr);
    }
  }
  // Pages with combining marks (1255, 1258) hold back the last character until told the
  // input has ended.
  {
    char* outp = &buf[0];
    size_t outleft = buf.size();
    iconv(cd, nullptr, nullptr, &outp, &outleft);
    out += Utf16LeBytesToString(reinterpret_cast<const unsigned char*>(buf.data()), buf.size() - outleft);
  }
  iconv_close(cd);
  return out;
}

std::string Utf16ToCodePage(UINT cp, const std::u16string& s) {
  std::string out;
  if (s.empty()) return out;
  if (cp == CP_UTF8) return Utf16ToUtf8(s);
  iconv_t cd = iconv_open(ResolveName(cp), "UTF-16LE");
  if (cd == reinterpret_cast<iconv_t>(-1)) {
    for (char16_t c : s) out.push_back(c < 0x80 ? static_cast<char>(c) : '?');
    return out;
  }
  std::string in;
  in.reserve(s.size() * 2);
  for (char16_t c : s) {
    in.push_back(static_cast<char>(c & 0xFF));
    in.push_back(static_cast<char>(c >> 8));
  }
  char* inp = &in[0];
  size_t inleft = in.size();
  std::string buf(s.size() * 4 + 16, '\0');
  while (inleft > 0) {
    char* outp = &buf[0];
    size_t outleft = buf.size();
    size_t r = iconv(cd, &inp, &inleft, &outp, &outleft);
    out.append(buf.data(), buf.size() - outleft);
    if (r == static_cast<size_t>(-1)) {
      if (errno == E2BIG) continue;
      // Unmappable character (or broken surrogate): '?' and skip one UTF-16 unit.
      out.push_back('?');
      size_t skip = inleft >= 2 ? 2 : inleft;
      inp += skip;
      inleft -= skip;
      iconv(cd, nullptr, nullptr, nullptr, nullptr);
    }
  }
  // Stateful pages (ISO-2022-JP) end with the sequence back to their initial state.
  {
    char* outp = &buf[0];
    size_t outleft = buf.size();
    iconv(cd, nullptr, nullptr, &outp, &outleft);
    out.append(buf.data(), buf.size() - outleft);
  }
  iconv_close(cd);
  return out;
}

}  // namespace plat
