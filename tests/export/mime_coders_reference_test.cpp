// The transfer coders against straightforward byte-at-a-time encoders kept here as the
// reference: the coders take shortcuts for speed, and every output byte must stay as the
// plain loops give it (saved files are compared byte for byte between builds).
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "export/mime/mime_code.h"
#include "export/mime/mime_header.h"
#include "platform/utf.h"

namespace {

const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
const char kHex[] = "0123456789ABCDEF";

std::string ReferenceBase64(const std::string& input, bool lineBreaks, int64_t room) {
  const unsigned char* in = reinterpret_cast<const unsigned char*>(input.data());
  const int64_t n = static_cast<int64_t>(input.size());
  std::string out;
  auto pos = [&]() { return static_cast<int64_t>(out.size()); };
  auto put = [&](char c) {
    if (pos() < room) out += c;
  };
  int lineCount = 0;
  int64_t i = 0;
  for (; i + 3 <= n && pos() + 4 <= room; i += 3) {
    const unsigned v = (in[i] << 16) | (in[i + 1] << 8) | in[i + 2];
    for (int shift : {18, 12, 6, 0}) put(kAlphabet[(v >> shift) & 63]);
    lineCount += 4;
    if (lineBreaks && lineCount >= 76) {
      if (room - pos() >= 2) {
        put('\r');
        put('\n');
      }
      lineCount = 0;
    }
  }
  const int64_t left = n - i;
  if (left > 0 && left < 3 && pos() + 2 <= room) {
    const unsigned v = (in[i] << 16) | (left == 2 ? in[i + 1] << 8 : 0);
    put(kAlphabet[(v >> 18) & 63]);
    put(kAlphabet[(v >> 12) & 63]);
    lineCount += 2;
    if (left == 2 && pos() < room) {
      put(kAlphabet[(v >> 6) & 63]);
      ++lineCount;
    }
    const int pad = left == 2 ? 1 : 2;
    if (room - pos() >= pad) {
      for (int k = 0; k < pad; ++k) put('=');
      lineCount += pad;
    }
  }
  if (lineBreaks && lineCount > 0 && room - pos() >= 2) {
    put('\r');
    put('\n');
  }
  return out;
}

std::string ReferenceQp(const std::string& input, bool quoteLineBreak, int64_t room) {
  const unsigned char* in = reinterpret_cast<const unsigned char*>(input.data());
  const int64_t n = static_cast<int64_t>(input.size());
  std::vector<unsigned char> out(static_cast<size_t>(room > 0 ? room : 0));
  int64_t pos = 0, lineLength = 0, breakAfter = -1;
  for (int64_t i = 0; i < n && pos < room; ++i) {
    const unsigned char c = in[i];
    bool encode = false, blank = false;
    if (c == ' ' || c == '\t') {
      encode = i == n - 1 || in[i + 1] == '\r';
      blank = lineLength > 0;
    } else if (((c == '\r' && i + 1 < n && in[i + 1] == '\n') || (c == '\n' && i > 0 && in[i - 1] == '\r')) &&
               !quoteLineBreak) {
      lineLength = -1;
      breakAfter = -1;
    } else if (c == '.' && i >= 2 && in[i - 2] == '\r' && in[i - 1] == '\n' && i + 2 < n && in[i + 1] == '\r' &&
               in[i + 2] == '\n') {
      encode = true;
    } else if (c == '=' || c < 0x21 || c > 0x7E) {
      encode = true;
    }
    const int width = encode ? 3 : 1;
    if (lineLength + width >= 76 && room - pos >= 3) {
      if (breakAfter >= 0 && breakAfter < pos) {
        const int64_t moved = pos - breakAfter;
        std::memmove(&out[breakAfter + 3], &out[breakAfter], static_cast<size_t>(moved));
        std::memcpy(&out[breakAfter], "=\r\n", 3);
        lineLength = moved;
      } else {
        std::memcpy(&out[pos], "=\r\n", 3);
        lineLength = 0;
      }
      pos += 3;
      breakAfter = -1;
    }
    if (encode) {
      if (room - pos < 3) continue;
      out[pos++] = '=';
      out[pos++] = kHex[c >> 4];
      out[pos++] = kHex[c & 0xF];
      lineLength += 3;
    } else {
      if (pos >= room) break;
      out[pos++] = c;
      lineLength += 1;
    }
    if (blank) breakAfter = pos;
  }
  return std::string(out.begin(), out.begin() + pos);
}

// The room quoted-printable asks for: two bytes more for each byte but the ASCII letters
// and digits, and room for the soft breaks.
int64_t ReferenceQpLength(const std::string& input) {
  int64_t n = static_cast<int64_t>(input.size());
  for (unsigned char c : input)
    if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'))) n += 2;
  return n + (n / 73 + 1) * 6;
}

std::string Encode(CMimeCodeBase& coder, const std::string& in, int64_t room) {
  coder.SetInput(in.data(), static_cast<int64_t>(in.size()), true);
  std::string out(static_cast<size_t>(room) + 8, '\x7F');
  const int64_t n = coder.GetOutput(&out[0], room);
  EXPECT_EQ(out.substr(static_cast<size_t>(room)), std::string(8, '\x7F')) << "wrote past its room";
  out.resize(static_cast<size_t>(std::max<int64_t>(n, 0)));
  return out;
}

// Texts that meet the line rules: lengths around the 57-byte base64 line and the 76-byte
// QP line, blanks before line ends and at the end, lone CR and LF, dot lines, '=' and
// every byte value.
std::vector<std::pair<std::string, std::string>> Inputs() {
  std::vector<std::pair<std::string, std::string>> v;
  for (size_t n : {0u, 1u, 2u, 3u, 4u, 5u, 6u, 56u, 57u, 58u, 59u, 60u, 113u, 114u, 115u, 116u, 171u, 1000u})
    v.emplace_back("bytes " + std::to_string(n), [n] {
      std::string s;
      for (size_t i = 0; i < n; ++i) s += static_cast<char>((i * 131 + 7) & 0xFF);
      return s;
    }());
  std::string all;
  for (int c = 0; c < 256; ++c) all += static_cast<char>(c);
  v.emplace_back("every byte", all);
  for (size_t n : {74u, 75u, 76u, 77u, 150u, 151u, 152u})
    v.emplace_back("letters " + std::to_string(n), std::string(n, 'a'));
  v.emplace_back("words",
                 "The quick brown fox jumps over the lazy dog, again and again and again and again, "
                 "until the line is long enough to break twice over, at a blank each time.");
  v.emplace_back("long word after blank", "a " + std::string(120, 'b') + " c");
  v.emplace_back("blank at 75", std::string(74, 'x') + " " + std::string(10, 'y'));
  v.emplace_back("blank at 76", std::string(75, 'x') + " " + std::string(10, 'y'));
  v.emplace_back("trailing spaces", "line one   \r\nline two\t\r\nend  ");
  v.emplace_back("trailing blank", "end ");
  v.emplace_back("trailing tab", "end\t");
  v.emplace_back("CRLF lines", "one\r\ntwo\r\n\r\nthree\r\n");
  v.emplace_back("lone CR and LF", "a\rb\nc\n\rd\r");
  v.emplace_back("dot lines", ".\r\n.\r\nx\r\n.\r\n.x\r\n.");
  v.emplace_back("equals and eight-bit", "a=b \xC3\xA9t\xC3\xA9 = \xFF\x80\x7F");
  v.emplace_back("encoded near line end", std::string(73, 'q') + "==" + std::string(80, 'r') + "\xE9");
  std::string spaces;
  for (int i = 0; i < 200; ++i) spaces += (i % 7 == 0) ? " " : (i % 11 == 0 ? "\t" : "w");
  v.emplace_back("many blanks", spaces);
  std::mt19937 rng(28);
  for (int k = 0; k < 40; ++k) {
    std::string s;
    const size_t n = rng() % 400;
    const bool text = k % 2 == 0;
    for (size_t i = 0; i < n; ++i) {
      const unsigned r = rng();
      if (text) {
        static const char kText[] = "abcdefghij ABC.\t=\r\n,;:!xyz   ";
        s += kText[r % (sizeof kText - 1)];
      } else {
        s += static_cast<char>(r & 0xFF);
      }
    }
    v.emplace_back("random " + std::to_string(k), s);
  }
  return v;
}

// The rooms tried: the coder's own bound, and rooms short of it at several points.
std::vector<int64_t> Rooms(int64_t bound) {
  std::vector<int64_t> rooms = {bound, bound + 5};
  for (int64_t r : {bound - 1, bound - 2, bound - 3, bound / 2, int64_t{76}, int64_t{78}, int64_t{7}, int64_t{4},
                    int64_t{3}, int64_t{2}, int64_t{1}, int64_t{0}})
    if (r >= 0 && r < bound) rooms.push_back(r);
  return rooms;
}

}  // namespace

