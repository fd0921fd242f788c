// Item summaries: the list-row texts of a message read straight from its property
// context, without building the item.
#include <new>
#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/codepage.h"
#include "reader/deep_blocks.h"
#include "reader/file_text.h"
#include "reader/format.h"
#include "reader/heap_walk.h"
#include "reader/multiblock_source.h"
#include "reader/pst_crc.h"
#include "reader/noted_summaries.h"
#include "reader/pst_class.h"
#include "reader/pst_layout.h"

void ItemSummary::Reset() {
  m_strDisplayTo.Empty();
  m_strSender.Empty();
  m_strSubject.Empty();
  m_bHasAttachments = 0;
  m_strMessageClass.Empty();
  m_strImportance.Empty();
  m_strCreationTime.Empty();
  m_strModificationTime.Empty();
  m_strDeliveryTime.Empty();
  m_strSubmitTime.Empty();
  m_strFlags.Empty();
  m_bDamaged = false;
  m_bValueCut = false;
}

void ItemSummary::SetFallback() {
  m_strDisplayTo = "Unknown";
  m_strSender = "unknown";
  m_strSubject = "unknown";
  m_strMessageClass = "unknown";
}

namespace {

constexpr uint16_t kPidSubject = 0x0037, kPidSentRepresentingName = 0x0042, kPidSenderName = 0x0C1A,
                   kPidSenderEmail = 0x0C1F, kPidDisplayTo = 0x0E04, kPidMessageClass = 0x001A, kPidImportance = 0x0017,
                   kPidMessageFlags = 0x0E07, kPidClientSubmitTime = 0x0039, kPidDeliveryTime = 0x0E06,
                   kPidCreationTime = 0x3007, kPidModificationTime = 0x3008;

bool IsSummaryId(uint16_t id) {
  switch (id) {
    case kPidSubject:
    case kPidSentRepresentingName:
    case kPidSenderName:
    case kPidSenderEmail:
    case kPidDisplayTo:
    case kPidMessageClass:
    case kPidImportance:
    case kPidMessageFlags:
    case kPidClientSubmitTime:
    case kPidDeliveryTime:
    case kPidCreationTime:
    case kPidModificationTime: return true;
    default: return false;
  }
}

bool IsInline(uint16_t type) { return type == 0x0003 || type == 0x000B || type == 0x0002; }

// PidTagMessageFlags bits (MS-OXCMSG) and their words.
const struct {
  uint32_t bit;
  const char* word;
} kFlagWords[] = {
    {0x001, "Read,"},    {0x002, "Unmodified,"}, {0x004, "Submit,"}, {0x008, "unsent,"},     {0x010, "Attachment,"},
    {0x020, "From Me,"}, {0x040, "Associated,"}, {0x080, "Resend,"}, {0x100, "NR Pending,"}, {0x200, "NRN pending,"},
};

// Writes the date into *out, in the room it already has where that is enough (a summary
// read again and again writes its dates without allocating).
void DateText(ByteView v, CString* out) {
  // Missing bytes of a short value read as zero.
  uint64_t ticks = 0;
  for (size_t i = 0; i < 8 && i < v.size(); ++i) ticks |= static_cast<uint64_t>(v.data()[i]) << (8 * i);
  int64_t seconds = 0;
  struct tm tm {};
  if (!plat::FileTimeToUnix(plat::U64ToFileTime(ticks), &seconds) || !plat::LocalBreakdown(seconds, &tm)) {
    *out = "Invalid DateTime";
    return;
  }
  const int year = tm.tm_year + 1900;
  const int parts[] = {tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec};
  bool plain = year >= 0 && year <= 9999;
  for (int v : parts) plain = plain && v >= 0 && v <= 99;
  if (!plain) {
    out->Format("%04d-%02d-%02d T %02d:%02d:%02d", year, parts[0], parts[1], parts[2], parts[3], parts[4]);
    return;
  }
  // The same text as the format above gives, written without it: one per row and column.
  char16_t text[] = u"0000-00-00 T 00:00:00";
  auto put = [&text](size_t at, int v, int digits) {
    for (int d = digits - 1; d >= 0; --d, v /= 10)
      text[at + static_cast<size_t>(d)] = static_cast<char16_t>(u'0' + v % 10);
  };
  put(0, year, 4);
  const size_t at[] = {5, 8, 13, 16, 19};
  for (size_t k = 0; k < 5; ++k) put(at[k], parts[k], 2);
  out->str().assign(text, sizeof text / sizeof text[0] - 1);
}

}  // namespace

