// Opens arbitrary bytes as a whole PST file and runs the Standard steps over it: header,
// node and block B-trees, named-property map, folder linking, then the folder tree, the
// message summaries and a few whole items, each with a small bound on how many. The first
// byte picks the reader (bit 0: ANSI) and the encoding setting (bits 1-2); the rest is
// the file.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "platform/app_core.h"
#include "platform/msgbox.h"
#include "fuzz_input.h"
#include "probe_common.h"
#include "probe_item.h"
#include "probe_list.h"
#include "probe_tree.h"
#include "reader/pst_class.h"

namespace {

constexpr size_t kMaxFolders = 16;    // folders whose rows are listed
constexpr size_t kMaxSummaries = 64;  // further nodes whose summary is read
constexpr size_t kMaxItems = 4;       // of those, items loaded whole

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const fuzzinput::WholePst env("input.pst");
  std::unique_ptr<PstClass> reader = env.Open(data, size);
  if (!reader) return 0;
  std::string error;

  std::vector<probe::TreeLine> lines = probe::FolderTree(*reader, "root");
  if (lines.size() > kMaxFolders) lines.resize(kMaxFolders);
  volatile size_t sink = probe::ListLines(*reader, lines).size();
  size_t read = 0;
  for (const NodeRecord& r : reader->Nodes()) {
    if (PstClass::GetNidType(r.nid) != 4) continue;
    if (++read > kMaxSummaries) break;
    if (const ItemSummary* s = reader->GetItemSummary(r.nid)) sink = sink + s->m_strSubject.ToUtf8().size();
    std::string text;
    if (read <= kMaxItems && probe::DescribeItem(*reader, r.nid, &text, &error)) sink = sink + text.size();
  }
  (void)sink;
  return 0;
}