TEST(CoderReference, Base64AsTheByteLoopGivesIt) {
  for (const auto& input : Inputs()) {
    for (bool lineBreaks : {true, false}) {
      CMimeCodeBase64 coder;
      coder.SetAddLineBreak(lineBreaks);
      coder.SetInput(input.second.data(), static_cast<int64_t>(input.second.size()), true);
      const int64_t bound = coder.GetOutputLength();
      for (int64_t room : Rooms(bound)) {
        SCOPED_TRACE(input.first + (lineBreaks ? ", lines" : ", one line") + ", room " + std::to_string(room));
        EXPECT_EQ(Encode(coder, input.second, room), ReferenceBase64(input.second, lineBreaks, room));
      }
    }
  }
}

// The coder takes the processor's byte shuffles where it has them: the same characters
// as the portable form, at every length around the 24-byte runs and 57-byte lines, with
// each of the 64 values in each position of a run.
TEST(CoderReference, Base64ShufflesAsThePortableForm) {
  std::mt19937 rng(57);
  std::string bytes(57 * 5 + 40, '\0');
  for (char& c : bytes) c = static_cast<char>(rng() & 0xFF);
  // Every 6-bit value in every position: 0x00..0xFF spread by a step that is coprime to 3.
  for (size_t i = 0; i < 256 && i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7 & 0xFF);
  for (size_t n = 0; n <= bytes.size(); ++n) {
    for (bool lineBreaks : {true, false}) {
      SCOPED_TRACE(std::to_string(n) + (lineBreaks ? " bytes, lines" : " bytes, one line"));
      CMimeCodeBase64 coder;
      coder.SetAddLineBreak(lineBreaks);
      coder.SetInput(bytes.data(), static_cast<int64_t>(n), true);
      const int64_t bound = coder.GetOutputLength();
      std::string portable(static_cast<size_t>(bound), '\0');
      portable.resize(static_cast<size_t>(
          mime::EncodeBase64Portable(reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int64_t>(n),
                                     lineBreaks, reinterpret_cast<unsigned char*>(&portable[0]))));
      EXPECT_EQ(Encode(coder, bytes.substr(0, n), bound), portable);
      EXPECT_EQ(portable, ReferenceBase64(bytes.substr(0, n), lineBreaks, bound));
    }
  }
}

