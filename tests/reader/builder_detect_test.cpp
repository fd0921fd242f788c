// Auto Detect on builder files of every format and encoding, intact and with their
// pages displaced.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include "probe/probe_common.h"
#include "support/pst_builder.h"
#include "support/pst_damage.h"
#include "support/pst_format.h"
#include "reader/pst_crypt.h"
#include "reader/pst_class.h"

namespace {
std::string WriteTemp(const std::vector<uint8_t>& img) {
  char tmpl[] = "/tmp/builder-detect-XXXXXX";
  int fd = mkstemp(tmpl);
  close(fd);
  EXPECT_TRUE(pstbuild::WriteFile(tmpl, img));
  return tmpl;
}

std::vector<uint8_t> BuildSmall(pstbuild::Format format, pstbuild::Crypt crypt) {
  pstbuild::Options o;
  o.format = format;
  o.crypt = crypt;
  pstbuild::PstBuilder b(o);
  pstbuild::Folder inbox;
  inbox.name = "Inbox";
  pstbuild::Message m;
  m.props.push_back(pstbuild::PropString(0x0037, "Hello"));
  inbox.messages.push_back(std::move(m));
  b.Root().subfolders.push_back(std::move(inbox));
  return b.Build();
}
}  // namespace

// Every format and encoding the builder writes, with what Auto Detect must answer.
struct FormatCase {
  pstbuild::Format format;
  pstbuild::Crypt crypt;
  int version;
  int encryption;
};
const FormatCase kFormatCases[] = {
    {pstbuild::Format::Ansi, pstbuild::Crypt::None, PST_VERSION_ANSI, ENCRYPTION_NONE},
    {pstbuild::Format::Ansi, pstbuild::Crypt::Permute, PST_VERSION_ANSI, ENCRYPTION_COMPRESSIBLE},
    {pstbuild::Format::Ansi, pstbuild::Crypt::Cyclic, PST_VERSION_ANSI, ENCRYPTION_HIGH},
    {pstbuild::Format::Unicode, pstbuild::Crypt::None, PST_VERSION_UNICODE, ENCRYPTION_NONE},
    {pstbuild::Format::Unicode, pstbuild::Crypt::Permute, PST_VERSION_UNICODE, ENCRYPTION_COMPRESSIBLE},
    {pstbuild::Format::Unicode, pstbuild::Crypt::Cyclic, PST_VERSION_UNICODE, ENCRYPTION_HIGH},
    {pstbuild::Format::Unicode4K, pstbuild::Crypt::None, PST_VERSION_UNICODE, ENCRYPTION_DEFLECT},
};

TEST(BuilderDetection, EveryFormatAndEncoding) {
  for (const FormatCase& c : kFormatCases) {
    SCOPED_TRACE(static_cast<int>(c.format) * 10 + static_cast<int>(c.crypt));
    std::string path = WriteTemp(BuildSmall(c.format, c.crypt));
    probe::Detection d = probe::Detect(path);
    EXPECT_TRUE(d.error.empty()) << d.error;
    EXPECT_EQ(d.version, c.version);
    EXPECT_EQ(d.encryption, c.encryption);
    unlink(path.c_str());
  }
}

TEST(BuilderDetection, DisplacedPagesGiveTheFactorOrUnknown) {
  struct Case {
    int64_t shift;
    int version;
  } cases[] = {
      {-512, PST_VERSION_UNICODE},  // pages early: the factor is found
      {-3, PST_VERSION_UNICODE},
      {4, PST_VERSION_ANSI},        // 4 bytes late reads as the ANSI positions
      {1000, PST_VERSION_UNKNOWN},  // pages late: the settings must be chosen by hand
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.shift);
    std::vector<uint8_t> img = BuildSmall(pstbuild::Format::Unicode, pstbuild::Crypt::Permute);
    ASSERT_TRUE(pstbuild::DisplacePages(img, c.shift));
    std::string path = WriteTemp(img);
    PstClass r;
    ASSERT_EQ(r.Open(CString(path)), 1);
    EXPECT_EQ(r.DetectFileVersion(), c.version);
    if (c.version == PST_VERSION_UNICODE) {
      EXPECT_EQ(r.AdjustmentFactor(), c.shift);
    }
    unlink(path.c_str());
  }
}

// A file whose header is lost, or that moved as a whole behind bytes put in front of it,
// is still recognised: the header found further on, else the page and block trailers for
// the format and the heaps for the encoding.
TEST(BuilderDetection, HeaderZeroedOrFileDisplaced) {
  const struct {
    const char* name;
    size_t prefix;  // zero bytes put in front of the file
    bool zeroHeader;
  } damages[] = {{"header_zeroed", 0, true},
                 {"displaced_by_3_bytes", 3, false},
                 {"displaced_by_1000_bytes", 1000, false},
                 {"displaced_by_1000_bytes_header_zeroed", 1000, true}};
  for (const FormatCase& c : kFormatCases) {
    for (const auto& d : damages) {
      SCOPED_TRACE(std::string(d.name) + " format " + std::to_string(static_cast<int>(c.format)) + " crypt " +
                   std::to_string(static_cast<int>(c.crypt)));
      std::vector<uint8_t> img = BuildSmall(c.format, c.crypt);
      if (d.zeroHeader) pstbuild::ZeroHeader(img);
      img.insert(img.begin(), d.prefix, 0);
      std::string path = WriteTemp(img);
      probe::Detection got = probe::Detect(path);
      EXPECT_TRUE(got.error.empty()) << got.error;
      EXPECT_EQ(got.version, c.version);
      EXPECT_EQ(got.encryption, c.encryption);
      unlink(path.c_str());
    }
  }
}

TEST(BuilderDetection, NothingToRecogniseIsStillRefused) {
  std::vector<uint8_t> img(0x10000, 0);
  std::string path = WriteTemp(img);
  probe::Detection got = probe::Detect(path);
  EXPECT_FALSE(got.error.empty());
  unlink(path.c_str());
}

// The builder keeps its own copy of the encoding tables. The reader's copy decodes every
// real sample (the high-encoding ones use all three tables), so the two must agree byte
// for byte for builder files to mean anything.
TEST(BuilderTables, MatchTheTablesThatDecodeRealFiles) {
  const uint8_t* t = pstbuild::CryptTable();
  for (int i = 0; i < 256; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(t[i], pstcrypt::mpbbR[i]);
    EXPECT_EQ(t[256 + i], pstcrypt::mpbbS[i]);
    EXPECT_EQ(t[512 + i], pstcrypt::mpbbI[i]);
  }
}
