// What the file states for all its items, read once its scan is done: the message store's
// record key, from which the item loader builds entry IDs, and the file's text context:
// the store's code page, else the one most of its items state, else the locale's.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <new>
#include <vector>

#include "platform/codepage.h"
#include "reader/file_text.h"
#include "reader/format.h"
#include "reader/heap_walk.h"
#include "reader/owned.h"
#include "reader/pst_class.h"

namespace {
constexpr uint16_t kPidTagRecordKey = 0x0FF9;
constexpr uint16_t kPtypBinary = 0x0102, kPtypInteger32 = 0x0003;
// Where a store may state its code page: PidTagMessageCodepage, PidTagInternetCodepage,
// PidTagCodePageId, PidTagLocaleId.
constexpr uint16_t kCodePageIds[] = {0x3FFD, 0x3FDE, 0x66C3, 0x66A1};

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
  // The code page the store states for 8-bit text; 0 for none.
  UINT CodePage() const {
    filetext::StatedPages stated;
    stated.message = plat::EightBitCodePage(codePages[0]) ? codePages[0] : codePages[2];
    stated.internet = codePages[1];
    stated.locale = codePages[3];
    return filetext::StatedCodePage(stated);
  }
  bool found = false;
  uint32_t codePages[4] = {};
  std::vector<uint8_t> key;

 private:
  heapwalk::HeapSource& m_src;
};
// The code pages one message states: PidTagMessageCodepage, PidTagInternetCodepage and
// PidTagMessageLocaleId, inline values of its property context.
class StatedPagesVisitor : public heapwalk::Visitor {
 public:
  bool BeginRow(uint32_t, uint32_t) override { return true; }
  Step OnEntry(const heapwalk::Entry& e) override {
    if (e.type != kPtypInteger32 || e.wide) return kContinue;
    if (e.id == 0x3FFD) stated.message = e.value;
    if (e.id == 0x3FDE) stated.internet = e.value;
    if (e.id == 0x3FF1) stated.locale = e.value;
    return kContinue;
  }
  filetext::StatedPages stated;
};

// Heaps looked at for the code page most of a file's items state.
constexpr size_t kCodePageSamples = 64;

// The code page stated most often among a sample of count heaps spread over them all
// (every stride-th, from the first); heapAt(k, holder) reads heap k, an empty view for
// none. 0 when none states one. Stops where running() turns false.
UINT MostStatedCodePage(size_t count, const std::function<ByteView(size_t, MallocBytes&)>& heapAt,
                        const std::function<bool()>& running) {
  const size_t stride = std::max<size_t>(1, count / kCodePageSamples);
  std::map<UINT, size_t> votes;
  for (size_t k = 0; k < count; k += stride) {
    if (!running()) break;
    try {
      MallocBytes holder;
      const ByteView heap = heapAt(k, holder);
      if (heap.size() == 0) continue;
      heapwalk::SingleBlockSource src(heap, nullptr);
      StatedPagesVisitor visitor;
      if (heapwalk::Walk(src, visitor) != heapwalk::Result::kOk) continue;
      if (const UINT cp = filetext::StatedCodePage(visitor.stated)) ++votes[cp];
    } catch (const CFileException&) {
    } catch (const std::bad_alloc&) {}
  }
  UINT best = 0;
  size_t most = 0;
  for (const auto& v : votes)
    if (v.second > most) best = v.first, most = v.second;
  return best;
}
}  // namespace

UINT PstClass::ItemsCodePage() {
  const auto running = [this] { return Running(); };
  if (m_vecNodes.size() == 0) {
    // Deep mode: the heaps the byte scan found, read where they lie as its list reads them.
    const DeepHitList& hits = m_deepHits;
    return MostStatedCodePage(
        hits.size(),
        [this, &hits](size_t k, MallocBytes& holder) {
          const DeepScanHit hit = hits[k];
          // A hit (a snapshot's too) names no more than the file holds.
          if (hit.ib >= m_nFileSize || hit.cb > m_nFileSize - hit.ib) return ByteView();
          holder.reset(static_cast<BYTE*>(std::calloc(static_cast<size_t>(hit.cb) + 1, 1)));
          if (!holder) return ByteView();
          const UINT read = ReadAt(hit.ib, holder.get(), hit.cb);
          DecodeBlock(0, holder.get(), read, m_header.bCryptMethod());
          return ByteView(holder.get(), read);
        },
        running);
  }
  // Messages spread over the whole list, not only its first folder's.
  const std::vector<NodeRecord>& nodes = m_vecNodes;
  std::vector<size_t> messages;
  for (size_t i = 0; i < nodes.size(); ++i)
    if (GetNidType(nodes[i].nid) == kNidTypeMessage) messages.push_back(i);
  return MostStatedCodePage(
      messages.size(),
      [this, &nodes, &messages](size_t k, MallocBytes& holder) {
        const std::optional<BlockDescriptor> block = FindBlock(nodes[messages[k]].bidData);
        // A property context over several blocks is left out: the sample needs no more.
        if (!block || (block->bid & kInternalBid)) return ByteView();
        UINT64 size = 0;
        holder.reset(ReadPlainBlock(block->ib, block->cb, block->bid, true, 1, &size));
        return holder ? ByteView(holder.get(), static_cast<size_t>(size)) : ByteView();
      },
      running);
}

void PstClass::ReadFileContext() {
  UINT storeCodePage = 0;
  // The first record of the store's NID, as every lookup by NID finds it.
  ReadStoreProperties(kNidMessageStore, &storeCodePage);
  DecideTextContext(storeCodePage);
}

void PstClass::DecideTextContext(UINT storeCodePage) {
  filetext::FileTextContext context;
  context.store = storeCodePage;
  // Folders state no code page: where the store states none either, the file's folder
  // names are read in the one most of its items state (ANSI files: Unicode ones keep
  // their names in UTF-16).
  if (context.store == 0 && m_nPstType == PST_TYPE_ANSI) context.items = ItemsCodePage();
  context.locale = plat::GetAnsiCodePage();
  m_textContext = context;
}

int PstClass::ReadStoreProperties(UINT64 nid, UINT* storeCodePage) {
  try {
    const std::optional<BlockDescriptor> found = DataBlockOfNid(nid);
    if (!found) return 1;
    const BlockDescriptor& block = *found;
    // Inflated in the 4 KB layout too, so that such stores keep their key.
    UINT64 size = 0;
    BYTE* buffer = ReadPlainBlock(block.ib, block.cb, block.bid, true, 1, &size);
    if (!buffer) return AdjustOffset(block.ib) > m_nFileSize ? 0 : 1;
    ParseStoreRecordKey(buffer, static_cast<WORD>(size), storeCodePage);
    return 1;
  } catch (const CFileException&) {
    return 1;
  } catch (const std::bad_alloc&) {
    return 1;
  }
}

const std::optional<std::vector<BYTE>>* PstClass::ParseStoreRecordKey(BYTE* buffer, WORD cb, UINT* storeCodePage) {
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
  const std::optional<std::vector<BYTE>>* result = &m_recordKey;
  if (r == heapwalk::Result::kBadHeap) {
    result = nullptr;
  } else if (storeCodePage) {
    *storeCodePage = visitor.CodePage();
  }
  if (result && visitor.found) {
    m_recordKey.emplace(visitor.key.begin(), visitor.key.end());
  }
  std::free(buffer);
  return result;
}