TEST(CoderReference, QuotedPrintableAsTheByteLoopGivesIt) {
  for (const auto& input : Inputs()) {
    for (bool quoteLineBreak : {false, true}) {
      CMimeCodeQP coder;
      coder.m_bQuoteLineBreak = quoteLineBreak;
      coder.SetInput(input.second.data(), static_cast<int64_t>(input.second.size()), true);
      const int64_t bound = coder.GetOutputLength();
      EXPECT_EQ(bound, ReferenceQpLength(input.second)) << input.first;
      for (int64_t room : Rooms(bound)) {
        SCOPED_TRACE(input.first + (quoteLineBreak ? ", breaks quoted" : "") + ", room " + std::to_string(room));
        EXPECT_EQ(Encode(coder, input.second, room), ReferenceQp(input.second, quoteLineBreak, room));
      }
    }
  }
}

namespace {
// Text as UTF-16 units, for the one-pass encoder's table.
std::vector<std::pair<std::string, std::u16string>> Utf16Inputs() {
  std::vector<std::pair<std::string, std::u16string>> v;
  // Every byte-level case of the QP table, as units (bytes 0x80 and up become Latin-1
  // letters, two UTF-8 bytes each).
  for (const auto& input : Inputs()) {
    std::u16string u;
    for (unsigned char c : input.second) u += static_cast<char16_t>(c);
    v.emplace_back(input.first, u);
  }
  v.emplace_back("surrogate pair", u"a \U0001F600 b\U0001F600");
  v.emplace_back("lone high surrogate at the end", u"text \xD83D");
  v.emplace_back("high surrogate before a letter", std::u16string(u"x\xD83Dy"));
  v.emplace_back("lone low surrogate", std::u16string(u"x\xDE00y \xDE00"));
  v.emplace_back("two highs then a low", std::u16string(u"\xD83D\xD83D\xDE00"));
  v.emplace_back("three-byte letters", u"\u20AC\u4E2D\u6587 \u20AC\r\n\u20AC");
  v.emplace_back("NUL and controls", std::u16string(u"a\0b\x01\x7F c", 8));
  // A letter whose UTF-8 bytes straddle the line's end, at every column near it.
  for (size_t n = 66; n <= 76; ++n) {
    v.emplace_back("euro after " + std::to_string(n), std::u16string(n, u'e') + u"\u20AC\u20AC tail");
    v.emplace_back("pair after " + std::to_string(n), std::u16string(n, u'p') + u"\U0001F600 tail");
    v.emplace_back("blank, then euro after " + std::to_string(n),
                   std::u16string(n - 10, u'w') + u" " + std::u16string(9, u'v') + u"\u00E9\u00E9\u00E9");
  }
  // A blank that starts a line is no place for a soft break.
  v.emplace_back("blank starting the text", u" " + std::u16string(100, u'b'));
  v.emplace_back("blank starting a line", u"x\r\n  " + std::u16string(100, u'b') + u" c");
  v.emplace_back("trailing spaces before CR LF and at the end", u"caf\u00E9   \r\nna\u00EFve\t\r\n  ");
  v.emplace_back("dot line after a letter", u"\u00E9\r\n.\r\n\u00E9.\r\n.\u00E9\r\n.");
  // Dots in long ASCII runs: plain unless alone on a line, wherever they fall in a run.
  v.emplace_back("dot line in a long text", u"first line\r\n.\r\nthe lines after it are long");
  v.emplace_back("dot starting a line of text", u"first line\r\n.and more text after the dot\r\n");
  v.emplace_back("dot after a lone LF", u"first line\n.\r\nthe lines after it are long");
  v.emplace_back("dots starting the text", u".\r\n.. two dots, then sentences. Each ends. In a dot.");
  for (size_t n = 0; n < 10; ++n)
    v.emplace_back("dot line after " + std::to_string(n),
                   std::u16string(n, u'd') + u"\r\n.\r\n" + std::u16string(12, u'e'));
  std::mt19937 rng(16);
  static const char16_t kUnits[] = u" \t\r\n.=abcXYZ019\u00E9\u00FC\u20AC\xD83D\xDE00\x7F";
  for (int k = 0; k < 60; ++k) {
    std::u16string u;
    const size_t n = rng() % 500;
    for (size_t i = 0; i < n; ++i) u += kUnits[rng() % (sizeof kUnits / sizeof kUnits[0] - 1)];
    v.emplace_back("random " + std::to_string(k), u);
  }
  // Long plain runs with a rare unit that stops them, at every place in the units that the
  // wide form looks at together.
  for (size_t n = 0; n < 20; ++n) {
    v.emplace_back("blank before CR after " + std::to_string(n),
                   std::u16string(n, u'a') + u" \r\n" + std::u16string(40, u'b'));
    v.emplace_back("equals after " + std::to_string(n), std::u16string(n, u'a') + u"=" + std::u16string(40, u'b'));
    v.emplace_back("letter beyond ASCII after " + std::to_string(n),
                   std::u16string(n, u'a') + u"\u0101" + std::u16string(40, u'b'));
  }
  // Two-byte letters at every column near the line's end, after words (a soft break at
  // the last blank moves them) and after one long word (none to move).
  for (size_t n = 60; n <= 76; ++n) {
    v.emplace_back("two-byte letters after words " + std::to_string(n),
                   std::u16string(n % 7, u'w') +
                       std::u16string(u" word word word word word word word word word ").substr(0, n - n % 7) +
                       u"\u00E9\u00FC\u0101 end");
    v.emplace_back("two-byte letters after a long word " + std::to_string(n),
                   std::u16string(n, u'l') + u"\u00E9\u07FF\u00E9\r\n");
  }
  // Mail text: short words, now and then one with letters beyond ASCII, lines of any length.
  static const char16_t* const kWords[] = {u"the",    u"budget", u"caf\u00E9",      u"na\u00EFve", u"Gr\u00FC\u00DFe",
                                           u"\u20AC", u"\u00E0", u"K\u00F8benhavn", u"review",     u"a"};
  for (int k = 0; k < 30; ++k) {
    std::u16string u;
    const size_t words = rng() % 400;
    for (size_t w = 0; w < words; ++w) {
      u += kWords[rng() % (sizeof kWords / sizeof kWords[0])];
      u += rng() % 12 ? u" " : rng() % 2 ? u"\r\n" : u" \r\n";
    }
    v.emplace_back("words " + std::to_string(k), u);
  }
  for (int k = 0; k < 40; ++k) {
    std::u16string u;
    const size_t n = rng() % 700;
    for (size_t i = 0; i < n; ++i)
      u += rng() % 24 ? static_cast<char16_t>(u'a' + rng() % 26)
                      : kUnits[rng() % (sizeof kUnits / sizeof kUnits[0] - 1)];
    v.emplace_back("mostly letters " + std::to_string(k), u);
  }
  return v;
}
}  // namespace

