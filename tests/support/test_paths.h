// Locations of shared test data: the real samples live outside the repository, in the
// folder CMake's PST_SAMPLES_DIR names (by default ../shared/testdata/pst beside the project).
#pragma once
#include <dirent.h>
#include <sys/stat.h>

#include <string>

namespace testpaths {
// The project root (set by CMake), so tests find their own files from any build folder.
inline std::string ProjectRoot() { return PST_PROJECT_ROOT; }
inline std::string SharedPstDir() { return PST_SAMPLES_DIR; }

// The largest PST or OST file among the shared samples, by path; empty when none.
inline std::string LargestSharedSample() {
  std::string best;
  off_t bestSize = -1;
  const std::string dir = SharedPstDir();
  DIR* d = opendir(dir.c_str());
  if (!d) return best;
  while (dirent* e = readdir(d)) {
    std::string path = dir + "/" + e->d_name;
    struct stat st {};
    const std::string n = e->d_name;
    bool pst = n.size() > 4 && (n.compare(n.size() - 4, 4, ".pst") == 0 || n.compare(n.size() - 4, 4, ".ost") == 0);
    if (pst && stat(path.c_str(), &st) == 0 && st.st_size > bestSize) {
      bestSize = st.st_size;
      best = path;
    }
  }
  closedir(d);
  return best;
}
}  // namespace testpaths
