// How much page cache a save counts on: the available memory, or the limit of the memory
// cgroup the process runs in (or of a group above it) where that is lower. The control files
// are given as texts by path, so that each layout of /proc/self/cgroup is tried here.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "recovery/save_cache.h"

namespace {

constexpr UINT64 kGB = 1024ull * 1024 * 1024;

struct LimitCase {
  const char* what;
  const char* selfCgroup;
  std::map<std::string, std::string> files;
  UINT64 limit;
};

TEST(SaveCache, CgroupMemoryLimit) {
  const LimitCase cases[] = {
      {"v1 group with a limit",
       "4:memory:/bench.1\n1:cpu:/\n0::/\n",
       {{"/cg/memory/bench.1/memory.limit_in_bytes", "2147483648"}},
       2 * kGB},
      {"v1 memory among other controllers",
       "4:cpuacct,memory:/bench.1\n",
       {{"/cg/memory/bench.1/memory.limit_in_bytes", "2147483648"}},
       2 * kGB},
      {"v1 parent lower than the group",
       "4:memory:/outer/inner\n",
       {{"/cg/memory/outer/inner/memory.limit_in_bytes", "9223372036854771712"},
        {"/cg/memory/outer/memory.limit_in_bytes", "1073741824"}},
       kGB},
      {"v1 root group: no limit read", "4:memory:/\n", {{"/cg/memory/memory.limit_in_bytes", "1024"}}, 0},
      {"v2 group with a limit",
       "0::/user.slice/run\n",
       {{"/cg/user.slice/run/memory.max", "max"}, {"/cg/user.slice/memory.max", "3221225472"}},
       3 * kGB},
      {"v2 without limits", "0::/user.slice\n", {{"/cg/user.slice/memory.max", "max"}}, 0},
      {"v1 memory controller wins over the unified tree",
       "0::/a\n4:memory:/b\n",
       {{"/cg/a/memory.max", "1024"}, {"/cg/memory/b/memory.limit_in_bytes", "4096"}},
       4096},
      {"unreadable files", "4:memory:/bench.1\n", {}, 0},
      {"a path climbing out of the folder",
       "4:memory:/../etc\n",
       {{"/cg/memory/../etc/memory.limit_in_bytes", "1024"}},
       0},
      {"broken lines", "memory\n4:memory\n4:memory:relative\n\n", {{"/cg/memory/memory.limit_in_bytes", "1"}}, 0},
  };
  for (const LimitCase& c : cases) {
    const auto read = [&c](const std::string& path) {
      const auto found = c.files.find(path);
      return found == c.files.end() ? std::string() : found->second;
    };
    EXPECT_EQ(savecache::CgroupMemoryLimit(c.selfCgroup, read, "/cg"), c.limit) << c.what;
  }
}

TEST(SaveCache, AvailableMemoryFromMeminfo) {
  EXPECT_EQ(savecache::AvailableMemory("MemTotal:       24682132 kB\nMemFree:          1000 kB\n"
                                       "MemAvailable:   18721272 kB\nBuffers: 5 kB\n"),
            18721272ull * 1024);
  EXPECT_EQ(savecache::AvailableMemory("MemTotal: 24682132 kB\n"), 0u);
  EXPECT_EQ(savecache::AvailableMemory(""), 0u);
}

// The written files leave the cache when the memory the save may use is less than twice the
// PST: a 2 GB group on a machine with 18 GB free holds no 8 GB file beside the output.
TEST(SaveCache, CacheTooSmallFor) {
  struct Case {
    UINT64 file, available, limit;
    bool tooSmall;
  } cases[] = {
      {8 * kGB, 18 * kGB, 0, false},  {8 * kGB, 18 * kGB, 2 * kGB, true}, {1 * kGB, 18 * kGB, 2 * kGB, false},
      {1 * kGB, 18 * kGB, kGB, true}, {8 * kGB, 12 * kGB, 0, true},       {8 * kGB, 12 * kGB, 64 * kGB, true},
      {8 * kGB, 0, 0, false},         {8 * kGB, 0, 2 * kGB, true},
  };
  for (const Case& c : cases)
    EXPECT_EQ(savecache::CacheTooSmallFor(c.file, c.available, c.limit), c.tooSmall)
        << c.file << " " << c.available << " " << c.limit;
}

}  // namespace
