// MIME character classes, the content coders (quoted-printable, base64), encoded words
// (RFC 2047), the header-field coders and the registries that hand them out.
//
// Every coder works on one input block it does not own and writes into a caller's buffer
// of a given room, never past it. Sizes are 64-bit: a message's parts are stored into one
// buffer, and a sum of 32-bit sizes could wrap.
#pragma once
#include <cstdint>
#include <list>
#include <string>
#include <string_view>
#include <utility>

class CMimeBody;

namespace mime {

// Class bits of the ASCII bytes; bytes 0x80 and above belong to no class.
enum : unsigned char {
  kCharControl = 0x01,
  kCharSpace = 0x02,
  kCharAlnum = 0x04,
  kCharPunct = 0x10,
  kCharSpecial = 0x20,
  kCharHexUpper = 0x40,
};
extern const unsigned char MimeCharClassTable[128];

inline bool IsNonAscii(unsigned char c) { return c >= 0x80; }
inline bool HasClass(unsigned char c, unsigned char bits) { return c < 0x80 && (MimeCharClassTable[c] & bits) != 0; }
inline bool IsSpaceChar(unsigned char c) { return HasClass(c, kCharSpace); }
inline bool IsSpecialChar(unsigned char c) { return HasClass(c, kCharSpecial); }
inline bool IsTokenChar(unsigned char c) { return IsNonAscii(c) || (c > ' ' && !IsSpecialChar(c)); }
inline bool IsQpSafeChar(unsigned char c) { return HasClass(c, kCharAlnum); }
inline bool IsHexDigitChar(unsigned char c) { return HasClass(c, kCharHexUpper); }
inline bool IsDelimiterChar(unsigned char c) { return HasClass(c, kCharSpace | kCharSpecial); }
// 0-63 for the base64 alphabet, 64 for any other byte.
int DecodeBase64Char(unsigned char c);
// Base64 of size bytes as one line, without line breaks.
std::string Base64Line(const void* data, int64_t size);
// The quoted-printable form of the UTF-8 bytes of n UTF-16 units, made in one pass without
// the UTF-8 text, into *out (its old text replaced, its buffer reused): the same bytes as
// CMimeCodeQP writes, with room enough, for plat::Utf16ToUtf8 of them (CR LF is a line
// break, a lone surrogate is U+FFFD).
void EncodeUtf16AsQp(const char16_t* text, size_t n, std::string* out);
// The same written at the start of *room, which is made larger when it is too small and
// is never made smaller (so that a buffer kept for the next text is not filled again):
// the bytes written.
size_t EncodeUtf16AsQpInto(const char16_t* text, size_t n, std::string* room);
// The same one unit at a time, as every processor runs it: for comparing.
void EncodeUtf16AsQpPortable(const char16_t* text, size_t n, std::string* out);
// The coder's base64 of n bytes, whole, into out (room for its GetEncodeLength), in the
// portable form that it takes where the processor cannot shuffle bytes: for comparing
// the two.
int64_t EncodeBase64Portable(const unsigned char* in, int64_t n, bool lineBreaks, unsigned char* out);

// First occurrence of c before a NUL, CR or LF; null when none.
const char* FindCharInLine(const char* text, char c);
// First occurrence of the NUL-terminated pattern lying wholly inside [begin, end); null when none.
const char* FindString(const char* begin, const char* pattern, const char* end);
// First occurrence of c inside [begin, end) that comes before a NUL; null when none.
const char* FindChar(const char* begin, char c, const char* end);

// ASCII case-insensitive compares; the C library's depend on the locale.
bool EqualNoCase(const std::string& a, const std::string& b);
// Does text start with prefix, ignoring ASCII case?
bool StartsNoCase(const char* text, size_t textLength, std::string_view prefix);

// Where generated boundaries take their seed (the header's address is passed in); tests
// install a fixed one to get the same boundaries on every run. Null restores the clock.
using BoundarySeedSource = unsigned (*)(const void* header);
void SetBoundarySeedSource(BoundarySeedSource source);
unsigned BoundarySeed(const void* header);
// The 15-bit generator the boundaries draw from (seeded per boundary).
void SeedBoundaryRandom(unsigned seed);
int NextBoundaryRandom();

}  // namespace mime

class CMimeCodeBase {
 public:
  virtual ~CMimeCodeBase() = default;

  void SetInput(const char* input, int64_t size, bool encode) {
    m_pbInput = reinterpret_cast<const unsigned char*>(input);
    m_nInputSize = input && size > 0 ? size : 0;
    m_bIsEncoding = encode;
  }
  // A room that is enough for the whole output in the chosen direction.
  int64_t GetOutputLength() { return m_bIsEncoding ? GetEncodeLength() : GetDecodeLength(); }
  // Encodes or decodes into the buffer; the bytes written.
  int64_t GetOutput(char* output, int64_t room) {
    if (!output || room <= 0) return 0;
    unsigned char* out = reinterpret_cast<unsigned char*>(output);
    return m_bIsEncoding ? Encode(out, room) : Decode(out, room);
  }

  virtual int64_t GetEncodeLength() { return m_nInputSize; }
  virtual int64_t GetDecodeLength() { return m_nInputSize; }

 protected:
  virtual int64_t Encode(unsigned char* output, int64_t room);
  virtual int64_t Decode(unsigned char* output, int64_t room);