// The one-pass encoder, in both its forms, against the two passes it replaces: UTF-8
// first, then the coder.
TEST(CoderReference, QuotedPrintableOfUtf16AsUtf8ThenTheCoder) {
  std::string out = "old text";
  for (const auto& input : Utf16Inputs()) {
    SCOPED_TRACE(input.first);
    const std::string utf8 = plat::Utf16ToUtf8(input.second);
    CMimeCodeQP coder;
    coder.SetInput(utf8.data(), static_cast<int64_t>(utf8.size()), true);
    const std::string twoPasses = Encode(coder, utf8, coder.GetOutputLength());
    mime::EncodeUtf16AsQp(input.second.data(), input.second.size(), &out);
    EXPECT_EQ(out, twoPasses);
    mime::EncodeUtf16AsQpPortable(input.second.data(), input.second.size(), &out);
    EXPECT_EQ(out, twoPasses) << "portable";
  }
}

// Into a buffer kept from a longer text: the same bytes at its start, and the buffer never
// made smaller, so that the next text does not fill it again.
TEST(CoderReference, QuotedPrintableOfUtf16IntoAKeptBuffer) {
  std::string room;
  size_t largest = 0;
  for (const auto& input : Utf16Inputs()) {
    SCOPED_TRACE(input.first);
    std::string alone;
    mime::EncodeUtf16AsQp(input.second.data(), input.second.size(), &alone);
    const size_t before = room.size();
    const size_t n = mime::EncodeUtf16AsQpInto(input.second.data(), input.second.size(), &room);
    ASSERT_LE(n, room.size());
    EXPECT_EQ(room.substr(0, n), alone);
    EXPECT_GE(room.size(), before);
    largest = std::max(largest, room.size());
  }
  EXPECT_EQ(room.size(), largest);
  // A long text is given room as it goes, not all at once from the most a unit can write.
  const std::u16string plain(200000, u'p');
  std::string fresh;
  const size_t n = mime::EncodeUtf16AsQpInto(plain.data(), plain.size(), &fresh);
  EXPECT_EQ(n, plain.size() + plain.size() / 75 * 3);
  EXPECT_LT(fresh.size(), 2 * n);
}

