// The reader's temporary files (the block index's runs, the spooled lists) live in the
// work folder under the temporary folder the user chose.
#include <gtest/gtest.h>
#include <dirent.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>

#include "platform/app_core.h"
#include "reader/block_index.h"
#include "reader/spooled_list.h"
#include "tests/support/temp_root.h"

namespace {

// Open descriptors whose files live below dir.
size_t OpenFilesBelow(const std::string& dir) {
  size_t n = 0;
  // Each entry of /proc/self/fd is a link naming the file behind one open descriptor; entries that
  // are not links make readlinkat fail, so they are never counted.
  if (DIR* d = ::opendir("/proc/self/fd")) {
    while (dirent* e = ::readdir(d)) {
      char link[4096];
      // readlinkat does not end the text with a NUL, so only the `got` bytes it returns are used.
      const ssize_t got = ::readlinkat(::dirfd(d), e->d_name, link, sizeof link - 1);
      // rfind(dir, 0) == 0 tests for a prefix, so files in folders below `dir` count too.
      if (got > 0 && std::string(link, static_cast<size_t>(got)).rfind(dir, 0) == 0) ++n;
    }
    ::closedir(d);
  }
  return n;
}

class ReaderTemporaryFiles : public testsupport::TempRootTest {
 protected:
  ReaderTemporaryFiles() : TempRootTest("reader-temp-test") {}
  void SetUp() override {
    TempRootTest::SetUp();
    work = root + "/DovranePSTRecTmpv6/";
  }
  std::string work;
};

TEST_F(ReaderTemporaryFiles, ASpooledListSpillsIntoTheWorkFolder) {
  {
    SpooledList<uint64_t> list(4);
    for (uint64_t i = 0; i < 100; ++i) list.push_back(i);
    EXPECT_EQ(OpenFilesBelow(work), 1u);
    SpooledList<uint64_t>::Reader reader(list);
    uint64_t v = 0, want = 0;
    while (reader.Next(&v)) EXPECT_EQ(v, want++);
    EXPECT_FALSE(reader.failed());
    EXPECT_EQ(want, 100u);
  }
  // Once the list and its reader leave scope, no descriptor below the work folder may stay open.
  EXPECT_EQ(OpenFilesBelow(work), 0u);
}

TEST_F(ReaderTemporaryFiles, TheBlockIndexsRunsLiveInTheWorkFolder) {
  BlockIndex index(8);
  BBTENTRY block;
  for (UINT64 i = 1; i <= 200; ++i) {
    block.bid = 4 * i;
    block.ib = 512 * i;
    index.Insert(4 * i, i, block);
  }
  index.Settle();
  ASSERT_GT(index.SpilledEntries(), 0u);
  EXPECT_GE(OpenFilesBelow(work), 1u);
  ASSERT_TRUE(index.Find(4 * 150));
  // Entry 150 was inserted with bid 600 and ib 512 * 150 = 76800, so the lookup must return that
  // offset.
  EXPECT_EQ(index.Find(4 * 150)->block.ib, 512u * 150);
}

}  // namespace
