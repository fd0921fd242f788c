// Loading items from message nodes, embedded messages and Deep hits; their attachments,
// entry IDs and release.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <new>

#include "items/hex_text.h"
#include "items/item_records.h"
#include "reader/file_text.h"
#include "reader/format.h"
#include "reader/pst_crc.h"
#include "reader/pst_class.h"
#include "reader/pst_layout.h"
#include "reader/subnode_pairing.h"

namespace {

using Rows = PropertyRows;

// The subnode list of a message whose block is bid (0: none).
SubnodeList ReadMessageSubnodesOf(PstClass& r, UINT64 bid) {
  SubnodeList list;
  if (bid == 0) return list;
  if (std::optional<BlockDescriptor> d = r.FindBlock(bid))
    list.reset(r.ReadMessageSubnodeList(&*d));
  else
    r.NoteDamagedBlock(bid);
  return list;
}

}  // namespace

void PstClass::LoadAttachments(NamedPropertyNode** ppNamed, ItemRecord* item, SubnodeListEntry* subnodes) {
  SubnodeListEntry* table = FindSubnodeEntry(subnodes, kNidAttachmentTable);
  if (!table || !table->pBlock) return;
  Rows rows(ReadHeapRows(ppNamed, *table->pBlock, subnodes));
  if (!rows) return;
  // One record per row the table gave; a row count in the table that promises more rows
  // than it holds (damage) makes no empty records.
  size_t count = 0;
  for (PropertyRow* r = rows.get(); r; r = r->pNext) ++count;
  for (size_t i = 0; i < count; ++i) {
    AttachmentRecord* a = new (std::nothrow) AttachmentRecord();
    if (!a) break;
    a->pNext = item->pAttachments;
    item->pAttachments = a;
  }
  // Table rows and attachment objects are built through a scratch item: their other
  // properties (creation time, record key, ...) are the attachment's, not the message's.
  auto buildInto = [this, item](AttachmentRecord* cursor, PropertyRow* list) {
    ItemRecord scratch;
    scratch.pCurAttachment = cursor;
    scratch.nCodePage = item->nCodePage;  // attachment rows state none of their own
    BuildItem(list, &scratch);
  };
  buildInto(item->pAttachments, rows.get());
  rows.reset();
  // The rows came last first, and so did the records they filled: turned round, the list
  // holds the attachments in the table's order for every reader of it.
  AttachmentRecord* inOrder = nullptr;
  while (AttachmentRecord* a = item->pAttachments) {
    item->pAttachments = a->pNext;
    a->pNext = inOrder;
    inOrder = a;
  }
  item->pAttachments = inOrder;

  for (AttachmentRecord* a = item->pAttachments; a; a = a->pNext) {
    SubnodeListEntry* object = FindSubnodeEntry(subnodes, a->nidSubnode);
    if (!object || !object->pBlock) {
      // The table names an attachment the list lacks: the item lost it, not an empty one.
      if (!a->pbData) {
        a->fDataLost = 1;
        NoteDamagedBlock(table->pBlock->bid);
      }
      continue;
    }
    // No subnode list: data held in a subnode of the object are read on demand only.
    Rows objectRows(ReadHeapRows(ppNamed, *object->pBlock, nullptr));
    if (!objectRows) continue;
    buildInto(a, objectRows.get());
    objectRows.reset();
    // The data's own subnode (0x3701 held outside the object, or an embedded message)
    // is one of the object's subnodes; another nested subnode may carry the same NID.
    SubnodeListEntry* data = FindChildSubnode(object, a->nidSubnode);
    if (!data && a->nidSubnode != object->nid) data = FindSubnodeEntry(subnodes, a->nidSubnode);
    if (data && data != object && data->pBlock) {
      a->bidData = data->pBlock->bid;
      a->bidSubnodes = data->bidSub;
      a->fDataInSubnode = 1;
    } else {
      a->bidData = object->pBlock->bid;
      // Data held apart whose subnode or block is gone: not an empty attachment.
      a->fDataLost = a->nidSubnode != object->nid && !a->pbData ? 1 : 0;
    }
  }
  item->pCurAttachment = item->pAttachments;
}