namespace {
// A field as its registered coder stores it: name, ": ", the coded value, CR LF.
std::string FieldThroughItsCoder(const CMimeField& f, int64_t room) {
  std::unique_ptr<CFieldCodeBase> coder(CMimeRegistry::CreateFieldCoder(f.GetName().c_str()));
  coder->SetCharset(f.GetCharset());
  coder->SetInput(f.Value().data(), static_cast<int64_t>(f.Value().size()), true);
  if (room < static_cast<int64_t>(f.GetName().size()) + 4) return std::string();
  std::string out(static_cast<size_t>(room), '\0');
  const int64_t n = coder->GetOutput(&out[f.GetName().size() + 2], room - static_cast<int64_t>(f.GetName().size()) - 4);
  out.resize(f.GetName().size() + 2 + static_cast<size_t>(n));
  return f.GetName() + ": " + out.substr(f.GetName().size() + 2) + "\r\n";
}

std::string Stored(const CMimeField& f, int64_t room) {
  std::string out(static_cast<size_t>(room) + 8, '\x7F');
  const int64_t n = f.Store(&out[0], static_cast<uint64_t>(room));
  EXPECT_EQ(out.substr(static_cast<size_t>(room)), std::string(8, '\x7F')) << "wrote past its room";
  out.resize(static_cast<size_t>(n));
  return out;
}

// Upper-cases the value: a coder of the program's own, registered for one field.
class ShoutingCoder : public CFieldCodeBase {
 public:
  static CFieldCodeBase* Create() { return new ShoutingCoder; }
  int64_t GetEncodeLength() override { return m_nInputSize; }

