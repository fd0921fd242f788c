#include "recovery/save_cache.h"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <vector>

namespace savecache {

namespace {

// A control file's number; 0 for "max", an empty text or anything else that is not one.
UINT64 ParseLimit(const std::string& text) {
  if (text.empty() || text[0] < '0' || text[0] > '9') return 0;
  return static_cast<UINT64>(std::strtoull(text.c_str(), nullptr, 10));
}

// The group's path, then each group above it up to the root ("/" itself left out: the root
// group has no limit).
std::vector<std::string> GroupAndAncestors(std::string path) {
  std::vector<std::string> groups;
  while (!path.empty() && path != "/") {
    groups.push_back(path);
    const size_t slash = path.find_last_of('/');
    path = slash == std::string::npos ? std::string() : path.substr(0, slash);
  }
  return groups;
}

// The lowest limit in `file` over the groups from `path` up, below `mount`.
UINT64 LowestLimit(const std::string& mount, const std::string& path, const char* file, const ReadLine& read) {
  UINT64 lowest = 0;
  for (const std::string& group : GroupAndAncestors(path)) {
    // A path naming a parent would leave the controller's folder.
    if (group.find("..") != std::string::npos) return 0;
    const UINT64 limit = ParseLimit(read(mount + group + "/" + file));
    if (limit != 0 && (lowest == 0 || limit < lowest)) lowest = limit;
  }
  return lowest;
}

std::string ReadFirstLine(const std::string& path) {
  std::ifstream in(path);
  std::string line;
  if (in) std::getline(in, line);
  return line;
}

std::string ReadWhole(const char* path) {
  std::ifstream in(path);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace

UINT64 AvailableMemory(const std::string& meminfo) {
  std::istringstream lines(meminfo);
  std::string name;
  unsigned long long kb = 0;
  std::string unit;
  while (lines >> name >> kb) {
    std::getline(lines, unit);
    if (name == "MemAvailable:") return static_cast<UINT64>(kb) * 1024;
  }
  return 0;
}

UINT64 CgroupMemoryLimit(const std::string& selfCgroup, const ReadLine& read, const std::string& root) {
  // Each line is "hierarchy-id:controllers:path"; the unified tree's has id 0 and no
  // controllers. A v1 memory controller holds the limit where it is mounted.
  std::istringstream lines(selfCgroup);
  std::string line;
  std::string unifiedPath;
  while (std::getline(lines, line)) {
    const size_t first = line.find(':');
    const size_t second = first == std::string::npos ? std::string::npos : line.find(':', first + 1);
    if (second == std::string::npos) continue;
    const std::string controllers = line.substr(first + 1, second - first - 1);
    const std::string path = line.substr(second + 1);
    if (path.empty() || path[0] != '/') continue;
    if (controllers.empty() && line.compare(0, first, "0") == 0) unifiedPath = path;
    std::istringstream names(controllers);
    std::string name;
    while (std::getline(names, name, ','))
      if (name == "memory") return LowestLimit(root + "/memory", path, "memory.limit_in_bytes", read);
  }
  return unifiedPath.empty() ? 0 : LowestLimit(root, unifiedPath, "memory.max", read);
}

bool CacheTooSmallFor(UINT64 fileSize, UINT64 available, UINT64 cgroupLimit) {
  UINT64 room = available;
  if (cgroupLimit != 0 && (room == 0 || cgroupLimit < room)) room = cgroupLimit;
  return room != 0 && room / 2 < fileSize;
}

bool CacheTooSmallFor(UINT64 fileSize) {
  const UINT64 available = AvailableMemory(ReadWhole("/proc/meminfo"));
  const UINT64 limit = CgroupMemoryLimit(ReadWhole("/proc/self/cgroup"), ReadFirstLine);
  return CacheTooSmallFor(fileSize, available, limit);
}

}  // namespace savecache