namespace {

// What a data tree promises (XBLOCK or XXBLOCK lcbTotal), so that a short delivery is
// told apart from a whole one; -1 for a single data block.
INT64 PromisedSize(PstClass& r, const BlockDescriptor& block) {
  if (!(block.bid & kInternalBid)) return -1;
  const ByteView v = r.ReadPlainBlockScratch(block.ib, block.cb, block.bid, false, PstClass::kScratchRoot);
  return v.U8(0) == kXBlockType ? static_cast<INT64>(v.U32(4).value_or(0)) : -1;
}

// A text value of a table row up to its terminator: UTF-16LE (PtypString) or 8-bit in
// the item's code page.
CString RowText(UINT codePage, const PropertyRecord& r) {
  if (r.nPropType != 0x001F && r.nPropType != 0x001E) return CString();
  return filetext::Decode(codePage, ByteView(r.pValue, static_cast<size_t>(r.nSize)), r.nPropType == 0x001F);
}

// The recipient table's columns a recipient record takes; its two dozen others are not made
// into rows.
bool RecipientColumn(uint16_t id) {
  switch (id) {
    case 0x0C15:
    case 0x3001:
    case 0x5FF6:
    case 0x3002:
    case 0x3003:
    case 0x39FE: return true;
    default: return false;
  }
}

}  // namespace

void PstClass::LoadRecipients(NamedPropertyNode** ppNamed, ItemRecord* item, SubnodeListEntry* subnodes) {
  SubnodeListEntry* table = FindSubnodeEntry(subnodes, kNidRecipientTable);
  if (!table || !table->pBlock) return;
  Rows rows(ReadHeapRows(ppNamed, *table->pBlock, subnodes, RecipientColumn));
  size_t count = 0;
  for (const PropertyRow* row = rows.get(); row; row = row->pNext) ++count;
  item->recipients.reserve(item->recipients.size() + count);
  for (PropertyRow* row = rows.get(); row; row = row->pNext) {
    RecipientRecord rec;
    // PidTagRecipientDisplayName, decoded only where PidTagDisplayName gives no name.
    const PropertyRecord* recipientName = nullptr;
    for (DWORD i = 0; i < row->nCount && row->ppRecords; ++i) {
      const PropertyRecord* r = row->ppRecords[i];
      if (!r) break;
      switch (r->nPropId) {
        case 0x0C15:  // PidTagRecipientType
          if (r->pValue && r->nSize >= 4) {
            uint32_t type = 0;
            std::memcpy(&type, r->pValue, 4);
            rec.nType = static_cast<int32_t>(type & 0xF);  // high bits flag resent recipients
          }
          break;
        case 0x3001: rec.strName = RowText(item->nCodePage, *r); break;
        case 0x5FF6: recipientName = r; break;
        case 0x3002: rec.strAddressType = RowText(item->nCodePage, *r); break;
        case 0x3003: rec.strAddress = RowText(item->nCodePage, *r); break;
        case 0x39FE: rec.strSmtpAddress = RowText(item->nCodePage, *r); break;
        default: break;
      }
    }
    if (rec.strName.IsEmpty() && recipientName) rec.strName = RowText(item->nCodePage, *recipientName);
    if (rec.strName.IsEmpty() && rec.strAddress.IsEmpty() && rec.strSmtpAddress.IsEmpty()) continue;
    item->recipients.push_back(std::move(rec));
  }
  // The rows came last first.
  std::reverse(item->recipients.begin(), item->recipients.end());
}

ItemRecord* PstClass::LoadItemFromBlock(NamedPropertyNode** ppNamed, const BlockDescriptor& block,
                                        SubnodeListEntry* subnodes, int32_t depth) {
  Rows rows;
  {
    SubnodeValuesScope named(*this, block.bid);
    rows.reset(ReadHeapRows(ppNamed, block, subnodes));
  }
  if (!rows) return nullptr;
  std::unique_ptr<ItemRecord> item(new (std::nothrow) ItemRecord());
  if (!item) return nullptr;
  BuildItem(rows.get(), item.get());
  rows.reset();
  item->nEmbeddingDepth = depth;
  try {
    LoadAttachments(ppNamed, item.get(), subnodes);
  } catch (const CFileException&) {
    // A failure among the attachments keeps the message and what its attachments got.
    item->pCurAttachment = item->pAttachments;
  } catch (const std::bad_alloc&) {
    item->pCurAttachment = item->pAttachments;
  }
  try {
    LoadRecipients(ppNamed, item.get(), subnodes);
  } catch (const CFileException&) {
    // Without its recipient table the message keeps its display lists.
  } catch (const std::bad_alloc&) {}
  item->damagedBlocks = m_vecDamagedBlocks;
  return item.release();
}