 protected:
  int64_t Encode(unsigned char* out, int64_t room) override {
    const int64_t n = std::min(m_nInputSize, room);
    for (int64_t i = 0; i < n; ++i) out[i] = static_cast<unsigned char>(std::toupper(m_pbInput[i]));
    return n;
  }
};
}  // namespace

TEST(CoderReference, FieldsAsTheirCodersStoreThem) {
  const std::string values[] = {"", "plain", "Ren\xE9 <r@x.test>, " + std::string(150, 'a') + "; b=c",
                                "multipart/mixed; boundary=\"x\""};
  auto check = [&](const char* what) {
    for (const char* name : {"From", "Subject", "Content-Type", "X-Unknown", "x-shout"}) {
      for (const std::string& value : values) {
        for (const char* charset : {"", "iso-8859-1"}) {
          CMimeField f;
          f.SetName(name);
          f.SetValue(value);
          f.SetCharset(charset);
          const int64_t whole = static_cast<int64_t>(FieldThroughItsCoder(f, 1 << 16).size());
          SCOPED_TRACE(std::string(what) + ", " + name + ", charset '" + charset + "', value " + value.substr(0, 12));
          EXPECT_EQ(f.GetLength(), whole);
          for (int64_t room : {whole, whole - 1, static_cast<int64_t>(std::strlen(name)) + 5,
                               static_cast<int64_t>(std::strlen(name)) + 4, int64_t{3}}) {
            if (room < 0) continue;
            EXPECT_EQ(Stored(f, room), FieldThroughItsCoder(f, room)) << "room " << room;
          }
        }
      }
    }
  };
  check("built-in coders");
  CMimeRegistry::RegisterFieldCoder("X-Shout", ShoutingCoder::Create);
  check("a coder of its own");
  {
    CMimeField f;
    f.SetName("X-Shout");
    f.SetValue("quiet");
    EXPECT_EQ(Stored(f, 64), "X-Shout: QUIET\r\n");
  }
  CMimeRegistry::RegisterFieldCoder("X-Shout", nullptr);
  check("built-in coders again");
}
