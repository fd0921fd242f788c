#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "reader/byte_view.h"
#include "reader/pst_class.h"

namespace {
std::vector<BYTE> Hex(const std::string& hex) {
  std::vector<BYTE> out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2)
    out.push_back(static_cast<BYTE>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  return out;
}

std::vector<BYTE> Stream(uint32_t compSize, uint32_t rawSize, uint32_t compType, const std::vector<BYTE>& contents) {
  std::vector<BYTE> s(16 + contents.size());
  le::Put32(&s[0], compSize);
  le::Put32(&s[4], rawSize);
  le::Put32(&s[8], compType);
  std::copy(contents.begin(), contents.end(), s.begin() + 16);
  return s;
}

// Decodes from a heap copy of exactly the stream's size, so that a read past the value
// shows under the sanitizers.
std::string Decode(const std::vector<BYTE>& stream, bool* null = nullptr) {
  std::unique_ptr<BYTE[]> copy(new BYTE[stream.size() ? stream.size() : 1]);
  std::copy(stream.begin(), stream.end(), copy.get());
  BYTE* text = PstClass::DecompressRtf(copy.get(), stream.size());
  if (null) *null = text == nullptr;
  if (!text) return std::string();
  std::string s(reinterpret_cast<char*>(text));
  std::free(text);
  return s;
}

constexpr uint32_t kLzfu = 0x75465A4C;
constexpr uint32_t kMela = 0x414C454D;
}  // namespace

TEST(CompressedRtf, PublishedExamplesDecodeToTheirText) {
  struct Case {
    const char* hex;
    const char* text;
  } cases[] = {
      {"2d0000002b0000004c5a4675f1c5c7a703000a007263706731323542320af32068656c0900206277"
       "05b06c647d0a800fa0",
       "{\\rtf1\\ansi\\ansicpg1252\\pard hello world}\r\n"},
      // A reference that overlaps the write position repeats what it just wrote.
      {"1a0000001c0000004c5a4675e2d44b51410004205758595a0d6e7d010eb0", "{\\rtf1 WXYZWXYZWXYZWXYZWXYZ}"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(Decode(Hex(c.hex)), c.text);
  }
}

TEST(CompressedRtf, DamagedHeadersNeverReadPastTheValue) {
  std::vector<BYTE> ex = Hex("2d0000002b0000004c5a4675f1c5c7a703000a007263706731323542320af32068656c0900206277");
  // COMPSIZE claims more than the value holds: decoding stops at the value's end.
  EXPECT_EQ(Decode(ex), "{\\rtf1\\ansi\\ansicpg1252\\pard hello w");
  bool null = false;
  Decode(std::vector<BYTE>(ex.begin(), ex.begin() + 11), &null);
  EXPECT_TRUE(null);  // not even a header
  // COMPSIZE below 12 decodes nothing.
  EXPECT_EQ(Decode(Stream(5, 10, kLzfu, {0x00, 'a', 'b'})), "");
  // RAWSIZE bounds the output.
  EXPECT_EQ(Decode(Stream(12 + 4, 2, kLzfu, {0x00, 'a', 'b', 'c'})), "ab");
  EXPECT_EQ(Decode(Stream(12 + 4, 0, kLzfu, {0x00, 'a', 'b', 'c'})), "");
}

TEST(CompressedRtf, RawSizeLimit) {
  bool null = true;
  Decode(Stream(12, 0x1E00000, kLzfu, {}), &null);
  EXPECT_FALSE(null);
  Decode(Stream(12, 0x1E00001, kLzfu, {}), &null);
  EXPECT_TRUE(null);
}

TEST(CompressedRtf, ReferencesAndTheUncompressedForm) {
  // Control 0x01: one reference to offset 0 with length nibble 0xF (17 bytes) from the
  // initial dictionary, then literals.
  EXPECT_EQ(Decode(Stream(12 + 4, 100, kLzfu, {0x01, 0x00, 0x0F, 'X'})), "{\\rtf1\\ansi\\mac\\dX");
  // Length nibble 0: two bytes.
  EXPECT_EQ(Decode(Stream(12 + 3, 100, kLzfu, {0x01, 0x00, 0x00})), "{\\");
  // The uncompressed form is copied as it stands.
  EXPECT_EQ(Decode(Stream(12 + 5, 5, kMela, {'{', 'r', 't', 'f', '}'})), "{rtf}");
  // An unknown compression type yields no text rather than garbage.
  EXPECT_EQ(Decode(Stream(12 + 4, 10, 0x12345678, {0x00, 'a', 'b', 'c'})), "");
}