// Fills a summary from the entries of a heap walk; shared by the single-block and the
// multi-block readers, which differ in how a value is fetched.
class SummaryFiller : public heapwalk::Visitor {
 public:
  // Fetches a variable-size value into *out, valid until the next fetch, and says whether
  // only its first part was read. False: skip.
  using Fetch = std::function<bool(const heapwalk::Entry&, ByteView* out, bool* cut)>;
  SummaryFiller(ItemSummary& s, bool ansiReader, const filetext::FileTextContext& fileText, Fetch fetch)
      : m_s(s), m_ansiReader(ansiReader), m_fileText(fileText), m_fetch(std::move(fetch)) {}

  bool BeginRow(uint32_t, uint32_t) override { return true; }

  // The sender: the name the message was sent as (PidTagSentRepresentingName), else the
  // sender's own name, then the address in angle brackets.
  void EndRow() override {
    std::vector<ByteView> texts;
    for (const Pending& p : m_pending)
      texts.emplace_back(reinterpret_cast<const uint8_t*>(p.bytes.data()), p.bytes.size());
    const UINT cp = filetext::TextCodePage(m_stated, m_fileText, texts);
    for (const Pending& p : m_pending)
      Take(p.id, Marked(filetext::Decode(cp, ByteView(reinterpret_cast<const uint8_t*>(p.bytes.data()), p.bytes.size()),
                                         false),
                        p.cut));
    m_pending.clear();
    // The name and the address in one string, made once.
    const std::u16string& name = (m_hasRepresentingName ? m_representingName : m_senderName).str();
    std::u16string& sender = m_s.m_strSender.str();
    sender.clear();
    sender.reserve(name.size() + m_address.str().size());
    sender.append(name).append(m_address.str());
  }

  Step OnEntry(const heapwalk::Entry& e) override {
    if (e.id == kPidMessageCodepage || e.id == kPidInternetCodepage || e.id == kPidMessageLocaleId) {
      if (e.type == 0x0003 && !e.wide)
        (e.id == kPidMessageCodepage    ? m_stated.message
         : e.id == kPidInternetCodepage ? m_stated.internet
                                        : m_stated.locale) = e.value;
      return kContinue;
    }
    if (!IsSummaryId(e.id)) return kContinue;
    if (e.id == kPidImportance || e.id == kPidMessageFlags) {
      if (IsInline(e.type)) InlineValue(e.id, e.value);
      return kContinue;
    }
    ByteView value;
    bool cut = false;
    if (!m_fetch(e, &value, &cut)) return kContinue;
    m_cut = cut;
    if (cut) m_s.m_bValueCut = true;
    Use(e, value);
    // 8-bit texts wait for the item's code pages, which come later in the context.
    return m_found == kAllFound && m_pending.empty() ? kStop : kContinue;
  }

 private:
  enum : unsigned {
    kSubject = 1,
    kAddress = 2,
    kDisplayTo = 4,
    kClass = 8,
    kSubmit = 16,
    kDelivery = 32,
    kCreation = 64,
    kModification = 128,
    kAllFound = 255,
  };
  static constexpr uint16_t kPidMessageCodepage = 0x3FFD, kPidInternetCodepage = 0x3FDE, kPidMessageLocaleId = 0x3FF1;

  struct Pending {
    uint16_t id;
    std::string bytes;
    bool cut;
  };

  // A text read only in part ends in an ellipsis.
  static CString Marked(CString text, bool cut) {
    if (cut) text += CString(u"\u2026");
    return text;
  }

  bool Utf16(uint16_t type) const { return m_ansiReader ? type != 0x001E : type == 0x001F; }