ItemRecord* PstClass::LoadItem(NamedPropertyNode** ppNamed, UINT64 nid) {
  ClearDamagedBlocks();
  try {
    const std::optional<ItemBlocks> blocks = ItemBlocksOf(nid);
    if (!blocks) return nullptr;
    std::shared_ptr<ItemReadBudget> budget = NewItemReadBudget();
    ItemReadScope scope(*this, budget.get());
    SubnodeList subnodes;
    std::optional<BlockDescriptor> sub = blocks->sub;
    const std::optional<BlockDescriptor>& found = blocks->data;
    // The item's reads planned from the block index: its two blocks, then with its subnodes'.
    PlanBlockReads({sub ? &*sub : nullptr, found ? &*found : nullptr});
    struct PlanEnd {
      PstClass& r;
      ~PlanEnd() { r.ClearBlockReadPlan(); }
    } planEnd{*this};
    if (sub) {
      subnodes.reset(ReadMessageSubnodeList(&*sub));
      PlanSubnodeReads(found ? &*found : nullptr, subnodes.get());
    } else if (blocks->bidSub != 0) {
      // A subnode list the node names but the index lacks: the item loses its subnodes.
      NoteDamagedBlock(blocks->bidSub);
    }
    if (!found) return nullptr;
    ItemRecord* item = LoadItemFromBlock(ppNamed, *found, subnodes.get(), 0);
    if (item) item->readBudget = std::move(budget);
    if (item && OlderNodeCopy(nid)) item->fOlderVersion = 1;
    return item;
  } catch (const CFileException&) {
    return nullptr;
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

namespace {

// ENTRYID: rgbFlags (zero), the store's record key, the NID (its high half only in Unicode
// files and only when it is not zero); as hex, two characters a byte.
size_t EntryIdLength(const std::vector<BYTE>& key, UINT64 nid, bool unicode) {
  const size_t halves = (unicode && (nid >> 32) != 0) ? 2 : 1;
  return 2 * (4 + key.size() + 4 * halves);
}

void PutEntryId(const std::vector<BYTE>& key, UINT64 nid, bool unicode, char16_t* at) {
  for (int i = 0; i < 4; ++i) at = items::PutHex(0, at);
  for (BYTE b : key) at = items::PutHex(b, at);
  const int halves = (unicode && (nid >> 32) != 0) ? 2 : 1;
  for (int h = 0; h < halves; ++h)
    for (int i = 0; i < 4; ++i) at = items::PutHex(static_cast<BYTE>(nid >> (32 * h + 8 * i)), at);
}

}  // namespace

std::u16string PstClass::EntryIdText(UINT64 nid) const {
  if (!m_recordKey) return std::u16string();
  const bool unicode = m_nPstType == PST_TYPE_UNICODE;
  std::u16string text(EntryIdLength(*m_recordKey, nid, unicode), u'\0');
  PutEntryId(*m_recordKey, nid, unicode, text.data());
  return text;
}

ItemRecord* PstClass::LoadItemWithEntryId(UINT64 nid) {
  ItemRecord* item = LoadItem(m_ppNamedProps, nid);
  if (!item || !m_recordKey) return item;
  try {
    // Written straight into the item's field.
    const bool unicode = m_nPstType == PST_TYPE_UNICODE;
    const size_t length = EntryIdLength(*m_recordKey, nid, unicode);
    char16_t* text = new char16_t[length + 1];
    PutEntryId(*m_recordKey, nid, unicode, text);
    text[length] = 0;  // terminated, though cbEntryIdHex counts none
    item->pwszEntryIdHex = text;
    item->cbEntryIdHex = static_cast<DWORD>(length * sizeof(char16_t));
  } catch (const std::bad_alloc&) {
    // The item without its entry ID.
  }
  return item;
}

ItemRecord* PstClass::LoadItemAtOffset(UINT64 offset, DWORD size) {
  ClearDamagedBlocks();
  if (m_doubtedDeepHits.Contains(offset)) NoteDamagedBlock(0);
  // A heap is handed to the parsers with a 16-bit size: a longer hit is no heap.
  if (size == 0 || size > 0xFFFF) return nullptr;
  std::shared_ptr<ItemReadBudget> budget = NewItemReadBudget();
  ItemReadScope scope(*this, budget.get());
  ItemRecord* item = LoadItemAtOffsetBudgeted(offset, size);
  if (item) item->readBudget = std::move(budget);
  if (item && OlderDeepCopy(offset)) item->fOlderVersion = 1;
  return item;
}

ItemRecord* PstClass::LoadItemAtOffsetBudgeted(UINT64 offset, DWORD size) {
  // The whole message where the block holding the heap can be told by its trailer: its
  // subnodes (bodies, attachments) and the rest of a property context spread over an
  // XBLOCK. Deep mode reads files without the cyclic encoding and with 512-byte pages.
  if (!m_b4KPages && m_header.bCryptMethod() <= ENCRYPTION_COMPRESSIBLE) {
    ItemRecord* whole = nullptr;
    try {
      whole = m_nPstType == PST_TYPE_ANSI ? LoadDeepHitWhole<pstlayout::Ansi>(offset, size)
                                          : LoadDeepHitWhole<pstlayout::Unicode512>(offset, size);
    } catch (const CFileException&) {
      whole = nullptr;
    } catch (const std::bad_alloc&) {
      whole = nullptr;
    }
    if (whole) return whole;
  }
  BYTE* data = static_cast<BYTE*>(std::calloc(static_cast<size_t>(size) + 1, 1));
  if (!data) return nullptr;
  UINT64 heapBid = 0;  // as the trailer behind the heap names it, if it can be read
  try {
    // Raw offsets: the Deep scan found the heap where it lies. What lies past the end of
    // the file reads as zeros.
    ReadAt(offset, data, size);
    // The block that holds the heap could not be placed: its bytes are vouched for only
    // when the trailer right behind them gives their size and their check value.
    if (!m_b4KPages) {
      const bool ansi = m_nPstType == PST_TYPE_ANSI;
      const UINT trailerSize = ansi ? 12 : 16;
      const UINT64 allocation = (static_cast<UINT64>(size) + trailerSize + 63) / 64 * 64;
      BYTE trailer[16] = {};
      const bool read = ReadAt(offset + allocation - trailerSize, trailer, trailerSize) == trailerSize;
      const UINT64 bid = ansi ? le::Get32(trailer + 4) : le::Get64(trailer + 8);
      heapBid = bid;
      if (!read || le::Get16(trailer) != size || pstcrc::Compute(data, size) != le::Get32(trailer + (ansi ? 8 : 4)))
        NoteDamagedBlock(bid);
    }
    // The Deep scan only runs on files without the cyclic encoding, whose key is the BID.
    DecodeBlock(0, data, size, m_header.bCryptMethod());
    // No subnode list: a message that says it has attachments is shown without them.
    if (pairing::ReadNeeds(*this, ByteView(data, size), false).hasAttachments) NoteDamagedBlock(heapBid);
  } catch (const CFileException&) {
    std::free(data);
    return nullptr;
  } catch (const std::bad_alloc&) {
    std::free(data);
    return nullptr;
  }
  Rows rows;
  try {
    // No subnode list: every value the heap keeps in a subnode is missing from the item.
    SubnodeValuesScope named(*this, heapBid);
    rows.reset(ParseHeapOnNode(m_ppNamedProps, data, static_cast<WORD>(size), nullptr));
  } catch (const CFileException&) {
    return nullptr;
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
  if (!rows) return nullptr;
  ItemRecord* item = new (std::nothrow) ItemRecord();
  if (item) {
    BuildItem(rows.get(), item);
    item->damagedBlocks = m_vecDamagedBlocks;
  }
  return item;
}

ItemRecord* PstClass::LoadEmbeddedItem(const ItemRecord* owner, const AttachmentRecord* attachment) {
  if (!owner || !attachment || !attachment->fDataInSubnode) return nullptr;
  if (attachment->nAttachMethod != kAttachEmbeddedMessage) return nullptr;
  // Each embedded message names its own subnodes; a damaged file can make them loop.
  const int32_t depth = owner->nEmbeddingDepth + 1;
  if (depth > kMaxEmbeddingDepth || depth < 1) return nullptr;
  try {
    const std::optional<BlockDescriptor> found = FindBlock(attachment->bidData);
    if (!found) return nullptr;
    const BlockDescriptor block = *found;
    // The embedded item names the blocks it read; its owner's list gains them as well.
    struct Merge {
      PstClass& reader;
      std::vector<UINT64> owners;
      ~Merge() {
        reader.SwapDamagedBlocks(owners);
        try {
          for (UINT64 bid : owners) reader.NoteDamagedBlock(bid);
        } catch (const std::bad_alloc&) {
          // The owner keeps the blocks it had noted.
        }
      }
    } merge{*this, {}};
    merge.owners.swap(m_vecDamagedBlocks);
    // The embedded item's reads are its owner's: they share one budget.
    std::shared_ptr<ItemReadBudget> budget = owner->readBudget ? owner->readBudget : NewItemReadBudget();
    ItemReadScope scope(*this, budget.get());
    SubnodeList subnodes = ReadMessageSubnodesOf(*this, attachment->bidSubnodes);
    ItemRecord* item = LoadItemFromBlock(m_ppNamedProps, block, subnodes.get(), depth);
    if (item) item->readBudget = std::move(budget);
    return item;
  } catch (const CFileException&) {
    return nullptr;
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

void ItemDeleter::operator()(ItemRecord* item) const {
  if (reader)
    reader->FreeItem(item);
  else
    delete item;
}

int PstClass::FreeItem(ItemRecord* item) {
  if (!item) return 1;
  delete item;  // the records release what they own, the lists and the attachment list included
  return 1;
}

int PstClass::ReadAttachmentData(NamedPropertyNode**, AttachmentRecord* attachment, void* output) {
  if (!attachment) return 1;
  const std::optional<BlockDescriptor> found = FindBlock(attachment->bidData);
  if (!found) return -1;
  m_attachBlock = *found;
  if (!m_pCollectBuffer || !m_bCollect) return 0;  // nowhere to deliver to
  try {
    const INT64 expected = PromisedSize(*this, m_attachBlock);
    DataSink sink;
    sink.fCollect = output ? 1 : 0;
    sink.fBase64 = 1;
    const INT64 got = ReadBlockData(m_attachBlock, &sink);
    attachment->cbData = static_cast<UINT64>(static_cast<INT64>(static_cast<int32_t>(got)));
    if (got <= 0 && m_attachBlock.cb != 0) return 0;
    if (m_bDataTreeCut) return 0;
    if (expected >= 0 && got != expected) return 0;
    if (static_cast<UINT64>(got) > COLLECT_LIMIT) return 0;
    return 1;
  } catch (const CFileException&) {
    return 0;
  } catch (const std::bad_alloc&) {
    return 0;
  }
}

int PstClass::StreamAttachmentData(const AttachmentRecord* attachment,
                                   const std::function<bool(const BYTE* data, UINT64 size)>& chunk, UINT64* size) {
  *size = 0;
  if (!attachment) return -1;
  const std::optional<BlockDescriptor> found = FindBlock(attachment->bidData);
  if (!found) return -1;
  const BlockDescriptor block = *found;
  const BYTE savedCollect = m_bCollect;
  m_bCollect = 0;
  int result = 0;
  UINT64 taken = 0;
  // What chunk itself throws is the caller's failure, not the file's: it stops the read
  // like a refused piece, and goes back to the caller once the reader is in order again.
  std::exception_ptr chunkFailed;
  try {
    const INT64 expected = PromisedSize(*this, block);
    DataSink sink;
    sink.chunk = [&chunk, &taken, &chunkFailed](const BYTE* data, UINT64 n) {
      try {
        if (!chunk(data, n)) return false;
      } catch (...) {
        chunkFailed = std::current_exception();
        return false;
      }
      taken += n;
      return true;
    };
    // The read stops at what the tree claims, at what the file can hold and at what the
    // item may still read.
    const INT64 got = ReadBlockData(block, &sink);
    const bool whole = expected >= 0 ? got == expected : (got > 0 || block.cb == 0);
    result = whole && !m_bDataTreeCut && static_cast<UINT64>(got) == taken ? 1 : 0;
  } catch (const CFileException&) {
    result = 0;
  } catch (const std::bad_alloc&) {
    result = 0;
  }
  m_bCollect = savedCollect;
  *size = taken;
  if (chunkFailed) std::rethrow_exception(chunkFailed);
  return result;
}
