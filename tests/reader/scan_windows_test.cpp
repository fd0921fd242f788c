// The windows the recovery scans read a file through: each position of the range in
// exactly one window, each window holding the file's own bytes (with its overlap), also
// when the reads run ahead of the caller, the file ends early or the caller stops early.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "mini_pst.h"
#include "reader/pst_scan.h"

namespace {

using mini::TempFile;

// Byte i is i*131 plus i/251, cut to a byte, so the bytes never repeat with a period of 256: byte
// 0 is 0 and byte 256 is 1. A window read from the wrong offset then fails to match.
std::vector<uint8_t> Pattern(size_t size) {
  std::vector<uint8_t> b(size);
  for (size_t i = 0; i < size; ++i) b[i] = static_cast<uint8_t>(i * 131 + i / 251);
  return b;
}

TEST(ScanWindows, EveryPositionInOneWindowWithTheFilesBytes) {
  struct Case {
    const char* name;
    size_t fileSize;
    UINT64 begin, end;
    size_t window, overlap;
  } cases[] = {
      {"whole windows", 40960, 0, 40960, 4096, 0},
      {"many windows, read here or ahead", 1 << 20, 0, 1 << 20, 4096, 64},
      {"overlap and a short last window", 50000, 0, 50000, 4096, 300},
      {"range inside the file", 50000, 1000, 30000, 2048, 17},
      {"file ends before the range", 10000, 0, 20000, 4096, 100},
      {"file ends inside an overlap", 8292, 0, 8292, 4096, 300},
      {"one window larger than the range", 5000, 0, 5000, 65536, 64},
      {"empty range", 5000, 3000, 3000, 1024, 0},
      {"range starting past the end of the file", 5000, 6000, 9000, 1024, 8},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<uint8_t> bytes = Pattern(c.fileSize);
    TempFile f(bytes);
    CFile file;
    ASSERT_TRUE(file.Open(CString(f.path()), CFile::modeRead));
    pstscan::FileWindows w(file, c.begin, c.end, c.window, c.overlap);
    ASSERT_TRUE(w.ok());
    // Windows stop at the range's end or the file's, whichever is first. For "range starting past
    // the end of the file" this is max(6000, 5000) = 6000, which is the begin, so no window is
    // expected.
    const UINT64 covered = std::min<UINT64>(c.end, std::max<UINT64>(c.begin, c.fileSize));
    UINT64 next = c.begin;
    while (w.Next()) {
      ASSERT_EQ(w.Base(), next);
      const UINT64 inFile = c.fileSize - w.Base();
      // A window holds its span plus the overlap, cut at the range's end and at the file's. In
      // "file ends inside an overlap" (8292 bytes, 4096 + 300) the window at 4096 holds 4196
      // bytes, and the one at 8192 holds 100.
      const size_t size = static_cast<size_t>(std::min<UINT64>({c.window + c.overlap, c.end - w.Base(), inFile}));
      ASSERT_EQ(w.Size(), size);
      EXPECT_EQ(w.Span(), std::min<size_t>({c.window, size}));
      EXPECT_TRUE(std::equal(w.Data(), w.Data() + w.Size(), bytes.begin() + static_cast<std::ptrdiff_t>(w.Base())));
      // Windows follow each other by span, not by size, so the overlap bytes are read twice but
      // each position starts in one window only.
      next = w.Base() + w.Span();
      // A span shorter than the window can only be the last one.
      if (w.Span() < c.window) break;
    }
    EXPECT_EQ(next, covered);
    // Once the range is covered, further calls keep returning false.
    EXPECT_FALSE(w.Next());
  }
}

TEST(ScanWindows, CallerStoppingEarlyLeavesNoReadBehind) {
  const std::vector<uint8_t> bytes = Pattern(1 << 20);
  TempFile f(bytes);
  CFile file;
  ASSERT_TRUE(file.Open(CString(f.path()), CFile::modeRead));
  // Each FileWindows is dropped after 0 to 3 windows of a 1 MB range, while later windows are
  // still unread.
  for (int stopAfter = 0; stopAfter < 4; ++stopAfter) {
    SCOPED_TRACE(stopAfter);
    pstscan::FileWindows w(file, 0, bytes.size(), 4096, 64);
    for (int k = 0; k < stopAfter; ++k) {
      ASSERT_TRUE(w.Next());
      EXPECT_EQ(w.Base(), static_cast<UINT64>(k) * 4096);
      EXPECT_TRUE(std::equal(w.Data(), w.Data() + w.Size(), bytes.begin() + k * 4096));
    }
  }
}

}  // namespace