  void InlineValue(uint16_t id, uint32_t value) {
    if (id == kPidImportance) {
      if (value == 0) m_s.m_strImportance = "LOW";
      if (value == 1) m_s.m_strImportance = "Normal";
      if (value == 2) m_s.m_strImportance = "High";
      return;
    }
    for (const auto& f : kFlagWords)
      if (value & f.bit) m_s.m_strFlags += f.word;
    m_s.m_strFlags.TrimRight(u',');
  }

  // A text field's value, decoded; moved into its place, the address put in angle brackets
  // in one string.
  void Take(uint16_t id, CString&& text) {
    switch (id) {
      case kPidSubject: m_s.m_strSubject = std::move(text); break;
      case kPidSentRepresentingName: m_representingName = std::move(text); break;
      case kPidSenderName: m_senderName = std::move(text); break;
      case kPidSenderEmail:
        if (text.GetAt(0) != u'.') {
          std::u16string& address = m_address.str();
          address.clear();
          address.reserve(text.str().size() + 3);
          address.append(u" <").append(text.str()).push_back(u'>');
        }
        break;
      case kPidDisplayTo: m_s.m_strDisplayTo = std::move(text); break;
      case kPidMessageClass: m_s.m_strMessageClass = std::move(text); break;
      default: break;
    }
  }

  void Text(uint16_t id, ByteView v, bool utf16) {
    if (utf16)
      Take(id, Marked(filetext::Decode(plat::CP_ACP, v, true), m_cut));
    else
      m_pending.push_back(Pending{
          id, std::string(reinterpret_cast<const char*>(v.data()), filetext::TerminatedLength(v, false)), m_cut});
  }

  void Use(const heapwalk::Entry& e, ByteView v) {
    const bool utf16 = Utf16(e.type);
    switch (e.id) {
      case kPidSubject: {
        // A subject prefix marker U+0001 and the prefix length come before the text.
        const size_t w = utf16 ? 2 : 1;
        auto first = utf16 ? v.U16(0) : std::optional<uint16_t>(v.U8(0) ? *v.U8(0) : 0xFFFF);
        if (first && *first == 0x01 && v.Has(0, 2 * w)) v = v.Sub(2 * w, v.size() - 2 * w);
        Text(e.id, v, utf16);
        m_found |= kSubject;
        break;
      }
      case kPidSentRepresentingName:
        Text(e.id, v, utf16);
        m_hasRepresentingName = true;
        break;
      case kPidSenderName: Text(e.id, v, utf16); break;
      case kPidSenderEmail:
        Text(e.id, v, utf16);
        m_found |= kAddress;
        break;
      case kPidDisplayTo:
        Text(e.id, v, utf16);
        m_found |= kDisplayTo;
        break;
      case kPidMessageClass:
        Text(e.id, v, utf16);
        m_found |= kClass;
        break;
      case kPidClientSubmitTime:
        DateText(v, &m_s.m_strSubmitTime);
        m_found |= kSubmit;
        break;
      case kPidDeliveryTime:
        DateText(v, &m_s.m_strDeliveryTime);
        m_found |= kDelivery;
        break;
      case kPidCreationTime:
        DateText(v, &m_s.m_strCreationTime);
        m_found |= kCreation;
        break;
      case kPidModificationTime:
        DateText(v, &m_s.m_strModificationTime);
        m_found |= kModification;
        break;
      default: break;
    }
  }

  ItemSummary& m_s;
  CString m_representingName, m_senderName, m_address;
  bool m_hasRepresentingName = false;
  bool m_ansiReader;
  filetext::FileTextContext m_fileText;
  filetext::StatedPages m_stated;
  std::vector<Pending> m_pending;
  Fetch m_fetch;
  unsigned m_found = 0;
  bool m_cut = false;  // the value being used was read only in part
};

