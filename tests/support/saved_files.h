// What a save left on disk: the entries below a folder, the files among them and a
// file's bytes. Shared by the Save tests with and without a window.
#pragma once
#include <dirent.h>
#include <sys/stat.h>

#include <cstddef>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

namespace savedfiles {

// Every entry below root, relative, folders with a trailing '/'; links are listed as
// "name -> link" and never entered.
inline void ListInto(const std::string& root, const std::string& rel, std::set<std::string>* out) {
  DIR* d = opendir((root + "/" + rel).c_str());
  if (!d) return;
  while (dirent* e = readdir(d)) {
    const std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    const std::string path = rel.empty() ? name : rel + "/" + name;
    struct stat st {};
    lstat((root + "/" + path).c_str(), &st);
    if (S_ISLNK(st.st_mode)) {
      out->insert(path + " -> link");
    } else if (S_ISDIR(st.st_mode)) {
      out->insert(path + "/");
      ListInto(root, path, out);
    } else {
      out->insert(path);
    }
  }
  closedir(d);
}

inline std::set<std::string> Entries(const std::string& root) {
  std::set<std::string> out;
  ListInto(root, "", &out);
  return out;
}

// The entries below root that are not folders.
inline size_t FileCount(const std::string& root) {
  size_t n = 0;
  for (const std::string& e : Entries(root)) n += e.back() != '/';
  return n;
}

inline std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

}  // namespace savedfiles
