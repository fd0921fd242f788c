// Header reads and format detection on small synthetic files that put the header and
// the page-type words exactly where each case needs them.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <vector>

#include "reader/byte_view.h"
#include "reader/pst_class.h"
#include "tests/support/pst_class_internals.h"

namespace {

class TempFile {
 public:
  explicit TempFile(const std::vector<uint8_t>& bytes) {
    char tmpl[] = "/tmp/hdr-test-XXXXXX";
    int fd = mkstemp(tmpl);
    m_path = tmpl;
    if (!bytes.empty()) {
      EXPECT_EQ(write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    }
    close(fd);
  }
  ~TempFile() { unlink(m_path.c_str()); }
  CString path() const { return CString(m_path); }

 private:
  std::string m_path;
};

struct Image {
  std::vector<uint8_t> bytes;
  explicit Image(size_t size = 0x5000) : bytes(size, 0) {}
  Image& Magic() {
    std::memcpy(bytes.data(), "!BDN", 4);
    return *this;
  }
  Image& Ver(uint16_t v) {
    le::Put16(&bytes[10], v);
    return *this;
  }
  Image& Word(size_t at, uint16_t w) {
    if (at + 2 > bytes.size()) bytes.resize(at + 2);
    le::Put16(&bytes[at], w);
    return *this;
  }
  Image& Byte(size_t at, uint8_t b) {
    bytes[at] = b;
    return *this;
  }
  // AMap, PMap and a B-tree page word in a row, starting at p.
  Image& Signatures(size_t p) { return Word(p, 0x8484).Word(p + 0x200, 0x8383).Word(p + 0x400, 0x8181); }
};

struct Detected {
  int check;
  int version;
  int64_t factor;
  BYTE encryption;
  BYTE fourK;
};

Detected Detect(const Image& img) {
  TempFile f(img.bytes);
  PstClass r;
  EXPECT_EQ(r.Open(f.path()), 1);
  Detected d{};
  d.check = r.CheckHeader();
  PstClass fresh;  // detection runs on a reader whose factor is 0
  fresh.Open(f.path());
  d.version = fresh.DetectFileVersion();
  d.factor = fresh.AdjustmentFactor();
  d.encryption = fresh.DetectEncryption(d.version);
  d.fourK = r.FourKPages();
  return d;
}

}  // namespace

TEST(Detection, FollowsTheSignatureRules) {
  struct Case {
    const char* name;
    Image img;
    int version;
    int64_t factor;
    BYTE encryption;
  } cases[] = {
      {"sound Unicode", Image().Magic().Ver(23).Word(0x45F0, 0x8484).Word(0x47F0, 0x8383).Byte(513, 1),
       PST_VERSION_UNICODE, 0, 1},
      {"Unicode 4K pages", Image().Magic().Ver(36).Word(0x45F0, 0x8484).Word(0x47F0, 0x8383).Byte(513, 0),
       PST_VERSION_UNICODE, 0, 3},
      {"sound ANSI wVer 14", Image().Magic().Ver(14).Word(0x45F4, 0x8484).Word(0x47F4, 0x8383).Byte(461, 2),
       PST_VERSION_ANSI, 0, 2},
      {"ANSI wVer 15 found by search", Image().Magic().Ver(15).Signatures(0x45F4).Byte(461, 1), PST_VERSION_ANSI, 0, 1},
      {"Unicode 4 bytes late reads as ANSI", Image().Magic().Ver(23).Signatures(0x45F4), PST_VERSION_ANSI, 0, 0},
      {"pages 512 bytes early", Image().Magic().Ver(23).Signatures(0x43F0).Byte(513, 1), PST_VERSION_UNICODE, -512, 1},
      {"pages 1000 bytes late", Image().Magic().Ver(23).Signatures(0x45F0 + 1000), PST_VERSION_UNKNOWN, 1000, 4},
      {"no signature words", Image().Magic().Ver(23), PST_VERSION_UNICODE, 0, 0},
      {"signature word at the very end", Image(0x4402).Magic().Ver(23).Word(0x4400, 0x8484), PST_VERSION_UNICODE, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Detected d = Detect(c.img);
    EXPECT_EQ(d.check, 1);
    EXPECT_EQ(d.version, c.version);
    EXPECT_EQ(d.factor, c.factor);
    EXPECT_EQ(d.encryption, c.encryption);
  }
}

TEST(Detection, ReportsFilesThatAreNoPstFiles) {
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
  } cases[] = {
      {"empty", {}},
      {"shorter than the magic", {'!', 'B'}},
      {"text", std::vector<uint8_t>(600, 'a')},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempFile f(c.bytes);
    PstClass r;
    ASSERT_EQ(r.Open(f.path()), 1);
    EXPECT_EQ(r.CheckHeader(), 0);
    EXPECT_EQ(r.DetectFileVersion(), PST_VERSION_UNKNOWN);
    EXPECT_EQ(r.DetectEncryption(PST_VERSION_UNKNOWN), 4);
    EXPECT_EQ(r.ReadHeader(1), 0);
  }
}

TEST(Detection, SearchesOnlyTheFirstFiveMegabytesOfLargeFiles) {
  Image inside(0x500000 + 0x1000);
  inside.Magic().Ver(23).Signatures(0x4FFBFE);  // last word ends at the 5 MB mark
  Detected d = Detect(inside);
  EXPECT_EQ(d.version, PST_VERSION_UNKNOWN);  // found, base above 0

  Image beyond(0x500000 + 0x1000);
  beyond.Magic().Ver(23).Signatures(0x4FFC00);
  d = Detect(beyond);
  EXPECT_EQ(d.version, PST_VERSION_UNICODE);
  EXPECT_EQ(d.factor, 0);
}

TEST(Header, ReadHeaderAppliesTheGivenEncodingAndPageLayout) {
  Image img = Image().Magic().Ver(23).Byte(513, 1);
  le::Put64(&img.bytes[224], 0x4800);
  le::Put64(&img.bytes[240], 0x4A00);
  TempFile f(img.bytes);
  {
    PstClass r;
    ASSERT_EQ(r.Open(f.path()), 1);
    PstClassInternals::FourKPages(r) = 7;
    ASSERT_EQ(r.ReadHeader(ENCRYPTION_HIGH), 1);
    EXPECT_EQ(r.Header().bCryptMethod(), ENCRYPTION_HIGH);  // the setting, not the file's byte
    EXPECT_EQ(r.FourKPages(), 0);
    EXPECT_EQ(r.Header().ibNbtRoot(), 0x4800u);
    EXPECT_EQ(r.Header().ibBbtRoot(), 0x4A00u);
    ASSERT_EQ(r.ReadHeader(ENCRYPTION_DEFLECT), 1);
    EXPECT_EQ(r.FourKPages(), 1);
  }
  {
    // wVer below 21 leaves the layout as it was.
    Image old = Image().Magic().Ver(15);
    TempFile f2(old.bytes);
    PstClass r;
    ASSERT_EQ(r.Open(f2.path()), 1);
    PstClassInternals::FourKPages(r) = 1;
    EXPECT_EQ(r.CheckHeader(), 1);
    EXPECT_EQ(r.FourKPages(), 1);
  }
}

TEST(Header, AnsiReaderKeepsItsOwnHeaderAndTheSharedEncodingByte) {
  Image img = Image().Magic().Ver(14).Byte(461, 1);
  le::Put32(&img.bytes[188], 0x4800);
  le::Put32(&img.bytes[196], 0x4C00);
  TempFile f(img.bytes);
  Pst32Class r;
  ASSERT_EQ(r.Open(f.path()), 1);
  ASSERT_EQ(r.ReadHeader(ENCRYPTION_NONE), 1);
  EXPECT_EQ(r.m_header32.ibNbtRoot(), 0x4800u);
  EXPECT_EQ(r.m_header32.ibBbtRoot(), 0x4C00u);
  EXPECT_EQ(r.Header().bCryptMethod(), ENCRYPTION_NONE);
  EXPECT_EQ(r.FourKPages(), 0);
}

TEST(Header, APositiveAdjustmentFactorMovesTheHeaderRead) {
  Image img(0x6000);
  std::memcpy(&img.bytes[1000], "!BDN", 4);
  le::Put16(&img.bytes[1010], 23);
  TempFile f(img.bytes);
  PstClass r;
  ASSERT_EQ(r.Open(f.path()), 1);
  EXPECT_EQ(r.ReadHeader(1), 0);
  r.SetAdjustmentFactor(1000);
  EXPECT_EQ(r.ReadHeader(1), 1);
  r.SetAdjustmentFactor(-512);  // a negative factor reads the header at 0
  EXPECT_EQ(r.ReadHeader(1), 0);
}

TEST(ReaderObject, StartsEmptyAndAdjustsOffsets) {
  PstClass r;
  EXPECT_EQ(r.NextNodeIndex(), 1u);
  EXPECT_EQ(r.NextBlockNumber(), 1u);
  EXPECT_TRUE(r.Nodes().empty());
  EXPECT_TRUE(r.Index().empty());
  ASSERT_NE(r.NamedProps(), nullptr);
  EXPECT_EQ(*r.NamedProps(), nullptr);
  ASSERT_EQ(r.Categories().size(), 11u);
  EXPECT_EQ(r.Categories()[10], CString("CATEGORIES:PHONE-CALL"));
  EXPECT_EQ(PstClassInternals::NodeScratch(r).FirstChild(), -1);
  r.SetAdjustmentFactor(-512);
  EXPECT_EQ(r.AdjustOffset(0x4400), 0x4200u);
  r.SetAdjustmentFactor(1000);
  EXPECT_EQ(r.AdjustOffset(0x4400), 0x47E8u);
  // Close on a reader whose open failed does nothing and succeeds.
  EXPECT_EQ(r.Open(CString("/nonexistent/file.pst")), 0);
  EXPECT_EQ(r.Close(), 1);
  std::unique_ptr<PstClass> ansi = MakePstReader(true);  // deleted through the base pointer
}

TEST(ReaderObject, FileTimeToCTimeGivesZeroForTimesItCannotShow) {
  EXPECT_EQ(PstClass::FileTimeToCTime(FILETIME{}).GetTime(), 0);
  FILETIME ft;
  ft.dwHighDateTime = 0xFFFFFFFF;
  ft.dwLowDateTime = 0xFFFFFFFF;
  EXPECT_EQ(PstClass::FileTimeToCTime(ft).GetTime(), 0);
  EXPECT_EQ(PstClass::FileTimeToCTime(plat::U64ToFileTime(116444736000000000ULL + 10000000ULL)).GetTime(), 1);
}