namespace {

// The most of one value a summary reads (an even count, so that UTF-16 text is cut between
// characters).
constexpr size_t kSummaryValueBytes = 32 * 1024;

// Walks a heap for the summary. Values come from the heap, from wide table cells, or,
// when a subnode list is given, from subnodes. Values in the heap are used where they
// lie; only a subnode's data is read into a buffer (its first kSummaryValueBytes), the last
// one kept until the next.
void Summarise(PstClass& reader, ItemSummary& s, heapwalk::HeapSource& source, SubnodeListEntry* subnodes,
               bool ansiReader, heapwalk::Result* result) {
  std::string read;
  SummaryFiller::Fetch fetch = [&](const heapwalk::Entry& e, ByteView* out, bool* cut) -> bool {
    if (IsInline(e.type)) return false;  // not a heap reference
    if (e.wide) {
      *out = e.cell;
      return true;
    }
    if (e.value == 0) return false;
    if (heapwalk::IsSubnodeNid(e.value)) {
      if (!subnodes) return false;
      // A row shows a few kilobytes of a text: a value kept in a subnode is read no
      // further, whatever its data tree claims.
      if (!reader.ReadSubnodeHead(e.value, subnodes, kSummaryValueBytes, &read, cut)) return false;
      *out = ByteView(reinterpret_cast<const BYTE*>(read.data()), read.size());
      return true;
    }
    heapwalk::Value v = source.ValueOf(e.value);
    if (v.kind == heapwalk::Value::kDrop || v.zeroFill) return false;
    *out = v.bytes;
    return true;
  };
  SummaryFiller filler(s, ansiReader, reader.m_textContext, std::move(fetch));
  heapwalk::Result r = heapwalk::Walk(source, filler);
  if (result) *result = r;
}

ItemSummary* SummariseHeap(PstClass& reader, ItemSummary& s, const BYTE* heap, WORD size, SubnodeListEntry* subnodes,
                           bool ansiReader) {
  s.Reset();
  if (!heap) return &s;
  heapwalk::SingleBlockSource source(ByteView(heap, size), nullptr);
  Summarise(reader, s, source, subnodes, ansiReader, nullptr);
  return &s;
}

}  // namespace

bool SummariseHeapAlone(PstClass& reader, const ByteView& heap, ItemSummary* summary) {
  summary->Reset();
  heapwalk::SingleBlockSource source(heap, nullptr);
  bool alone = true;
  SummaryFiller::Fetch fetch = [&](const heapwalk::Entry& e, ByteView* out, bool*) -> bool {
    if (IsInline(e.type)) return false;
    // A text other than UTF-16 reads by the file's code page, decided after the scan.
    if (e.type != 0x001F && e.type != 0x0040) alone = false;
    if (e.wide) {
      *out = e.cell;
      return true;
    }
    if (e.value == 0) return false;
    if (heapwalk::IsSubnodeNid(e.value)) {
      alone = false;
      return false;
    }
    heapwalk::Value v = source.ValueOf(e.value);
    if (v.kind == heapwalk::Value::kDrop || v.zeroFill) return false;
    *out = v.bytes;
    return true;
  };
  SummaryFiller filler(*summary, false, reader.m_textContext, std::move(fetch));
  heapwalk::Walk(source, filler);
  return alone;
}

ItemSummary* PstClass::ReadItemSummary(NamedPropertyNode**, BYTE* heap, WORD size, SubnodeListEntry* subnodes) {
  return SummariseHeap(*this, m_summary, heap, size, subnodes, false);
}

ItemSummary* Pst32Class::ReadItemSummary(NamedPropertyNode**, BYTE* heap, WORD size, SubnodeListEntry* subnodes) {
  return SummariseHeap(*this, m_summary, heap, size, subnodes, true);
}

ItemSummary* PstClass::ReadItemSummaryMultiBlock(NamedPropertyNode** ppNamed, BYTE* xblock, WORD size,
                                                 SubnodeListEntry* subnodes) {
  m_summary.Reset();
  ItemSummary* result = nullptr;
  if (xblock) {
    try {
      heapwalk::MultiBlockSource source(*this, ppNamed, subnodes, ByteView(xblock, size));
      heapwalk::Result r = heapwalk::Result::kBadHeap;
      Summarise(*this, m_summary, source, subnodes, m_nPstType == PST_TYPE_ANSI, &r);
      if (r == heapwalk::Result::kOk || r == heapwalk::Result::kStopped) result = &m_summary;
    } catch (const CFileException&) {
      result = nullptr;
    } catch (const std::bad_alloc&) {
      result = nullptr;
    }
  }
  std::free(xblock);
  return result;
}

