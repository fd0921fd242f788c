// Writes the crafted stores of hostile_items.h into a folder, for measuring what one item
// costs: DIR/NAME-FORMAT.pst, and one line "NAME-FORMAT.pst NID" per file on stdout.
// --small writes the seed sizes; --cost the inputs of the cost figures instead (4 KB-page
// files only, whose compressed blocks keep large values small on disk); --only PREFIX only
// the stores whose name starts with it.
#include <cstdio>
#include <cstring>
#include <string>

#include "tests/support/hostile_items.h"
#include "tests/support/pst_damage.h"

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: make_hostile_items DIR [--small | --cost] [--only PREFIX]\n");
    return 2;
  }
  const std::string dir = argv[1];
  bool full = true, cost = false;
  std::string only;
  for (int i = 2; i < argc; ++i) {
    if (std::strcmp(argv[i], "--small") == 0)
      full = false;
    else if (std::strcmp(argv[i], "--cost") == 0)
      cost = true;
    else if (std::strcmp(argv[i], "--only") == 0 && i + 1 < argc)
      only = argv[++i];
  }
  const struct {
    pstbuild::Format f;
    const char* name;
  } formats[] = {
      {pstbuild::Format::Ansi, "ansi"}, {pstbuild::Format::Unicode, "unicode"}, {pstbuild::Format::Unicode4K, "4k"}};
  for (const auto& f : formats) {
    if (cost && f.f != pstbuild::Format::Unicode4K) continue;
    for (const hostile::Named& n : cost ? hostile::CostFamilies(f.f) : hostile::All(f.f, full)) {
      if (n.name.compare(0, only.size(), only) != 0) continue;
      const std::string file = n.name + "-" + f.name + ".pst";
      if (!pstbuild::WriteFile(dir + "/" + file, n.image)) {
        std::fprintf(stderr, "cannot write %s/%s\n", dir.c_str(), file.c_str());
        return 1;
      }
      std::printf("%s %x\n", file.c_str(), n.nid);
    }
  }
  return 0;
}
