// Feeds arbitrary bytes to the snapshot reader as a snapshot file. A snapshot that passes
// the checks is then copied and restored into a reader, as the program does with it.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>

#include "recovery/snapshot_file.h"
#include "reader/pst_class.h"
#include "fuzz_input.h"

namespace {

// One scratch folder per process; the snapshot and spill files are rewritten each run.
struct Scratch {
  std::string dir, snapshot, spill;
  Scratch() {
    const char* tmp = std::getenv("TMPDIR");
    std::string tmpl = std::string(tmp && *tmp ? tmp : "/tmp") + "/fuzz-snapshot-XXXXXX";
    if (!mkdtemp(tmpl.data())) std::abort();
    dir = tmpl;
    snapshot = dir + "/in.PSTSNP";
    spill = dir + "/spill";
  }
  ~Scratch() {
    std::remove(snapshot.c_str());
    std::remove(spill.c_str());
    ::rmdir(dir.c_str());
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Scratch scratch;
  if (!fuzzinput::WriteAll(scratch.snapshot, data, size)) std::abort();
  CFile file;
  if (!file.Open(CString(scratch.snapshot.c_str()), CFile::modeRead)) std::abort();
  RecoverySnapshot snap;
  if (ReadSnapshotFile(file, &snap) != SnapshotFault::kNone) return 0;

  CFile spill;
  if (snap.settings.nRecoveryMode != RECOVERY_MODE_DEEP &&
      spill.Open(CString(scratch.spill.c_str()), CFile::modeCreate | CFile::modeReadWrite) &&
      !CopySpillImage(file, snap, spill))
    std::abort();  // the reader checked that the image lies inside the file
  PstClass reader;
  RestoreReaderState(snap, reader);
  // Follow every link the checks let through, as the tree and the listing do.
  volatile UINT64 sink = 0;
  const auto& nodes = reader.Nodes();
  for (size_t i = 0; i < nodes.size(); ++i) {
    std::set<int64_t> seen;
    for (int64_t c = nodes[i].FirstChild(); c >= 0 && seen.insert(c).second; c = nodes[c].NextSibling())
      sink = sink + nodes[c].nid + nodes[nodes[c].Parent() >= 0 ? nodes[c].Parent() : c].nid;
  }
  return 0;
}