namespace {

// Rows of a table context from its row index (TCINFO hidRowIndex, BTH of TCROWIDs), or -1
// when the table cannot be read. A row index without a root is an empty table.
int64_t TableRowCount(heapwalk::HeapSource& src, bool ansi) {
  uint16_t ibHnpm = 0, sig = 0;
  uint32_t hidUserRoot = 0;
  if (!src.Header(&ibHnpm, &sig, &hidUserRoot) || sig != heapwalk::kSigTableContext) return -1;
  heapwalk::Alloc tcinfo, index, leaf;
  if (!src.Struct(hidUserRoot, &tcinfo) || tcinfo.view.U8(0) != std::optional<uint8_t>(0x7C)) return -1;
  auto hidRowIndex = tcinfo.view.U32(10);
  if (!hidRowIndex || !src.Struct(*hidRowIndex, &index)) return -1;
  auto hidRoot = index.view.U32(4);
  if (!hidRoot || index.view.U16(0) != std::optional<uint16_t>(heapwalk::kRowIndexBthWord)) return -1;
  if (*hidRoot == 0) return 0;
  if (!src.Struct(*hidRoot, &leaf) || leaf.length < 0) return -1;
  return leaf.length / (ansi ? 6 : 8);
}

}  // namespace

// Whether the message has attachments: its attachment table exists and, where the table
// can be read, holds a row. An empty table is left behind when attachments are removed.
bool PstClass::HasAttachmentRows(SubnodeListEntry* subnodes) {
  if (!FindSubnode(subnodes, kNidAttachmentTable)) return false;
  BYTE* data = nullptr;
  const UINT64 n = ReadSubnodeData(m_ppNamedProps, kNidAttachmentTable, subnodes, &data);
  if (!data) return true;
  heapwalk::SingleBlockSource source(ByteView(data, static_cast<size_t>(n)), nullptr);
  const int64_t rows = TableRowCount(source, m_nPstType == PST_TYPE_ANSI);
  std::free(data);
  // A table that cannot be read here (spread over blocks, damaged) still says "attachments".
  return rows != 0;
}

UINT PstClass::StoreTextCodePage() const { return filetext::TextCodePage(filetext::StatedPages(), m_textContext); }

namespace {
// The blocks a summary's reads note, apart from the list the last item load left (which
// the preview and Save still read): the summary is marked when there are any.
class SummaryDamage {
 public:
  SummaryDamage(PstClass& reader, ItemSummary& summary) : m_reader(reader), m_summary(summary) {
    m_reader.SwapDamagedBlocks(m_kept);
  }
  ~SummaryDamage() {
    m_summary.m_bDamaged = !m_reader.DamagedBlocks().empty();
    m_reader.SwapDamagedBlocks(m_kept);
  }
  SummaryDamage(const SummaryDamage&) = delete;
  SummaryDamage& operator=(const SummaryDamage&) = delete;

 private:
  PstClass& m_reader;
  ItemSummary& m_summary;
  std::vector<UINT64> m_kept;
};
}  // namespace

bool PstClass::NotedSummary(const BlockDescriptor& block) {
  // Only a block the scan found whole where the index places it: a read of it would note
  // no damage either.
  if (!m_scanChecks || (block.bid & kInternalBid) || !ScanLookup().Sound(BlockKey(block.bid), block.ib)) return false;
  return m_scanChecks->Summaries().Find(block, &m_summary);
}