  const unsigned char* m_pbInput = nullptr;
  int64_t m_nInputSize = 0;
  bool m_bIsEncoding = true;
};

class CMimeCodeQP : public CMimeCodeBase {
 public:
  static CMimeCodeBase* Create() { return new CMimeCodeQP; }
  int64_t GetEncodeLength() override;
  bool m_bQuoteLineBreak = false;

 protected:
  int64_t Encode(unsigned char* output, int64_t room) override;
  int64_t Decode(unsigned char* output, int64_t room) override;
};

class CMimeCodeBase64 : public CMimeCodeBase {
 public:
  static CMimeCodeBase* Create() { return new CMimeCodeBase64; }
  void SetAddLineBreak(bool add) { m_bAddLineBreak = add; }
  int64_t GetEncodeLength() override;
  int64_t GetDecodeLength() override;
  bool m_bAddLineBreak = true;

 protected:
  int64_t Encode(unsigned char* output, int64_t room) override;
  int64_t Decode(unsigned char* output, int64_t room) override;
};

class CMimeEncodedWord : public CMimeCodeBase {
 public:
  void SetEncoding(int encoding, const std::string& charset) {
    m_nEncoding = encoding;
    m_strCharset = charset;
  }
  const std::string& GetCharset() const { return m_strCharset; }
  int64_t GetEncodeLength() override;

 protected:
  int64_t Encode(unsigned char* output, int64_t room) override;
  int64_t Decode(unsigned char* output, int64_t room) override;

 private:
  // The words that fit into room bytes.
  std::string EncodeWords(int64_t room);
  std::string EncodeB(int64_t room);
  std::string EncodeQ(int64_t room);

  int m_nEncoding = 0;
  std::string m_strCharset;
};

// The coder of one header field's value; also the default for unregistered names.
class CFieldCodeBase : public CMimeCodeBase {
 public:
  static CFieldCodeBase* Create() { return new CFieldCodeBase; }
  void SetCharset(const std::string& charset) { m_strCharset = charset; }
  const std::string& GetCharset() const { return m_strCharset; }
  int64_t GetEncodeLength() override;

  virtual bool IsFoldingChar(unsigned char) const { return false; }
  virtual int GetWordEndChar() const { return 0; }

 protected:
  int64_t Encode(unsigned char* output, int64_t room) override;
  int64_t Decode(unsigned char* output, int64_t room) override;

  // The end of the word that starts at begin (Algorithms of the field coders): the
  // quoting state carries from word to word; non-ASCII bytes are counted in *nonAscii.
  const unsigned char* FindWordEnd(const unsigned char* begin, const unsigned char* end, int* nonAscii);
  // 'B' or 'Q' for a word of n bytes with k of them non-ASCII.
  static int SelectEncoding(int64_t n, int64_t k);
  // Every CR LF and the white space after it become one blank.
  static std::string UnfoldLines(const std::string& text);

 private:
  // The encoded form of the value, before folding.
  std::string EncodeWords(const std::string& charset);
  std::string m_strCharset;
  int m_nWordState = 0;
};

class CFieldCodeText : public CFieldCodeBase {
 public:
  static CFieldCodeBase* Create() { return new CFieldCodeText; }
  int GetWordEndChar() const override { return 255; }
};

class CFieldCodeAddress : public CFieldCodeBase {
 public:
  static CFieldCodeBase* Create() { return new CFieldCodeAddress; }
  bool IsFoldingChar(unsigned char c) const override { return c == ',' || c == ':'; }
};

class CFieldCodeParameter : public CFieldCodeBase {
 public:
  static CFieldCodeBase* Create() { return new CFieldCodeParameter; }
  bool IsFoldingChar(unsigned char c) const override { return c == ';'; }
};

// The library's static state: the default charset, the folding switch and three
// registries. Filled once before main and read-only afterwards.
class CMimeRegistry {
 public:
  using CoderFactory = CMimeCodeBase* (*)();
  using FieldCoderFactory = CFieldCodeBase* (*)();
  using BodyFactory = CMimeBody* (*)();

  static void RegisterCoder(const std::string& name, CoderFactory factory);
  static void RegisterFieldCoder(const std::string& name, FieldCoderFactory factory);
  static void RegisterBody(const std::string& mediaType, BodyFactory factory);
  // New objects that the caller deletes.
  static CMimeCodeBase* CreateCoder(const char* encoding);
  static CFieldCodeBase* CreateFieldCoder(const char* fieldName);
  static CMimeBody* CreateBody(const char* mediaType);

  static bool AutoFolding() { return m_bAutoFolding; }
  // Whether a field with this charset is stored as its value stands: no charset to encode
  // into, no folding, and only the built-in field coders registered.
  static bool FieldValueVerbatim(const std::string& fieldCharset) {
    return fieldCharset.empty() && m_strCharset.empty() && !m_bAutoFolding && m_bBuiltInFieldCoders;
  }
  static const std::string& GetCharset() { return m_strCharset; }
  static void RegisterBuiltIns();

  static std::string m_strCharset;
  static bool m_bAutoFolding;
  static std::list<std::pair<std::string, CoderFactory>> m_listCoders;
  static std::list<std::pair<std::string, FieldCoderFactory>> m_listFieldCoders;
  static bool m_bBuiltInFieldCoders;  // every registered field coder is one of the built-ins
  static std::list<std::pair<std::string, BodyFactory>> m_listBodyTypes;
};
