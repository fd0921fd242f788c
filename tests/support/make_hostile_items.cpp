// Writes the crafted stores of hostile_items.h into a folder, for measuring what one item
// costs: DIR/NAME-FORMAT.pst, and one line "NAME-FORMAT.pst NID" per file on stdout.
// --small writes the seed sizes; --cost the inputs of the cost figures instead (in files
// of 4 KB pages, whose compressed blocks keep large values small on disk, the large
// bodies are about 1 MB; in the others they take their 200 MB); --only PREFIX only the
// stores whose name starts with it; --format ansi|unicode|4k only the files of that format.
#include <cstdio>
#include <cstring>
#include <string>

#include "tests/support/hostile_items.h"
#include "tests/support/pst_damage.h"

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr,
                 "usage: make_hostile_items DIR [--small | --cost] [--only PREFIX] [--format ansi|unicode|4k]\n");
    return 2;
  }
  const std::string dir = argv[1];
  bool full = true, cost = false;
  std::string only, formatName;
  for (int i = 2; i < argc; ++i) {
    if (std::strcmp(argv[i], "--small") == 0)
      full = false;
    else if (std::strcmp(argv[i], "--cost") == 0)
      cost = true;
    else if (std::strcmp(argv[i], "--only") == 0 && i + 1 < argc)
      only = argv[++i];
    else if (std::strcmp(argv[i], "--format") == 0 && i + 1 < argc)
      formatName = argv[++i];
  }
  const struct {
    pstbuild::Format f;
    const char* name;
  } formats[] = {
      {pstbuild::Format::Ansi, "ansi"}, {pstbuild::Format::Unicode, "unicode"}, {pstbuild::Format::Unicode4K, "4k"}};
  bool written = true;
  for (const auto& f : formats) {
    if (!formatName.empty() && formatName != f.name) continue;
    auto write = [&](const hostile::Named& n) {
      if (n.name.compare(0, only.size(), only) != 0) return;
      const std::string file = n.name + "-" + f.name + ".pst";
      if (!pstbuild::WriteFile(dir + "/" + file, n.image)) {
        std::fprintf(stderr, "cannot write %s/%s\n", dir.c_str(), file.c_str());
        written = false;
        return;
      }
      std::printf("%s %x\n", file.c_str(), n.nid);
      std::fflush(stdout);
    };
    if (cost)
      hostile::CostFamilies(f.f, only, write);
    else
      for (const hostile::Named& n : hostile::All(f.f, full)) write(n);
    if (!written) return 1;
  }
  return 0;
}