ItemSummary* PstClass::GetItemSummary(UINT64 nid) {
  if (GetNidType(nid) != 0x04) {  // NID_TYPE_NORMAL_MESSAGE only
    m_summary.SetFallback();
    m_summary.m_bDamaged = false;
    return &m_summary;
  }
  SummaryDamage damage(*this, m_summary);
  SubnodeListEntry* subnodes = nullptr;
  ItemSummary* got = nullptr;
  try {
    // Its blocks as its load finds them, with the same marks.
    std::optional<ItemBlocks> blocks = ItemBlocksOf(nid);
    if (!blocks) blocks.emplace();
    // An older version of a message the file holds later is marked, not passed for it.
    if (OlderNodeCopy(nid)) NoteDamagedBlock(0);
    std::optional<BlockDescriptor>& sub = blocks->sub;
    const std::optional<BlockDescriptor>& found = blocks->data;
    // A heap whose summary the scan noted is not read again.
    const bool noted = found && NotedSummary(*found);
    const BlockDescriptor* heap = found && !noted ? &*found : nullptr;
    // Rows of one folder lie apart: the row's blocks in one read of just their span.
    PlanBlockReads({sub ? &*sub : nullptr, heap}, true);
    if (sub) {
      // Read as the item's load reads it: a lost value counts where the item keeps it.
      subnodes = ReadMessageSubnodeList(&*sub);
      if (KeptValueLost(found ? &*found : nullptr, subnodes)) NoteDamagedBlock(found ? found->bid : 0);
      // Of its subnodes a row reads its attachment table only (a value kept in a subnode
      // is read alone).
      PlanBlockReads({heap, FindSubnode(subnodes, kNidAttachmentTable)}, true);
    }
    if (noted) {
      got = &m_summary;
    } else if (found) {
      const BlockDescriptor& block = *found;
      UINT64 size = 0;
      bool xblock = false;
      BYTE* data = ReadHeapBlock(block, &size, &xblock);
      if (data) {
        if (xblock) {
          got = ReadItemSummaryMultiBlock(m_ppNamedProps, data, static_cast<WORD>(size), subnodes);
        } else {
          try {
            got = ReadItemSummary(m_ppNamedProps, data, static_cast<WORD>(size), subnodes);
          } catch (const CFileException&) {
            got = nullptr;
          } catch (const std::bad_alloc&) {
            got = nullptr;
          }
          std::free(data);
        }
      }
    }
  } catch (const CFileException&) {
    got = nullptr;
  } catch (const std::bad_alloc&) {
    got = nullptr;
  }
  ClearBlockReadPlan();
  if (!got) {
    m_summary.SetFallback();
  } else {
    for (CString* t : {&m_summary.m_strSubmitTime, &m_summary.m_strDeliveryTime, &m_summary.m_strCreationTime,
                       &m_summary.m_strModificationTime})
      if (t->IsEmpty()) *t = "N/A";
    m_summary.m_bHasAttachments = HasAttachmentRows(subnodes) ? 1 : 0;
  }
  FreeSubnodeList(subnodes);
  return &m_summary;
}

namespace {

// Bytes the largest block takes in a 512-byte-page file, its trailer included.
constexpr UINT64 kLargestBlockAllocation = 8192;

// Does the property context of this heap block keep its BTH header or the BTH's entries in
// a later block? Then the block is the first of several that hold the heap.
bool RootsInLaterBlock(const ByteView& heap) {
  heapwalk::SingleBlockSource source(heap, nullptr);
  uint16_t ibHnpm = 0, sig = 0;
  uint32_t hidUserRoot = 0;
  if (!source.Header(&ibHnpm, &sig, &hidUserRoot) || sig != heapwalk::kSigPropertyContext) return false;
  if (hidUserRoot >> 16) return true;
  heapwalk::Alloc bth;
  if (!source.Struct(hidUserRoot, &bth)) return false;
  return (bth.view.U32(4).value_or(0) >> 16) != 0;
}

}  // namespace

template <class L>
ItemSummary* PstClass::DeepHitSummaryMultiBlock(UINT64 offset, DWORD length) {
  const std::optional<BlockDescriptor> own = DeepHitBlock<L>(offset, length);
  if (!own) return nullptr;
  const std::optional<UINT64> x = m_deepBlocks->xblockOf.Find(BlockKey(own->bid));
  if (!x) return nullptr;
  const std::optional<BlockDescriptor> xb = FindBlock(*x);
  if (!xb) return nullptr;
  UINT64 size = 0;
  bool xblock = false;
  BYTE* data = ReadHeapBlock(*xb, &size, &xblock);
  if (!data) return nullptr;
  if (!xblock) {
    std::free(data);
    return nullptr;
  }
  // Deep rows carry no subnode list.
  return ReadItemSummaryMultiBlock(m_ppNamedProps, data, static_cast<WORD>(size), nullptr);
}

