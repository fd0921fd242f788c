// How much page cache a save may count on, for the choice of leaving the files it writes out
// of the cache (see savefolders). The machine's available memory is not all of it: a process
// in a memory cgroup has its page cache charged to the group, the pages it writes included,
// so a limit on the group (or on any group above it) bounds the cache the save's reads keep.
#pragma once
#include <functional>
#include <string>

#include "platform/types.h"

namespace savecache {

// Reads the first line of a control file (as /proc and /sys give them); empty when it cannot.
using ReadLine = std::function<std::string(const std::string& path)>;

// MemAvailable of /proc/meminfo's text, in bytes; 0 when it is missing.
UINT64 AvailableMemory(const std::string& meminfo);

// The lowest memory limit on the group that /proc/self/cgroup's text names and on every group
// above it, read through `read` below `root` (where the controllers are mounted): the v1
// memory controller's memory.limit_in_bytes, else the unified tree's memory.max. 0 when no
// limit is set or none can be read.
UINT64 CgroupMemoryLimit(const std::string& selfCgroup, const ReadLine& read,
                         const std::string& root = "/sys/fs/cgroup");

// Whether the page cache may not hold a file of this size beside what the save writes: the
// memory it may use (the available memory, or the cgroup's limit where lower; 0 is unknown)
// is less than twice the file.
bool CacheTooSmallFor(UINT64 fileSize, UINT64 available, UINT64 cgroupLimit);

// The same, with the available memory and the limit of this process's own cgroup.
bool CacheTooSmallFor(UINT64 fileSize);

}  // namespace savecache
