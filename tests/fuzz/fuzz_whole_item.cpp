// Whole items from arbitrary bytes opened as a PST file: after the Standard run, the first
// few message nodes are loaded, written as the EML writer writes them (attachments read
// as the document is written) and saved as Save saves one item, under a memory limit.
// Each item's reads have a budget; an input that makes one item cost more than its file
// holds runs into the limit and is a finding. The first byte picks the reader and the
// encoding as for fuzz_pst.
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

#include "export/message_writer.h"
#include "fuzz_input.h"
#include "items/item_records.h"
#include "platform/file.h"

namespace {

constexpr size_t kMaxItems = 6;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const fuzzinput::WholePst env("input.pst");
  static const std::string out = theApp.GetWorkFolderPath().ToUtf8() + "item.out";
  static const CString folder = theApp.GetWorkFolderPath();
  std::unique_ptr<PstClass> reader = env.Open(data, size);
  if (!reader) return 0;
  size_t loaded = 0;
  for (size_t i = 0; i < reader->Nodes().size() && loaded < kMaxItems; ++i) {
    const UINT64 nid = reader->Nodes()[i].nid;
    if (PstClass::GetNidType(nid) != 4) continue;
    ++loaded;
    OwnedItem item(reader->LoadItemWithEntryId(nid), ItemDeleter{reader.get()});
    if (!item) continue;
    try {
      if (item->nKind == ITEM_KIND_CONTACT) {
        reader->SaveContactAsVcf(item.get(), CString(out.c_str()));
      } else if (item->nKind == ITEM_KIND_APPOINTMENT) {
        reader->SaveAppointmentAsIcs(item.get(), CString(out.c_str()));
      } else {
        // As Save does: the document first, then the file it goes to.
        eml::ComposedMessage doc = eml::ComposeMessage(*reader, *item, eml::kEmlForm, folder);
        CFile f;
        if (f.Open(CString(out.c_str()), CFile::modeCreate | CFile::modeReadWrite)) {
          std::string buffer;
          doc.WriteTo(f, &buffer);
          f.Close();
        }
        reader->SaveMessageAsEml(item.get(), CString(out.c_str()), nid, 0, CString());
      }
    } catch (const std::exception&) {
      // A write that fails is a result, not a finding.
    }
  }
  std::remove(out.c_str());
  return 0;
}