ItemSummary* PstClass::GetDeepItemSummary(UINT64 offset, DWORD length) {
  BYTE* data = static_cast<BYTE*>(std::calloc(static_cast<size_t>(length) + 1, 1));
  if (!data) return nullptr;
  SummaryDamage damage(*this, m_summary);
  // Nothing tells a heap that another file's bytes may hold from this file's own.
  if (m_doubtedDeepHits.Contains(offset)) NoteDamagedBlock(0);
  // An older version of a message the file holds later is marked, not passed for it.
  if (OlderDeepCopy(offset)) NoteDamagedBlock(0);
  ItemSummary* got = nullptr;
  try {
    // Raw offsets: the Deep scan found the heap where it lies.
    const UINT read = ReadAt(offset, data, length);
    // Where a trailer pass indexes the blocks Deep loads (heaps not cyclic-encoded, 512-byte
    // pages), what it found of them marks the row. The scan's own pass gathers them in a
    // file on the block grid; a displaced file, or a run loaded from a snapshot, has them
    // gathered here once, as the first whole-message load would.
    const bool blocksKnown = !m_b4KPages && m_header.bCryptMethod() <= ENCRYPTION_COMPRESSIBLE;
    if (blocksKnown && !m_deepBlocks) {
      if (m_nPstType == PST_TYPE_ANSI)
        BuildDeepBlocks<pstlayout::Ansi>();
      else
        BuildDeepBlocks<pstlayout::Unicode512>();
    }
    const uint32_t storedCrc = blocksKnown ? pstcrc::Compute(data, length) : 0;
    DecodeBlock(0, data, read, m_header.bCryptMethod());
    if (blocksKnown &&
        (m_nPstType == PST_TYPE_ANSI
             ? DeepHitFoundDamage<pstlayout::Ansi>(offset, length, ByteView(data, length), storedCrc)
             : DeepHitFoundDamage<pstlayout::Unicode512>(offset, length, ByteView(data, length), storedCrc)))
      NoteDamagedBlock(0);
    // A property context spread over several blocks keeps its entries, or values its
    // entries name, behind this one: the blocks are found by their trailers, as for the
    // whole-message load. The first block of such a context is filled to the largest
    // block size, which a look at one trailer tells before the blocks are gathered.
    const bool ansi = m_nPstType == PST_TYPE_ANSI;
    auto startsFullBlock = [&] {
      const UINT64 trailer = pstlayout::BlockTrailerSize(ansi, false);
      // A trailer that closes a smaller block right behind the heap ends its block there.
      BYTE seen[16] = {};
      if (DeepHitTail(offset, seen, sizeof seen)) {
        const UINT64 cb = le::Get16(seen);
        const UINT64 first = pstlayout::StoredBlockSize(length, ansi, false);
        if (cb >= length && pstlayout::StoredBlockSize(cb, ansi, false) == first && first < kLargestBlockAllocation)
          return false;
      }
      const UINT64 at = offset + kLargestBlockAllocation - trailer;
      BYTE cb[2] = {};
      return ReadAt(at, cb, sizeof cb) == sizeof cb && le::Get16(cb) == kLargestBlockAllocation - trailer;
    };
    if (!m_b4KPages && m_header.bCryptMethod() <= ENCRYPTION_COMPRESSIBLE &&
        (RootsInLaterBlock(ByteView(data, length)) || startsFullBlock())) {
      got = m_nPstType == PST_TYPE_ANSI ? DeepHitSummaryMultiBlock<pstlayout::Ansi>(offset, length)
                                        : DeepHitSummaryMultiBlock<pstlayout::Unicode512>(offset, length);
    }
    if (!got) got = ReadItemSummary(m_ppNamedProps, data, static_cast<WORD>(length), nullptr);
  } catch (const CFileException&) {
    got = nullptr;
  } catch (const std::bad_alloc&) {
    got = nullptr;
  }
  std::free(data);
  return got;
}
