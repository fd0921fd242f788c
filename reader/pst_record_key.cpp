// The message store's record key, from which the item loader builds entry IDs, and the
// code page the store states for 8-bit text.
#include <new>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "reader/file_text.h"
#include "reader/heap_walk.h"
#include "reader/pst_class.h"

namespace {
constexpr uint16_t kPidTagRecordKey = 0x0FF9;
constexpr uint16_t kPtypBinary = 0x0102, kPtypInteger32 = 0x0003;
// Where a store may state its code page: PidTagMessageCodepage, PidTagInternetCodepage,
// PidTagCodePageId, in that order of trust.
constexpr uint16_t kCodePageIds[] = {0x3FFD, 0x3FDE, 0x66C3};

// Finds the first PidTagRecordKey of type binary, and the code pages.
class RecordKeyVisitor : public heapwalk::Visitor {
 public:
  explicit RecordKeyVisitor(heapwalk::HeapSource& src) : m_src(src) {}
  bool BeginRow(uint32_t, uint32_t) override { return true; }
  Step OnEntry(const heapwalk::Entry& e) override {
    for (size_t i = 0; i < sizeof kCodePageIds / sizeof kCodePageIds[0]; ++i)
      if (e.id == kCodePageIds[i] && e.type == kPtypInteger32 && !e.wide && codePages[i] == 0) codePages[i] = e.value;
    if (found || e.id != kPidTagRecordKey || e.value == 0 || e.wide) return kContinue;
    heapwalk::Value v = m_src.ValueOf(e.value);
    // An allocation that runs past the block gives no key rather than a key of zeros.
    if (v.kind != heapwalk::Value::kBytes || v.zeroFill) return kContinue;
    if (e.type != kPtypBinary) return kContinue;
    key.assign(v.bytes.data(), v.bytes.data() + v.bytes.size());
    found = true;
    return kContinue;
  }
  // The first code page stated that can read text; 0 for none.
  UINT CodePage() const {
    for (uint32_t cp : codePages)
      if (filetext::StatedCodePage(cp)) return cp;
    return 0;
  }
  bool found = false;
  uint32_t codePages[3] = {};
  std::vector<uint8_t> key;

 private:
  heapwalk::HeapSource& m_src;
};
}  // namespace

int PstClass::ReadStoreRecordKey(UINT64 nid) {
  try {
    const std::optional<BlockDescriptor> found = DataBlockOfNid(nid);
    if (!found) return 1;
    const BlockDescriptor& block = *found;
    // Inflated in the 4 KB layout too, so that such stores keep their key.
    UINT64 size = 0;
    BYTE* buffer = ReadPlainBlock(block.ib, block.cb, block.bid, true, 1, &size);
    if (!buffer) return AdjustOffset(block.ib) > m_nFileSize ? 0 : 1;
    ParseStoreRecordKey(buffer, static_cast<WORD>(size));
    return 1;
  } catch (const CFileException&) {
    return 1;
  } catch (const std::bad_alloc&) {
    return 1;
  }
}

BYTE** PstClass::ParseStoreRecordKey(BYTE* buffer, WORD cb) {
  if (!buffer) return nullptr;
  ByteView heap(buffer, cb);
  auto sig = heap.U16(2);
  if (!sig || (*sig != heapwalk::kSigPropertyContext && *sig != heapwalk::kSigTableContext)) {
    std::free(buffer);
    return &m_recordKey;
  }
  heapwalk::SingleBlockSource src(heap, nullptr);
  RecordKeyVisitor visitor(src);
  heapwalk::Result r = heapwalk::Walk(src, visitor);
  BYTE** result = &m_recordKey;
  if (r == heapwalk::Result::kBadHeap) {
    result = nullptr;
  } else {
    m_nStoreCodePage = visitor.CodePage();
  }
  if (result && visitor.found) {
    BYTE* copy = new BYTE[visitor.key.size() ? visitor.key.size() : 1]();
    if (!visitor.key.empty()) std::memcpy(copy, visitor.key.data(), visitor.key.size());
    delete[] m_recordKey;
    m_recordKey = copy;
    m_cbRecordKey = static_cast<WORD>(visitor.key.size());
  }
  std::free(buffer);
  return result;
}
