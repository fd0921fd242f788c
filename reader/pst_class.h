// The PST store reader. PstClass reads Unicode files (512-byte or 4 KB pages);
// Pst32Class reads ANSI files. Callers hold either through a PstClass pointer, made by
// MakePstReader (below).
#pragma once
#include <algorithm>
#include <cstdlib>
#include <functional>
#include <initializer_list>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "platform/app_core.h"
#include "platform/cstring.h"
#include "platform/run_context.h"
#include "platform/file.h"
#include "platform/filetime.h"
#include "platform/window.h"
#include "reader/item_read_budget.h"
#include "reader/item_summary.h"
#include "reader/node_id_map.h"
#include "reader/properties.h"
#include "reader/block_index.h"
#include "reader/block_read_window.h"
#include "reader/byte_view.h"
#include "reader/deep_hit_list.h"
#include "reader/dist_list_member.h"
#include "reader/file_text.h"
#include "reader/owned.h"
#include "reader/records.h"
#include "reader/scan_checks.h"
#include "reader/shared_vector.h"

struct NamedPropertyNode;
struct PropertyRow;
struct SubnodeListEntry;
struct ItemSummary;
struct ItemRecord;
struct DataSink;
struct CurrentItemRecord;
struct AttachmentRecord;

typedef void* HTREEITEM;

// One subnode of a subnode list (MS-PST SLENTRY) with the descriptor of its data block.
// Entries and their descriptors are heap blocks (malloc) released by FreeSubnodeList.
// Nested subnodes follow their parent in the list, one level deeper.
struct SubnodeIndex;
struct SubnodeListEntry {
  DWORD nid = 0;
  BlockDescriptor* pBlock = nullptr;
  SubnodeListEntry* pNext = nullptr;
  UINT64 bidSub = 0;  // the SLENTRY's bidSub: the block of this subnode's own subnodes
  BYTE nLevel = 0;    // 0 for the node's own subnodes
  // Lookups by NID from this entry on, built on the first lookup and dropped when the
  // list grows, so that finding each of many subnodes costs no walk of the list.
  SubnodeIndex* pIndex = nullptr;
};

// How a data read delivers a node's bytes: into the caller's heap buffer through ppOut,
// (while a writer collects) into the lent collect buffer, or piece by piece to chunk as
// the blocks are read (false from chunk ends the read, which is then cut). chunk does not
// throw: an exception of the caller's is kept and thrown again after the read, as
// StreamAttachmentData does, so that the read ends as it ends for a refused piece.
struct DataSink {
  std::function<bool(const BYTE* data, UINT64 size)> chunk;
  BYTE** ppOut = nullptr;
  DWORD fCollect = 0;
  DWORD fBase64 = 0;  // the caller's base64 state; the reader delivers the same bytes either way
  BYTE abCarry[3] = {};
  DWORD cbCarry = 0;
  UINT64 cbOutRoom = 0;  // ppOut: bytes *ppOut can hold, so that it grows by doubling
  // A table's row matrix: each block of the tree holds whole rows of this size and leaves
  // its tail unused, so only the whole rows of each block are delivered (0: every byte).
  UINT64 cbRowUnit = 0;
};

// Size of the collect buffer that a writer lends; a data-tree read copies at most this much.
constexpr UINT64 COLLECT_LIMIT = 0x1E00000;

// Node-list and block-index entries that mark the end of a completed B-tree load.
constexpr UINT64 kIndexEndKey = 999999999999ULL;
constexpr int32_t kNodeIndexEndValue = 999999;

// Deep mode's whole messages (reader/deep_blocks.h).
struct DeepBlocks;

// What a run loads into a reader, and all a copy of it (OpenCopy) needs: the settings it
// ran with, the file's layout, the node list and its NID order, the block index, the Deep
// hits and blocks, the store's record key and code page. One value, so that a copy takes
// it whole; the reader derives from it, so that its members keep their names. The large
// parts (node list, NID order, block index, Deep blocks) are shared by the copies, not
// copied, as long as none changes them.
struct LoadedState {
  // The run's settings.
  int m_nPstType = 0;
  int m_bNonEnglishChars = 0;
  int m_nEncryption = 0;
  int m_bPlainTextPart = 0;
  // Which properties an item keeps (SetKeptProperties); null: every one.
  bool (*m_keepsProperty)(DWORD id) = nullptr;
  // The file's layout.
  UINT64 m_nFileSize = 0;
  INT64 m_nAdjustmentFactor = 0;
  BYTE m_b4KPages = 0;
  HEADER m_header;
  HEADER32 m_header32;  // the ANSI reader's header
  // What the damaged-layout detection found.
  int m_nDamagedVersion = PST_VERSION_UNKNOWN - 1;  // below every result: no damaged layout
  BYTE m_nDamagedEncryption = 4;                    // 4: read it from the header found
  // Copies (the readers of other threads) share the loaded list; see shared_vector.h.
  SharedVector<NodeRecord> m_vecNodes;
  // For FindNodeIndex: the indexes of m_vecNodes ordered by NID, then by index; built for
  // the list whose stamp it notes, and shared with the copies of the reader.
  std::shared_ptr<const std::vector<uint32_t>> m_nodeOrder;
  uint64_t m_nNodeOrderStamp = 0;
  NodeIdMap m_mapNodes;
  // Node-list leaf pages whose check failed: NID -> the page's BID and the data block the
  // page gives the node (a stale page may list the node too).
  std::unordered_map<UINT64, std::pair<UINT64, UINT64>> m_mapNodesOnDamagedPages;
  // The block index: key -> spill record number, with the record's contents beside it.
  BlockIndex m_blockIndex;
  std::map<UINT64, UINT64> m_mapWantedBlocks;
  // Where the page scan's search of block trailers began when it went on to the end of the
  // file (0: none did): the search for wanted blocks has looked at the rest already.
  UINT64 m_nTrailersSearchedFrom = 0;
  UINT64 m_nNextNodeIndex = 1;
  UINT64 m_nNextBlockNumber = 1;
  UINT64 m_nDeletedItemsIndex = 0;
  DeepHitList m_deepHits;
  // The offsets of the Deep hits that another file's bytes may hold (see
  // DoubtDeepHitsOffTheHeadersTree): their rows are marked damaged.
  DeepHitMarks m_doubtedDeepHits;
  // Deep mode's whole messages: the blocks found by their trailers (entered into the block
  // index at their raw offsets), the subnode lists among them and the XBLOCKs by their
  // first block. Built at the first item load of a Deep hit, or at the first summary of a
  // property context whose structures lie in later blocks.
  std::shared_ptr<DeepBlocks> m_deepBlocks;
  std::vector<CString> m_vecCategories;
  // The message store's record key (none when not read) and how the file's 8-bit text
  // reads where an item states no code page. Both are set by ReadFileContext, the step
  // that follows each mode's scan (Standard and Advanced: once the folders are linked;
  // Deep: once the byte scan and the named-property map are done) and a snapshot's
  // restore; before it the key is none and the context undecided (the ANSI code page of
  // the moment).
  std::optional<std::vector<BYTE>> m_recordKey;
  filetext::FileTextContext m_textContext;
  // What Advanced mode's page scan found of every block (none in the other modes, and
  // after a snapshot is loaded): the listing marks rows by it.
  std::shared_ptr<const ScanBlockChecks> m_scanChecks;
  // The rows marked damaged so far, shared by the copies of the reader.
  std::shared_ptr<RowMarks> m_rowMarks = std::make_shared<RowMarks>();
};

// The rebuild of message nodes from the folders' tables (reader/pst_rebuild.cpp), and
// what it takes from the page scan's windows of the heaps there.
template <class L>
class TableRebuild;
struct ScannedHeaps;

// One class, declared here whole; each group of members below names the file that defines
// it. Those in items/ and export/ are plain members, so that reader/ links on its own (its
// objects call none of them) and a program that uses them links those libraries. Adding
// an operation: its declaration here, its body in the file its group names.
class PstClass : public LoadedState {
 public:
  // reader/pst_class.cpp
  PstClass();
  virtual ~PstClass();
  PstClass(const PstClass&) = delete;
  PstClass& operator=(const PstClass&) = delete;
  // An ANSI file's reader (a Pst32Class); inline, below Pst32Class.
  bool IsAnsi() const;

  // ---- virtual operations: what the ANSI reader reads its own way ----
  // Each is defined with Pst32Class's override beside it, in reader/: ReadHeader in
  // pst_header.cpp; the B-tree loads and page reads in pst_btree.cpp; ParseHeapOnNode in
  // pst_heap.cpp; ReadDataTree in pst_datatree.cpp; the CompareNoCase pair in
  // pst_class.cpp; LoadNamedPropertyMap in pst_named_props.cpp; ReadSubnodeList in
  // pst_subnodes.cpp; LookupBlock in pst_blocks.cpp; ReadNodeProperties in pst_props.cpp;
  // ReadFolderName in pst_folder_names.cpp; ReadItemSummary in pst_summary.cpp; ScanPages
  // in pst_pagescan.cpp; RecoverDeletedBlocks in pst_deleted.cpp; FindAdjustmentFactor in
  // pst_align.cpp.
  // Who owns what they hand out: property lists (ParseHeapOnNode, ReadNodeProperties) and
  // subnode lists (ReadSubnodeList) are the caller's, released with FreePropertyRows and
  // FreeSubnodeList (PropertyRows, SubnodeList); ReadItemSummary gives m_summary, the
  // reader's, overwritten by the next summary; LookupBlock as said below.
  virtual int ReadHeader(BYTE encryption);
  virtual int LoadNodeBTree();
  virtual int ReadNodeBTreePage(UINT64 offset);
  virtual int ReadBlockBTreePage(UINT64 offset);
  virtual int LoadBlockBTree();
  virtual PropertyRow* ParseHeapOnNode(NamedPropertyNode** ppNamed, BYTE* heap, WORD size, SubnodeListEntry* subnodes);
  // The running offset after the last byte delivered; 0 when the read failed. The two
  // readers differ in what they let through: this one lets a read error of the file
  // (CFileException) and a failed allocation (std::bad_alloc) reach its caller, while
  // Pst32Class::ReadDataTree catches both and returns 0. The sink's chunk never throws
  // here (StreamAttachmentData keeps its caller's exceptions apart).
  virtual UINT64 ReadDataTree(NamedPropertyNode** ppNamed, UINT64 bid, DataSink* sink, UINT64 offset);
  virtual int CompareNoCaseN(const char* literal, const void* text, int count);
  virtual int CompareNoCase(const char* literal, const void* text);
  virtual int LoadNamedPropertyMap();
  // Deep mode's map, where the Deep scan indexed the file's blocks: its node found by a
  // bounded descent of the node B-tree from the header's root. 1 when loaded, else 0 and
  // nothing changes.
  int LoadDeepNamedPropertyMap();
  virtual SubnodeListEntry* ReadSubnodeList(BlockDescriptor* block, SubnodeListEntry* list);
  // A message's own list, read for the message's load or its row. In a Deep run, or where
  // the reader knows which properties items keep (SetKeptProperties), a value subnode of the
  // message's own level (not its tables, not an attachment object) whose block is missing
  // stays in the list without a block and is not noted: the load notes it where it reads
  // the value (ReadRowMatrix), and a value no read of the item names is no loss. Otherwise
  // the same as ReadSubnodeList.
  SubnodeListEntry* ReadMessageSubnodeList(BlockDescriptor* block);
  // Whether a message's own list, read by ReadMessageSubnodeList, lacks the block of a value
  // that its heap (in the block heap; none: not found) names for a property the item keeps:
  // the loss its load counts. Reads the heap only where the list lacks a value's block
  // (reader/kept_values.cpp).
  bool KeptValueLost(const BlockDescriptor* heap, SubnodeListEntry* subnodes);
  // The reader's scratch descriptor (m_blockLookup), overwritten by the next lookup and
  // never freed by the caller; NULL when the block is not in the index. FindBlock gives the
  // same descriptor by value.
  virtual BlockDescriptor* LookupBlock(UINT64 bid);
  virtual PropertyRow* ReadNodeProperties(NamedPropertyNode** ppNamed, UINT64 bid, SubnodeListEntry* subnodes);
  virtual CString ReadFolderName(NamedPropertyNode** ppNamed, BYTE* heap, WORD size, SubnodeListEntry* subnodes);
  virtual ItemSummary* ReadItemSummary(NamedPropertyNode** ppNamed, BYTE* heap, WORD size, SubnodeListEntry* subnodes);
  virtual int ScanPages(BYTE encryption);
  virtual int RecoverDeletedBlocks();
  virtual INT64 FindAdjustmentFactor();

  // ---- writers (export/), each writing either file type ----
  // export/message_writer.cpp
  CString SaveMessageAsEml(ItemRecord* item, CString path, UINT64 nid, UINT64 number, CString folder);
  CString SaveMessageAsMime(ItemRecord* item, CString path, UINT64 nid);
  // export/vcard_writer.cpp
  CString SaveContactAsVcf(ItemRecord* item, CString path);
  // export/ical_writer.cpp
  CString SaveAppointmentAsIcs(ItemRecord* item, CString path);
  // export/body_text.cpp
  int SaveBodyAsText(ItemRecord* item, CString path);

  // ---- writer text helpers (export/text_helpers.cpp) ----
  // Base64 of the bytes without line breaks into m_strBase64; returns its length.
  int Base64EncodeToString(const BYTE* data, int length);
  // The text of the last Base64EncodeToString, until the next one.
  const std::string& Base64Text() const { return m_strBase64; }
  // The same text in a new zero-padded block (two NULs after it) that the caller frees
  // with free(); returns the text's length (0 with *out null when out of memory).
  int Base64EncodeAlloc(char** out, const BYTE* data, int length);
  // 8-bit text in a code page (unknown pages read as the ANSI code page) to UTF-16.
  static CString MultiByteToCString(UINT codePage, const char* text);
  // The same text as UTF-8 in a new block followed by two NULs (free()), or null.
  static char* CodePageToUtf8(UINT codePage, const char* text);

  // ---- attachment saving (export/attachment_saving.cpp) ----
  // Attachment number (from 1 along the list) of item to path: the data byte for byte, or
  // an embedded item as the file its writer makes, at path + ".eml", ".ics" or ".vcf".
  // The name part of path is made safe for the file system first (see export/safe_name.h).
  // Returns the path written, or an empty string when nothing was or the data could not
  // all be read. A destination that cannot be created raises CFileException. nid is not needed: an embedded item is
  // read from its own subnodes.
  CString SaveAttachment(ItemRecord* item, CString path, int number, UINT64 nid);
  // The last SaveAttachment could not read the attachment whole: what was read is in the
  // file, and it returned an empty string; or the embedded item it wrote (whose path it
  // returned) lacks a part it could not read.
  bool AttachmentIncomplete() const { return m_bAttachmentIncomplete != 0; }

  // ---- the run's settings (m_nPstType, m_bNonEnglishChars, m_nEncryption, m_bPlainTextPart) ----
  int PstType() const { return m_nPstType; }
  int NonEnglishChars() const { return m_bNonEnglishChars; }
  int Encryption() const { return m_nEncryption; }
  int PlainTextPart() const { return m_bPlainTextPart; }
  void SetPstType(int type) { m_nPstType = type; }
  void SetNonEnglishChars(int on) { m_bNonEnglishChars = on; }
  void SetEncryption(int encryption) { m_nEncryption = encryption; }
  void SetPlainTextPart(int on) { m_bPlainTextPart = on; }
  // The properties the item build keeps, by the id the name map gives: in Deep mode a value
  // of another property that the file lost is no loss to the item, neither to its load nor
  // to its row's mark (the other modes' listings, which read a message's subnode list, count
  // every lost value, and so do their loads). Given by the layer that builds items; unset,
  // every property counts.
  void SetKeptProperties(bool (*keeps)(DWORD id)) { m_keepsProperty = keeps; }
  bool KeepsProperty(DWORD id) const { return !m_keepsProperty || m_keepsProperty(id); }

  // ---- what a run found, read-only ----
  // The node list (m_vecNodes): the placeholder at 0, then the records of the node walk,
  // linked into the folder tree once BuildFolderTree's list is put in with SetNodes.
  const SharedVector<NodeRecord>& Nodes() const { return m_vecNodes; }
  // The node list frozen and a copy of it that holds the same array (SharedVector::Share).
  SharedVector<NodeRecord> ShareNodes() { return m_vecNodes.Share(); }
  void SetNodes(SharedVector<NodeRecord> nodes) { m_vecNodes = std::move(nodes); }
  // The Deep scan's hits (m_deepHits), in file order; SetDeepHits puts in the scan's
  // list or a snapshot's.
  const DeepHitList& DeepHits() const { return m_deepHits; }
  void SetDeepHits(DeepHitList hits) { m_deepHits = std::move(hits); }
  // The node walks' state: the NID -> node list index map (m_mapNodes), the node list's
  // next index and the block index's next record number (each the count so far plus one),
  // the node list's index of the Deleted Items folder, the node-list leaf pages whose check
  // failed (m_mapNodesOnDamagedPages), and the pages of the Standard index walks that could
  // not be read, with what lies below them (m_nIndexPagesLost).
  const NodeIdMap& NodeIds() const { return m_mapNodes; }
  UINT64 NextNodeIndex() const { return m_nNextNodeIndex; }
  UINT64 NextBlockNumber() const { return m_nNextBlockNumber; }
  UINT64 DeletedItemsIndex() const { return m_nDeletedItemsIndex; }
  const std::unordered_map<UINT64, std::pair<UINT64, UINT64>>& NodesOnDamagedPages() const {
    return m_mapNodesOnDamagedPages;
  }
  UINT IndexPagesLost() const { return m_nIndexPagesLost; }
  // The blocks RecoverDeletedBlocks searches for by their trailers (m_mapWantedBlocks):
  // CollectMissingBlocks lists those of the node list; WantBlock adds one more.
  const std::map<UINT64, UINT64>& WantedBlocks() const { return m_mapWantedBlocks; }
  void WantBlock(UINT64 bid) { m_mapWantedBlocks.emplace(bid, 1); }
  // Reads of the file so far: blocks read (every ReadPlainBlock), the file reads made for
  // blocks (a window's or a block's own) and the bytes they asked for, and the file reads
  // made for B-tree pages (one page's or several pages' ahead).
  UINT64 BlocksRead() const { return m_nBlocksRead; }
  UINT64 BlockFileReads() const { return m_nBlockFileReads; }
  UINT64 BlockFileBytes() const { return m_nBlockFileBytes; }
  UINT64 BTreeFileReads() const { return m_nBTreeFileReads; }
  // The cell that holds the file's named-property list (m_ppNamedProps), as the heap
  // parsers and LoadItem take it; null before the reader is opened.
  NamedPropertyNode** NamedProps() const { return m_ppNamedProps; }
  // The window's count of items per folder of its tree (m_mapTreeItemCounts), kept with
  // the reader whose listing counted them.
  const std::unordered_map<HTREEITEM, INT64>& TreeItemCounts() const { return m_mapTreeItemCounts; }
  void SetTreeItemCount(HTREEITEM item, INT64 count) { m_mapTreeItemCounts[item] = count; }

  // ---- the file's layout (m_nFileSize, m_nAdjustmentFactor, m_b4KPages, m_header) ----
  // The file's size as measured when it was opened, how far its contents lie from where
  // their offsets place them, whether it has the 4 KB-page layout, and its header as read.
  UINT64 FileSize() const { return m_nFileSize; }
  INT64 AdjustmentFactor() const { return m_nAdjustmentFactor; }
  BYTE FourKPages() const { return m_b4KPages; }
  const HEADER& Header() const { return m_header; }
  // The factor found by FindAdjustmentFactor, or a snapshot's.
  void SetAdjustmentFactor(INT64 factor) { m_nAdjustmentFactor = factor; }
  // A snapshot's restore: the size the run measured, its factor and, when the run read the
  // 4 KB-page layout, that layout (an unset one is left as it is).
  void RestoreLayout(UINT64 fileSize, INT64 factor, bool fourKPages) {
    m_nFileSize = fileSize;
    m_nAdjustmentFactor = factor;
    if (fourKPages) m_b4KPages = 1;
  }
  // The encoding the header's byte gives, as the run decided it (a setting may override
  // the file's byte).
  void SetCryptMethod(BYTE method) { m_header.SetCryptMethod(method); }

  // The block index (m_blockIndex), the rows marked damaged so far (m_rowMarks, shared
  // by the copies of the reader, which mark rows as they list them) and what Advanced's
  // page scan found of every block (m_scanChecks; null in the other modes and after a
  // snapshot is loaded).
  const BlockIndex& Index() const { return m_blockIndex; }
  RowMarks& Marks() const { return *m_rowMarks; }
  const ScanBlockChecks* ScanChecks() const { return m_scanChecks.get(); }

  // ---- file (reader/pst_class.cpp) ----
  int Open(const CString& path);
  // Another reader of the file this one reads, with the state its run loaded (settings,
  // header, node list, block index, Deep hits and the blocks Deep loads use, named
  // properties, the store's record key), for a thread of its own; the spill file is
  // opened for reading. Null when the file cannot be opened or has changed size.
  std::unique_ptr<PstClass> OpenCopy();
  int Close();
  // Whether the file still reads as it did when it was scanned: open, without a read
  // error, and not shorter than it was, now and in every read since it was opened. When
  // not, *why says what is wrong, in words for the user (the system's error, or the sizes
  // then and now).
  bool StillReadable(std::string* why);
  // What the first read that found the file no longer as it was scanned met (a read error,
  // or bytes below the measured size that did not come); empty while every read went
  // well. Kept until the file is opened again: what such a read delivered is not the
  // file's data, so the item it was for is no item.
  const std::string& FileLost() const { return m_strFileLost; }
  // What a copy of this reader (OpenCopy) found when it lost the file, taken as this
  // reader's own, so that work done on copies reports it as the reader's would.
  void TakeFileLost(const PstClass& copy) {
    if (!copy.FileLost().empty()) NoteFileLost(copy.FileLost());
  }
  UINT64 AdjustOffset(UINT64 offset) const { return offset + static_cast<UINT64>(m_nAdjustmentFactor); }
  static CTime FileTimeToCTime(FILETIME ft);

  // ---- header (reader/pst_header.cpp) ----
  int CheckHeader();
  int DetectFileVersion();
  BYTE DetectEncryption(int version);

  // ---- compressed RTF (items/compressed_rtf.cpp) ----
  // Decompresses a compressed-RTF stream of size bytes into a new NUL-terminated buffer
  // (free()), at most RAWSIZE bytes of text; NULL when RAWSIZE is above 0x1E00000 or
  // the header is incomplete. *length (when given) gets the number of bytes produced:
  // RTF may carry binary data (\binN) with NUL bytes in it.
  static BYTE* DecompressRtf(const BYTE* stream, UINT64 size, UINT64* length = nullptr);

  // ---- heaps (reader/pst_heap.cpp) ----
  // The HNPAGEMAP entries of a HID: 0 with *out filled, -1 when they cannot be read
  // from the size bytes of the heap or are negative. The caller checks start <= end.
  static int GetHeapAllocBounds(const BYTE* heap, UINT64 size, int ibHnpm, int32_t hid, HeapAllocBounds* out);
  static int FreePropertyRows(PropertyRow* head);
  // Parses a heap that stays the caller's; fills body with the body subnodes. The rows are
  // the caller's (PropertyRows).
  PropertyRow* ParseMessageHeap(NamedPropertyNode** ppNamed, const BYTE* heap, WORD size, SubnodeListEntry* subnodes,
                                BodySubnodes* body);

  // ---- what the file states for all its items (reader/pst_record_key.cpp) ----
  // The step after each mode's scan and after a snapshot's restore, before any item is
  // listed: the message store's PidTagRecordKey into m_recordKey (a node list without the
  // store, as Deep mode's, gives none) and the file's text context into m_textContext
  // (DecideTextContext). Nothing else sets either.
  void ReadFileContext();
  // The store node's record key into m_recordKey; *storeCodePage (when given) gets the code
  // page the store states (0: none). 0 when its block lies beyond the file, else 1.
  int ReadStoreProperties(UINT64 nid, UINT* storeCodePage = nullptr);
  // m_textContext from the store's stated page and, where the store states none in an ANSI
  // file, the page most of the file's items state; the locale's page noted as it is now.
  void DecideTextContext(UINT storeCodePage);
  // The code page most of the file's messages state (a sample of them; Deep mode: of the
  // heaps its scan found); 0 for none.
  UINT ItemsCodePage();
  // Takes the buffer (frees it). &m_recordKey (the reader's), also when the heap is neither
  // a property nor a table context; NULL when its structures are broken. *storeCodePage
  // (when given) gets the code page the store states.
  const std::optional<std::vector<BYTE>>* ParseStoreRecordKey(BYTE* buffer, WORD cb, UINT* storeCodePage = nullptr);

  // ---- folder names (reader/pst_folder_names.cpp) ----
  // The node's display name, else its NID type name; empty when its block lies beyond
  // the file.
  CString GetFolderName(UINT64 nid);
  CString ReadFolderNameMultiBlock(NamedPropertyNode** ppNamed, BYTE* heap, WORD size, SubnodeListEntry* subnodes);

  // ---- multi-block heaps (reader/pst_multiblock_heap.cpp) ----
  // The node's data is an XBLOCK. The rows are the caller's (PropertyRows); wantsColumn as
  // for ReadHeapRows.
  PropertyRow* ParseHeapOnNodeMultiBlock(NamedPropertyNode** ppNamed, BYTE* data, WORD size, SubnodeListEntry* subnodes,
                                         bool (*wantsColumn)(uint16_t id) = nullptr);
  int ResolveHnidMultiBlock(NamedPropertyNode** ppNamed, SubnodeListEntry* subnodes, HeapBlockList* blocks, DWORD hnid,
                            HeapRef* ref);
  static int GetBlockHeapAllocBounds(const BYTE* data, UINT64 size, DWORD ibHnpm, WORD hid, HeapAllocBounds* out);
  static int FreeMultiBlockHeap(HeapBlockList* blocks, HeapRef* refs, int refCount);

  // ---- named properties (reader/pst_named_props.cpp) ----
  // The low bytes of UTF-16 text up to its terminator, in a new malloc'd block (MallocPtr).
  static char* NarrowString(const BYTE* text, int cb);
  static int FreeNamedPropertyList(NamedPropertyNode* head);

  // ---- folders and the node list's links (reader/pst_folders.cpp) ----
  static DWORD GetNidType(UINT64 nid) { return static_cast<DWORD>(nid & 0x1F); }
  static CString GetNidTypeName(UINT64 nid);
  // The linked list, sharing the array with m_vecNodes: assigning it back copies nothing.
  SharedVector<NodeRecord> BuildFolderTree();
  int LinkNodeToParent(UINT64 index);
  // Index in m_vecNodes of the first record with this NID, -1 for none. Backed by an
  // index built on first use, so that lookups after the folder linking stay cheap.
  int64_t FindNodeIndex(UINT64 nid);

  // ---- item summaries (reader/pst_summary.cpp) ----
  // The summaries are m_summary, the reader's, overwritten by the next summary.
  // Summary of the message node nid; never NULL (failed summaries carry the fallback texts).
  ItemSummary* GetItemSummary(UINT64 nid);
  // The code page of 8-bit text that states none of its own (folder names): the file's,
  // else the ANSI code page.
  UINT StoreTextCodePage() const;
  // Summary of a heap found by the Deep scan; NULL when the heap gives none.
  ItemSummary* GetDeepItemSummary(UINT64 offset, DWORD length);
  // Summary of a property context spread over the blocks of an XBLOCK; takes the buffer.
  ItemSummary* ReadItemSummaryMultiBlock(NamedPropertyNode** ppNamed, BYTE* xblock, WORD size,
                                         SubnodeListEntry* subnodes);
  bool HasAttachmentRows(SubnodeListEntry* subnodes);
  // reader/deep_blocks.cpp
  // The Deep hit at the offset where the block index places the block that holds hit k,
  // when that is another hit's (hit k is then a copy of that heap written elsewhere); -1
  // when there is none.
  int64_t DeepHitCopyOf(size_t k);

  // ---- item loading and release (items/item_loading.cpp) ----
  // The item of a message node with its attachments; NULL when the node has no readable
  // property context. The items of these loaders are the caller's, released with FreeItem
  // (OwnedItem).
  ItemRecord* LoadItem(NamedPropertyNode** ppNamed, UINT64 nid);
  // LoadItem with m_ppNamedProps, and the entry-ID text when the store's record key is known.
  ItemRecord* LoadItemWithEntryId(UINT64 nid);
  // A heap found by the Deep scan at a raw offset: no subnodes, so no attachments.
  ItemRecord* LoadItemAtOffset(UINT64 offset, DWORD size);
  // LoadItemAtOffset's reads, under the budget in force.
  ItemRecord* LoadItemAtOffsetBudgeted(UINT64 offset, DWORD size);
  // The message embedded in an attachment of owner (attachment method 5), with its own
  // attachments; NULL when the attachment holds none, it cannot be read, or it lies
  // deeper than kMaxEmbeddingDepth.
  ItemRecord* LoadEmbeddedItem(const ItemRecord* owner, const AttachmentRecord* attachment);
  static constexpr int32_t kMaxEmbeddingDepth = 16;
  // Releases the item and everything it owns, and empties the reader's list vectors it
  // points to; NULL is accepted. Returns 1.
  int FreeItem(ItemRecord* item);
  // Reads the attachment's data (bidData) into the lent collect buffer; cbData gets the
  // number of valid bytes. 1: whole; 0: incomplete (a block of it is missing or unreadable,
  // it does not fit the buffer, or no buffer is lent; cbData then holds what arrived, or
  // is left as it was when nothing could be read); -1: bidData is not in the block index.
  int ReadAttachmentData(NamedPropertyNode** ppNamed, AttachmentRecord* attachment, void* output);
  // The whole data of an attachment held in its own subnode, whatever its size, handed to
  // chunk piece by piece as its blocks are read, never held whole: 1 when it arrived whole,
  // 0 when only part of it could be read or chunk refused a piece, -1 when its block is not
  // in the index. *size: the bytes chunk took. The file's failures (a read error, memory a
  // damaged tree would cost) give 0; an exception chunk throws (its own output failing) is
  // no fault of the data: it ends the read and reaches the caller as thrown, *size set.
  int StreamAttachmentData(const AttachmentRecord* attachment,
                           const std::function<bool(const BYTE* data, UINT64 size)>& chunk, UINT64* size);
  // The entry ID of a node as hexadecimal UTF-16 text (no record key: empty).
  std::u16string EntryIdText(UINT64 nid) const;

  // ---- property contexts (reader/pst_props.cpp) ----
  // A node's data block as the heap parsers want it: decoded (inflated with 4 KB pages), or
  // as stored when it is an XBLOCK, whose blocks the multi-block parser reads itself. NULL
  // when it lies beyond the file or cannot be read; *size gets its length. The block is a
  // new malloc'd one (MallocBytes).
  BYTE* ReadHeapBlock(const BlockDescriptor& block, UINT64* size, bool* xblock);
  // The rows of the heap held in the block or in the blocks of its XBLOCK; NULL for none.
  // The rows are the caller's (PropertyRows); those of a single block point into the
  // reader's buffer for it, and are used up before the next ReadHeapRows. wantsColumn: the
  // columns of a table that the rows get (null: all; RowBuildOptions).
  PropertyRow* ReadHeapRows(NamedPropertyNode** ppNamed, const BlockDescriptor& block, SubnodeListEntry* subnodes,
                            bool (*wantsColumn)(uint16_t id) = nullptr);

  // ---- current item (items/current_item.cpp) ----
  // Copies the item into m_currentItem after a reset (NULL only resets it); 1. The ANSI
  // reader's copy gives 0 when a read fails partway (what was filled stays).
  int SetCurrentItem(ItemRecord* item);
  // Puts m_currentItem into its reset state; returns 1.
  int ResetCurrentItem();

  // ---- item building (items/item_builder.cpp) ----
  // Fills item from the property list: -1 for a NULL item, else 0. Values whose id the
  // builder does not know are released from the list.
  int BuildItem(PropertyRow* rows, ItemRecord* item);

  // ---- multi-valued properties (items/dist_list.cpp) ----
  // The entries of one multi-valued property, for the item being built to keep; codePage
  // is that of 8-bit text in them (0: the ANSI code page).
  std::vector<DistListMember> ParseDistListMembers(const BYTE* value, DWORD size, const CString& tag,
                                                   UINT codePage = 0) const;
  CString& ParseReplyFolderBlob(CString& result, const BYTE* value, DWORD size);
  // SplitMultiString reads the values in the file's width, unless `utf16` says their own
  // (a PT_MV_STRING8 value in a Unicode file, a PT_MV_UNICODE one in an ANSI file).
  std::vector<CString> SplitMultiString(const BYTE* value, DWORD size, UINT codePage = 0) const;
  std::vector<CString> SplitMultiString(const BYTE* value, DWORD size, UINT codePage, bool utf16) const;
  std::vector<CString> SplitMultiStringW(const BYTE* value, DWORD size) const;

  // ---- recovery scans ----
  // False once the run the reader works for was stopped.
  bool Running() const { return m_pRun->Running(); }
  // The run the reader works for (m_pRun); null puts back its own, which nobody stops.
  RunContext* Run() const { return m_pRun; }
  void SetRun(RunContext* run) { m_pRun = run ? run : &m_ownRun; }
  // reader/pst_deleted.cpp
  // Lists in m_mapWantedBlocks the data and subnode blocks of the node list that the
  // block index does not know; 1.
  int CollectMissingBlocks();
  // reader/pst_deepscan.cpp
  // Deep mode: every property-context heap of the file into m_deepHits (raw offsets),
  // in file order; returns them (no copy: the list is the largest the run keeps).
  const DeepHitList& DeepScan(BYTE encryption);
  // Deep hits given back from a snapshot: the hits that the scan would doubt (another
  // file's bytes, see DoubtDeepHitsOffTheHeadersTree) noted again, as the snapshot does not
  // keep them. The header's crypt method and the adjustment factor are set first.
  void DoubtRestoredDeepHits();
  // Whether the Deep hit at offset holds an older version of a message that another hit
  // holds later with other contents (see MarkOlderDeepCopies): its row is marked for it.
  bool OlderDeepCopy(UINT64 offset) const {
    return m_olderDeepCopies && std::binary_search(m_olderDeepCopies->begin(), m_olderDeepCopies->end(), offset);
  }
  // Whether the row of this NID (its record as FindNodeIndex gives it) holds an older version
  // of a message that another row holds later with other contents (see MarkOlderNodeCopies).
  bool OlderNodeCopy(UINT64 nid);
  // The same marks for a run restored from a snapshot, worked out again from the node list.
  void MarkRestoredOlderNodeCopies();

  // ---- B-trees, 4 KB-page twins of the page walks (reader/pst_btree.cpp) ----
  int ReadNodeBTreePage4K(UINT64 offset);
  int ReadBlockBTreePage4K(UINT64 offset);

  // ---- block access (reader/pst_blocks.cpp) ----
  // The index's descriptor of a block (LookupBlock's probes), by value; none when absent.
  std::optional<BlockDescriptor> FindBlock(UINT64 bid) const;
  // The block index of a snapshot: the (key, record number) pairs, with each record's
  // contents read from the spill file, which already holds the snapshot's image.
  void RestoreBlockIndex(const std::vector<std::pair<UINT64, UINT64>>& pairs);
  // The records of the block index in record-number order (the spill file's order).
  std::vector<BBTENTRY> BlocksInRecordOrder() const;
  // Spill record n (1-based); zeros where the spill file holds none.
  BBTENTRY ReadSpillRecord(UINT64 n);
  // Writes whole records from record number first on.
  void WriteSpillRecords(UINT64 first, const uint8_t* raw, size_t size);
  // The same, kept back until records worth one large write have come (a B-tree load's
  // leaves, each a few records); FlushSpillRecords writes them. Every other read or write
  // of the spill file through this reader writes them first.
  void QueueSpillRecords(UINT64 first, const uint8_t* raw, size_t size);
  void FlushSpillRecords();
  int DecodeBlock(UINT64 bid, BYTE* data, UINT64 size, BYTE encryption);
  UINT ReadBlockTrailer4K(UINT cb, UINT64 offset);
  UINT64 ReadBlock(UINT64 bid, BYTE** ppData);
  // The block-read rule for readers with their own buffers: the plain bytes of the block
  // stored at ib (before the adjustment factor) with stored size cb, in a new malloc'd
  // buffer followed by `spare` zero bytes. decode: apply the file's encoding (512-byte
  // pages only). NULL when the block lies beyond the file, cannot be allocated or does not
  // inflate; *size gets the number of plain bytes.
  BYTE* ReadPlainBlock(UINT64 ib, WORD cb, UINT64 bid, bool decode, size_t spare, UINT64* size);
  // The same read into one of this reader's reused buffers (slot: one per caller that
  // may be nested in another's read), for blocks used only while they are read: the view
  // stays valid until that slot is read into again. Empty when ReadPlainBlock gives NULL.
  enum ScratchSlot : size_t { kScratchLeaf = 0, kScratchRoot = 1, kScratchHeap = 2, kScratchSubnode = 3 };
  ByteView ReadPlainBlockScratch(UINT64 ib, WORD cb, UINT64 bid, bool decode, size_t slot);
  // The blocks an item's next reads start from, known from the block index (null: none).
  // When they lie close together, the first read that falls among them takes in just the
  // span of them all, once; a block past the end of the file is left out of the span.
  // PlanSubnodeReads plans a subnode list's blocks with the item's own (data: its data
  // block) as one such list. apartAlone: when the blocks lie apart (their span mostly
  // other data), only the first of them is planned. A short list given in braces is
  // planned from where it lies, with no vector made for it (a row's two blocks).
  void PlanBlockReads(const std::vector<const BlockDescriptor*>& blocks, bool apartAlone = false) {
    PlanBlockReads(blocks.data(), blocks.size(), apartAlone);
  }
  void PlanBlockReads(std::initializer_list<const BlockDescriptor*> blocks, bool apartAlone = false) {
    PlanBlockReads(blocks.begin(), blocks.size(), apartAlone);
  }
  void PlanBlockReads(const BlockDescriptor* const* blocks, size_t count, bool apartAlone);
  void PlanSubnodeReads(const BlockDescriptor* data, const SubnodeListEntry* list);
  void ClearBlockReadPlan() { m_readWindow.ClearPlan(); }
  // Visits the blocks `which` (indexes into blocks) in file order, each run of them that
  // lies together read in one span: a pass over many blocks reads each once, front to back.
  // visit gets the block's position in which. Stops when the run is stopped.
  void VisitInFileOrder(const std::vector<BBTENTRY>& blocks, const std::vector<size_t>& which,
                        const std::function<void(size_t)>& visit);
  // The bytes a read of a block of cb bytes takes from the file: with its padding and
  // trailer (pstlayout::StoredBlockSize of this file's layout).
  UINT64 StoredBlockSize(UINT64 cb) const;
  // Whether blocks end in the ANSI form of the trailer (ANSI files, but for 4 KB pages).
  bool BlockTrailerIsAnsi() const;
  // The read window, kept for an item that is written later, after this reader has read
  // other items: given back before the write, the writer's reads find the item's bytes
  // there instead of reading them again. UseReadWindow ignores an empty one.
  const BlockReadWindow& ReadWindow() const { return m_readWindow; }
  void UseReadWindow(const BlockReadWindow& kept);

  // ---- node lookups and subnode lists (reader/pst_subnodes.cpp) ----
  // The descriptor of the data block (bidData) of the node's record, or of its subnode block
  // (bidSub; GetSubnodeBlockByNid gives NULL for bidSub 0), as a new malloc'd copy that the
  // caller frees (MallocPtr); NULL when there is no such record or block.
  BlockDescriptor* GetDataBlockByNid(UINT64 nid);
  BlockDescriptor* GetSubnodeBlockByNid(UINT64 nid);
  BlockDescriptor* FindSubnodeBlockByNid(UINT64 nid);
  // The same three lookups by value.
  std::optional<BlockDescriptor> DataBlockOfNid(UINT64 nid);
  std::optional<BlockDescriptor> SubnodeBlockOfNid(UINT64 nid);
  std::optional<BlockDescriptor> AnySubnodeBlockOfNid(UINT64 nid);
  // The finds below hand out entries and descriptors that the list owns: valid until the
  // list is freed, never freed by the caller.
  // The node's own subnode of that NID, else the first nested one.
  BlockDescriptor* FindSubnode(SubnodeListEntry* list, UINT64 nid);
  SubnodeListEntry* FindSubnodeEntry(SubnodeListEntry* list, UINT64 nid);
  // A subnode of the entry parent (one level below it), or NULL.
  SubnodeListEntry* FindChildSubnode(SubnodeListEntry* parent, UINT64 nid);
  int FreeSubnodeList(SubnodeListEntry* list);
  int WalkSubnodeList(SubnodeListEntry* list);

  // ---- collect buffer (reader/pst_collect.cpp) ----
  // The reader's own collect buffer of COLLECT_LIMIT bytes, zero-filled: mapped on first use
  // and kept for the reader's life, so that writers lend the same one for every attachment.
  // Owned by the reader (never freed by the caller); NULL when it cannot be mapped.
  BYTE* OwnCollectBuffer();
  // Zeroes what reads wrote into the reader's own buffer, so that the next loan starts as
  // a fresh buffer would.
  void ClearCollectBuffer();
  // Copies size bytes to pos in the lent collect buffer (cut at COLLECT_LIMIT), noting how
  // far the buffer has been written.
  void CollectAt(UINT64 pos, const BYTE* data, UINT64 size);
  // The loan of a collect buffer (m_pCollectBuffer, m_nCollectWritten, m_bCollect): the
  // buffer lent (null: none), the bytes from its start that reads may have written since
  // it was lent, and how many loans are nested (0: reads deliver to their callers' own
  // buffers). A writer's loan sets it and puts back the one before when it ends.
  struct CollectLoanState {
    BYTE* buffer = nullptr;
    UINT64 written = 0;
    BYTE depth = 0;
  };
  CollectLoanState CollectState() const { return {m_pCollectBuffer, m_nCollectWritten, m_bCollect}; }
  void SetCollectState(const CollectLoanState& loan) {
    m_pCollectBuffer = loan.buffer;
    m_nCollectWritten = loan.written;
    m_bCollect = loan.depth;
  }

  // ---- stored check values (reader/pst_blocks.cpp) ----
  // Blocks whose stored check value (trailer dwCRC, cb and BID) failed since the last
  // ClearDamagedBlocks, each once, in the order met (m_vecDamagedBlocks); with the B-tree
  // leaf pages that fail theirs and list a node an item is loaded from. Their data is used
  // all the same: the item that read them is marked damaged, never dropped.
  const std::vector<UINT64>& DamagedBlocks() const { return m_vecDamagedBlocks; }
  // Exchanges the list with other: an item's blocks kept apart from another's, and put back.
  void SwapDamagedBlocks(std::vector<UINT64>& other) { m_vecDamagedBlocks.swap(other); }
  void ClearDamagedBlocks() { m_vecDamagedBlocks.clear(); }
  void NoteDamagedBlock(UINT64 bid);
  // Notes the leaf page that gave the node this data block when its check failed.
  void NoteDamagedNodePage(UINT64 nid, UINT64 bidData);

  // ---- data trees (reader/pst_datatree.cpp) ----
  UINT64 ReadSubnodeData(NamedPropertyNode** ppNamed, UINT64 nid, SubnodeListEntry* list, BYTE** ppOut);
  // The same for a value the item does not keep (KeepsProperty): what the read cannot give
  // is not noted against the item.
  UINT64 ReadDroppedSubnodeData(UINT64 nid, SubnodeListEntry* list, BYTE** ppOut);
  // A table's row matrix held in a subnode: the whole rows of every block of its data tree,
  // one after the other.
  UINT64 ReadRowMatrix(UINT64 nid, SubnodeListEntry* list, UINT64 rowSize, BYTE** ppOut);
  INT64 ReadBlockData(BlockDescriptor block, DataSink* sink);
  // The first `most` bytes of a subnode's data (all of it when shorter) into *out, *cut set
  // when there was more; false when the subnode's data cannot be read.
  bool ReadSubnodeHead(UINT64 nid, SubnodeListEntry* list, size_t most, std::string* out, bool* cut);
  // What a data tree that claims this many bytes may produce: the claim (0 claims nothing
  // usable), and at most kMaxTreeGrowth times the file's size.
  UINT64 DataTreeLimit(UINT64 claimed) const;
  static constexpr UINT64 kMaxTreeGrowth = 16;

  // ---- one item's reads (reader/pst_datatree.cpp) ----
  // What the reads made for one item (its values, bodies, tables, attachments and embedded
  // items, while it is loaded and while it is written) may deliver together. A bound per
  // read alone lets many reads of one item add up to minutes and gigabytes, and a bound
  // that grows with the file lets a small item cost as much in a large file. 256 MiB is
  // well above any message a mail system passes (the common servers' ceiling is 150 MB
  // of encoded message, about 110 MB of attachments) and above the 4 KB layout's
  // inflated blocks of such a message, yet below what a desktop can spare for one item.
  static constexpr UINT64 kItemReadBudget = UINT64{256} << 20;
  std::shared_ptr<ItemReadBudget> NewItemReadBudget() const;
  // Pays for bytes about to be delivered; false (and the budget marked spent) when the
  // item cannot afford them: the read then delivers nothing more. Always true when no
  // item's budget is in force.
  bool ChargeItemRead(UINT64 bytes);
  // Counts one more naming of a data block by the item's values; false (the block noted
  // damaged) when the item has named it kMaxBlockUsesPerItem times already. Always true
  // when no item's budget is in force.
  bool NameItemBlock(UINT64 bid);
  // A few, not one: the same item may be read again while it is written or previewed.
  static constexpr uint8_t kMaxBlockUsesPerItem = 8;
  // A table of the item loading was refused or cut as damage: the item is not whole.
  void NoteTableCut() {
    if (m_pItemBudget) ++m_pItemBudget->tablesCut;
  }

  // The PST file the reader reads (it never writes to it) and the spill file where Deep
  // mode's block list goes once it outgrows memory.
  const CFile& PstFile() const { return m_filePst; }
  const CFile& SpillFile() const { return m_fileSpill; }
  // Opens the PST for reading; err takes the system's error number when it fails.
  bool OpenPstFile(const CString& path, int* err = nullptr) { return m_filePst.Open(path, CFile::modeRead, err); }
  void AdvisePstAccess(CFile::Access access) { m_filePst.Advise(access); }
  // Creates the spill file at path, empty, for reading and writing; CloseSpill closes it.
  bool OpenSpill(const CString& path, int* err = nullptr) {
    return m_fileSpill.Open(path, CFile::modeCreate | CFile::modeReadWrite, err);
  }
  void CloseSpill() { m_fileSpill.Close(); }
  // The spill file's handle for the snapshot, which copies the image out of it and back in.
  CFile& SpillImage() { return m_fileSpill; }

  const std::vector<uint32_t>& NodeOrder();
  // The category lines of the calendar's labels, by label number ("CATEGORIES:NONE" at 0).
  const std::vector<CString>& Categories() const { return m_vecCategories; }
  // The last data-tree read stopped at its bound.
  bool DataTreeCut() const { return m_bDataTreeCut != 0; }
  // The current item as the writers and the preview read it (items/current_item.h); null
  // until the first ResetCurrentItem or SetCurrentItem.
  const CurrentItemRecord* CurrentItem() const { return m_currentItem.get(); }

 protected:
  // ---- members ----
  // See AttachmentIncomplete.
  BYTE m_bAttachmentIncomplete = 0;
  // While an item's own property context is parsed: its heap's BID, noted when a value
  // the heap keeps in a subnode cannot be read (none: nothing is noted, as for a listing's
  // summaries, for attachment objects, whose data are read on demand, and for tables,
  // whose cells are no evidence of a subnode). A heap read at a raw offset whose trailer
  // is gone gives BID 0, noted all the same. Set for a scope by SubnodeValuesScope.
  std::optional<UINT64> m_bidHeapNamingSubnodes;
  // The read budget of the item being read, put in force by ItemReadScope (null: none).
  ItemReadBudget* m_pItemBudget = nullptr;
  friend class SubnodeValuesScope;
  friend class ItemReadScope;
  // Records of Deep mode's block lists kept in memory before the rest wait in a temporary
  // file (tests make it small).
  size_t m_nDeepSpoolChunk = size_t{1} << 16;
  // The same for the blocks the page scan finds by their trailers.
  size_t m_nTrailerSpoolChunk = size_t{1} << 16;
  // Set when the last data-tree read stopped at its bound (DataTreeCut).
  BYTE m_bDataTreeCut = 0;
  // Block reads go through a window of the file kept by this reader (reader/block_read_window.h).
  BlockReadWindow m_readWindow;
  // Name lists replaced by a later load; records may still point at their names.
  std::vector<NamedPropertyNode*> m_vecOldNamedProps;
  // The current item (CurrentItem). Made by the first ResetCurrentItem or SetCurrentItem in
  // items/; shared_ptr, so that its deleter comes with it and reader/ needs no item records.
  std::shared_ptr<CurrentItemRecord> m_currentItem;

  // ---- helpers; each run of them names its file ----
  // reader/pst_class.cpp
  // Reads up to size bytes at offset into buf (zero-filling what the file does not
  // deliver); returns the number of bytes read. Any thread. An error that says the file or
  // its device went away (EIO, ENXIO, ENODEV, ESTALE, EBADF), or a short read below the
  // size the scan measured, is kept in m_strFileLost; the first raises CFileException. Any
  // other failed read (an impossible offset or length) reads as zeros and returns 0.
  UINT ReadAt(UINT64 offset, void* buf, UINT size);
  // ReadAt as the scans' windows read the file (reader/pst_scan.h), from their threads.
  std::function<UINT(UINT64, void*, UINT)> FileReads() {
    return [this](UINT64 at, void* buf, UINT count) { return ReadAt(at, buf, count); };
  }
  // "it is now N bytes long, M bytes when it was opened".
  std::string ShorterText() const;
  void NoteFileLost(const std::string& why);
  std::string m_strFileLost;
  std::mutex m_lostMutex;  // the scans' reading threads may note it
  // reader/pst_blocks.cpp
  // ReadAt for the bytes of blocks, through the read window (what the file does not
  // deliver reads as zeros).
  void ReadBlockBytes(UINT64 offset, void* buf, UINT size);
  static UINT ReadForWindow(void* reader, UINT64 offset, void* buf, UINT size);
  // ReadPlainBlock into the buffer room(n) hands out (n bytes: the plain size + spare).
  template <class Room>
  BYTE* ReadPlainBlockWith(UINT64 ib, WORD cb, UINT64 bid, bool decode, size_t spare, UINT64* size, Room&& room);
  // Compares a block's stored bytes with its trailer; a mismatch notes the block damaged.
  void CheckBlock(const BYTE* stored, UINT64 cb, UINT64 bid, const BYTE* trailer);
  bool BlockHolds(const BYTE* stored, UINT64 cb, UINT64 bid, const BYTE* trailer) const;
  // A block (either page size) that failed its check where the index places it (ib) may
  // lie across bytes written twice (a copy resumed at the wrong point): its head where it
  // was written, its tail and trailer a few bytes further on. The trailer is looked for up
  // to cb bytes on, tied by its wSig to ib; the head, up to cb bytes before the tail. Where
  // the joined bytes give the trailer's check value, they replace the stored block (whose
  // size StoredBlockSize(cb) gives) with its trailer. A block that lost bytes of its padding
  // has its data whole at ib and its trailer up to the padding's size before its place:
  // where that trailer vouches for the data, it is put in its place.
  bool JoinAcrossDoubledBytes(UINT64 ib, BYTE* stored, WORD cb, UINT64 bid);
  // Whether the block reads whole where the index places it, as ReadPlainBlock takes it:
  // its check holds, or the join above makes it hold. Read directly, not through the read
  // window; false for a block past the end of the file.
  bool BlockReadsWhole(const BlockDescriptor& block);
  // reader/pst_header.cpp
  // Where the header is read: at a positive adjustment factor, else at 0.
  UINT64 HeaderOffset() const { return m_nAdjustmentFactor > 0 ? static_cast<UINT64>(m_nAdjustmentFactor) : 0; }
  // Where ReadHeader reads: at HeaderOffset when the header's magic is there, else at 0.
  UINT64 LocateHeader();
  // Detection of a file whose header is not at its start: the header found further on
  // (the file displaced as a whole), else the format and the factor from the page and
  // block trailers and the encoding from the heaps' signature bytes. Sets
  // m_nAdjustmentFactor and the answers below; false when nothing was recognised.
  bool DetectDamagedLayout();
  // reader/pst_named_props.cpp
  // Frees the named-property list held in the cell (defined with the named-property map).
  void FreeNamedPropertyList();
  int LoadNamedPropertyMapImpl(bool ansi);
  // The map from its node's data block; takes the subnode list.
  int NamedPropertyMapFrom(UINT64 bidData, SubnodeListEntry* subnodes, bool ansi);
  // A new list, the caller's (FreeNamedPropertyList).
  static NamedPropertyNode* BuildNamedPropertyList(const BYTE* entries, UINT64 cbEntries, const BYTE* strings,
                                                   UINT64 cbStrings, bool lowWordIds);
  // reader/pst_heap.cpp
  // The single-block heap parsers differ only in these points.
  enum class HeapParse {
    kItem,            // ParseHeapOnNode, Unicode
    kItemAnsi,        // ParseHeapOnNode, ANSI
    kMessage,         // ParseMessageHeap
    kNodeProperties,  // ReadNodeProperties
  };
  // What ParseHeapOnNode parses as: the Unicode or the ANSI item heap.
  virtual HeapParse ItemHeapParse() const { return HeapParse::kItem; }
  // Parses a heap buffer that the caller keeps; the rows are the caller's (PropertyRows).
  // valuesInPlace: the rows' heap values point into heap; wantsColumn: the table columns
  // the rows get (RowBuildOptions).
  PropertyRow* ParseHeapBuffer(NamedPropertyNode** ppNamed, const BYTE* heap, WORD size, SubnodeListEntry* subnodes,
                               HeapParse flavour, BodySubnodes* body, bool valuesInPlace = false,
                               bool (*wantsColumn)(uint16_t id) = nullptr);

  // reader/pst_btree.cpp
  // Shared B-tree walks over the three page layouts (L) and the two trees (T).
  template <class L, class T>
  int WalkBTreePage(UINT64 offset);
  template <class L, class T>
  int WalkBTreeRoot(UINT64 storedRoot, UINT64 root, const BTPAGEMETA& meta, const BYTE* page);
  // At least as many nodes as the node tree under this root page can list.
  template <class L>
  UINT64 NodeCountBound(const BTPAGEMETA& rootMeta, const BYTE* rootPage);
  template <class L>
  void ReadBTreePage(UINT64 at, BYTE* page, BTPAGEMETA* meta);
  // One B-tree page's bytes, from the pages read ahead when the walk goes in file order.
  void ReadPageBytes(UINT64 at, BYTE* page, UINT size);
  // Notes the NIDs of a node-list leaf page whose stored check value fails.
  template <class L>
  void CheckNodeLeafPage(const ByteView& page, UINT count);
  void StartBTreeWalk();
  // Sets the file size, starts the walk and puts the placeholder at element 0.
  void StartNodeList();
  void AddNodeRecord(UINT64 nid, UINT64 bidData, UINT64 bidSub, DWORD nidParent);
  // The same, with the node list once made this reader's own (null until a record is added).
  void AddNodeRecord(std::vector<NodeRecord>*& nodes, UINT64 nid, UINT64 bidData, UINT64 bidSub, DWORD nidParent);
  void AddLeafNodes(const ByteView& page, UINT count, size_t entrySize, bool ansi);
  void AddLeafBlocks(const ByteView& page, UINT count, size_t entrySize, bool ansi);
  // reader/pst_subnodes.cpp
  // Shared subnode-list reads over the two id widths. The list is the caller's
  // (SubnodeList).
  template <class L>
  SubnodeListEntry* ReadSubnodeListOf(BlockDescriptor* block, SubnodeListEntry* list, bool messageList = false);
  std::optional<BlockDescriptor> NodeBlock(UINT64 nid, bool subnode, bool zeroIsNone);
  // A block that the node record of nid names (its bidData or bidSub), from the index.
  std::optional<BlockDescriptor> NodeBlockOf(UINT64 nid, UINT64 bid) const;
  // The blocks an item's node record names, with one lookup of the record: its data block,
  // its subnode list's block (none when it names none) and the bidSub it names; nullopt
  // when no record has the NID. A record on an index page that failed its check marks
  // the item.
  struct ItemBlocks {
    std::optional<BlockDescriptor> data, sub;
    UINT64 bidSub = 0;
  };
  std::optional<ItemBlocks> ItemBlocksOf(UINT64 nid);
  // The summary the page scan noted of the message heap in block into m_summary; false
  // when none is noted, or the block was not found whole (reader/pst_summary.cpp).
  bool NotedSummary(const BlockDescriptor& block);

 public:
  // reader/scan_checks.cpp
  // Whether the scan that read every block (m_scanChecks) found one of the own blocks of
  // node list record `record`, or of its subnodes, missing or failing its check where the
  // index places it, or the record on a damaged leaf page: a lookup. Only a block the scan
  // did not find whole is read, once, to see whether its reads make it whole all the same
  // (BlockReadsWhole). False without such a scan.
  bool ScanFoundDamage(int64_t record);
  // Of damage the scan found below a message's record, whether its load meets it: its heap
  // and its list whole, of its own value subnodes only those its heap names for the
  // properties the item keeps, its tables and attachment objects whole; below a list that
  // is no readable SLBLOCK, everything. unsound: ScanFoundDamage's test of one block (depth
  // 0: one the record names). Reads the list and the heap (reader/kept_values.cpp).
  bool ScanDamageMeetsLoad(const NodeRecord& node, const std::function<bool(UINT64, UINT64, int)>& unsound);
  // Whether the subnode list of a message's record (none: bidSub 0) lacks a subnode that
  // its heap names for a property the item keeps; true where the list or the heap does not
  // read. Reads both (reader/kept_values.cpp).
  bool ListLacksKeptValue(const NodeRecord& node);

 protected:
  // reader/pst_datatree.cpp
  // Shared data-tree reads over the two id widths.
  struct DataTreeRead;
  template <class L>
  UINT64 ReadDataTreeOf(UINT64 bid, DataSink* sink, UINT64 offset, int depth, DataTreeRead& walk);
  // Plans the reads of an XBLOCK's leaves from `first` on that lie together; the leaf
  // after the planned ones.
  template <class L>
  WORD PlanLeafReads(ByteView xblock, WORD first, WORD count);
  // A data tree's read, stopped where it passes DataTreeLimit: a read into the caller's
  // buffer then fails (0, the bytes read stay in the buffer for the caller to free).
  UINT64 ReadDataTreeBounded(bool ansi, UINT64 bid, DataSink* sink, UINT64 offset);
  void CollectAtCursor(const BYTE* data, UINT64 size);

  // items/item_loading.cpp
  // The item of a property context block and its subnodes, attachments included; the
  // caller's (OwnedItem).
  ItemRecord* LoadItemFromBlock(NamedPropertyNode** ppNamed, const BlockDescriptor& block, SubnodeListEntry* subnodes,
                                int32_t depth);
  void LoadAttachments(NamedPropertyNode** ppNamed, ItemRecord* item, SubnodeListEntry* subnodes);
  void LoadRecipients(NamedPropertyNode** ppNamed, ItemRecord* item, SubnodeListEntry* subnodes);
  // items/current_item.cpp
  // Copies the item into m_currentItem; fileUtf16 says how texts of the file's width read.
  void FillCurrentItem(const ItemRecord* item, bool fileUtf16);

  // The recovery scans over the three page layouts.
  // reader/pst_align.cpp
  template <class L>
  INT64 FindAdjustmentFactorOf();
  // reader/pst_deleted.cpp
  template <class L>
  int RecoverDeletedBlocksOf();
  // reader/pst_pagescan.cpp
  template <class L>
  int ScanPagesOf();
  template <class L>
  void HarvestLeafPage(const ByteView& page, UINT64 ib);
  // The leaf pages of the runs of a page-scan window (view, its file offset base, the span
  // it owns, the blocks its trailers gave) that were shifted off the page grid.
  template <class L>
  void HarvestShiftedPages(const ByteView& view, UINT64 base, size_t span,
                           const std::vector<std::pair<size_t, BBTENTRY>>& found);
  // Does the block trailer at the end of the block stored at ib say it is block bid of
  // stored size cb, written at ib?
  template <class L>
  bool BlockTrailerMatches(UINT64 ib, UINT64 bid, WORD cb);
  // Points the index at the blocks found moved when the place it lists holds them no longer.
  template <class L>
  void PlaceMovedBlocks(const std::vector<BBTENTRY>& moved);
  // Adds the blocks found by their trailers that the index does not know yet, noting their
  // keys in added when given.
  void IndexTrailerBlocks(const std::vector<BBTENTRY>& blocks, std::vector<uint32_t>* added = nullptr);
  // Finds the blocks' trailers in the file again, from the page scan's start on, and
  // indexes those past the first `skip` found: the ones a spooled list could not give back.
  template <class L>
  void IndexTrailersFoundAgain(UINT64 start, size_t skip, std::vector<uint32_t>* added);
  // What the page scan saw of the blocks it found by their trailers, so that the rebuild
  // can tell without reading every block again whether a message heap lacks its node.
  struct BlockSurvey {
    std::vector<UINT64> heaps;                    // blocks that open a property context, or were not looked into
    std::vector<BBTENTRY> unread;                 // internal blocks that were not looked into
    std::vector<uint32_t> contained;              // keys of blocks an XBLOCK or a subnode list names (sorted
                                                  // and distinct once the scan ends)
    std::unordered_map<UINT64, WORD> fewestRefs;  // key -> lowest reference count of a block listed twice
    std::unordered_map<UINT64, WORD> treeRefs;    // key -> the count the header's block tree gives such a block
    std::vector<uint32_t> uncounted;              // keys of blocks no leaf page listed: count unknown
                                                  // (sorted once the scan has indexed them)
    // What the rebuild wants of the heaps among them whose rows lie in the heap, read from
    // the scan's windows, so that it need not read those blocks again (none: none seen).
    std::shared_ptr<ScannedHeaps> scanned;
    // What the scan found of every block, for the listing's marks.
    std::shared_ptr<ScanBlockChecks> checks = std::make_shared<ScanBlockChecks>();
    std::vector<BBTENTRY> unchecked;
  };
  // What the survey takes of one window's blocks, made by the thread that read the window
  // while the caller's thread harvests an earlier one; entered in file order.
  struct SurveyedWindow {
    std::vector<UINT64> heaps;
    std::vector<BBTENTRY> unread;
    std::vector<uint32_t> contained;
    std::vector<uint8_t> heapNotes, internalNotes;  // the rebuild's notes, as they are spooled
    NotedSummaries::Window summaries;               // the listing's, of message heaps
    // Blocks whose check value held, the internal ones' entries, and the blocks whose bytes
    // began before the window (checked once the scan has ended).
    std::vector<std::pair<UINT64, UINT64>> sound;
    std::vector<ScanBlockChecks::Internal> internals;
    std::vector<BBTENTRY> unchecked;
  };
  // Appends what one window gave to the survey (reader/pst_rebuild.cpp).
  static void EnterSurveyedWindow(SurveyedWindow&& window, BlockSurvey* survey);
  // Notes in window what the rebuild takes of the block whose stored bytes are at hand
  // (reader/pst_rebuild.cpp). These and SurveyBlock read nothing of the reader but the
  // file's encoding, so any thread may call them during the page scan.
  template <class L>
  void NoteHeapKeys(const BBTENTRY& block, const ByteView& stored, SurveyedWindow* window);
  template <class L>
  void NoteInternalBlock(const BBTENTRY& block, const ByteView& stored, SurveyedWindow* window);
  template <class L>
  void SurveyBlock(const BBTENTRY& block, const ByteView& stored, SurveyedWindow* window);
  // Notes in window whether the block found by its trailer, which ends at q of view, holds
  // its check value, and an internal block's entries.
  template <class L>
  static void CheckFoundBlock(const BBTENTRY& block, const ByteView& view, size_t q, SurveyedWindow* window);
  // Checks the blocks whose bytes no window held whole, reading each, and keeps the
  // survey's checks in m_scanChecks.
  template <class L>
  void KeepScanChecks(BlockSurvey& survey);
  // Does the allocation map say the block's space is in use? True when no map can be read.
  template <class L>
  bool InAllocatedSpace(UINT64 ib, UINT64 cb, std::unordered_map<UINT64, std::vector<BYTE>>* maps);
  // reader/deep_blocks.cpp
  template <class L>
  void BuildDeepBlocks();
  // The trailers of a pass over the file, gathered window by window in file order, and
  // entered into the index once the pass is over: the Deep scan's own pass builds the
  // index where the file's blocks lie on its windows' units, so that the list reads the
  // file once.
  struct DeepTrailers;
  template <class L>
  void GatherDeepTrailers(DeepTrailers& t, const ByteView& view, const std::vector<std::pair<size_t, BBTENTRY>>& found);
  template <class L>
  void IndexDeepTrailers(DeepTrailers& t);
  // reader/pst_deepscan.cpp
  template <class L>
  const DeepHitList& DeepScanOf(BYTE encryption);
  // reader/deep_blocks.cpp
  // The block that holds a Deep hit's heap, when its trailer places it at the hit.
  template <class L>
  std::optional<BlockDescriptor> DeepHitBlock(UINT64 offset, DWORD size);
  // The index's descriptor of the block whose trailer follows a Deep hit's heap (with the
  // stored size the trailer gives); atHit: only where the index places it at the hit.
  template <class L>
  std::optional<BlockDescriptor> DeepHitTrailer(UINT64 offset, DWORD size, bool atHit);
  // The trailer bytes behind the allocation of the Deep hit at `offset` as its scan saw
  // them, the first `size` of them into `trailer`; false when that scan kept none.
  bool DeepHitTail(UINT64 offset, BYTE* trailer, size_t size) const;
  template <class L>
  int64_t DeepHitCopyOfImpl(size_t k);
  // reader/pst_summary.cpp
  // The summary of a Deep hit whose property context continues in the blocks of an XBLOCK;
  // NULL when those blocks are not known.
  template <class L>
  ItemSummary* DeepHitSummaryMultiBlock(UINT64 offset, DWORD length);
  // reader/deep_marks.cpp
  // Whether what Deep's trailer pass kept shows that the item of the Deep hit at `offset`
  // cannot be read whole, given its heap's plain bytes and the check value of the heap's
  // bytes as stored: a block of it or of its subnodes missing or failing its check, or no
  // subnode list where the heap needs one. A lookup: nothing but a trailer, and a block
  // that failed its check (BlockReadsWhole), is read.
  template <class L>
  bool DeepHitFoundDamage(UINT64 offset, DWORD size, const ByteView& heap, uint32_t storedCrc);
  // Whether one of these blocks, or (below) a block their entries name below them, is
  // missing from the Deep block index or failed its check in the trailer pass and does not
  // read whole.
  bool DeepBlocksFoundDamage(const std::vector<UINT64>& roots, bool below = true);
  // Whether the load of a message whose subnode list is listBid, and whose heap is in the
  // block heapBid (an XBLOCK for a heap spread over blocks), meets damage in the list: of
  // the message's own value subnodes only those its heap names count, and of an attachment
  // object's own list only the data its heap names, as the load reads no other value of
  // either (ReadMessageSubnodeList); its tables and attachment objects count whole. Reads
  // the lists and heaps it needs, so it is asked only where a block below the list is
  // missing or failed. walked: the lists met so far (one met again counts as damage).
  template <class L>
  bool DeepListFoundDamage(UINT64 listBid, UINT64 heapBid, int depth, std::set<UINT64>* walked);
  template <class L>
  bool DeepAttachmentFoundDamage(UINT64 objectBid, UINT64 subBid, int depth, std::set<UINT64>* walked);
  // items/deep_item_loading.cpp
  // The caller's (OwnedItem).
  template <class L>
  ItemRecord* LoadDeepHitWhole(UINT64 offset, DWORD size);
  // reader/pst_rebuild.cpp
  // Nodes that no leaf page lists, rebuilt from the contents tables' rows and the
  // property contexts those rows describe.
  template <class L>
  void RebuildNodesFromTables(const BlockSurvey& survey);
  template <class L>
  friend class TableRebuild;
  // reader/pst_pagescan.cpp
  template <class L>
  void SettleDuplicates(const std::vector<std::pair<UINT64, BBTENTRY>>& blocks,
                        const std::vector<std::pair<int32_t, NodeRecord>>& nodes, const std::vector<UINT64>& movedKeys);
  // While set, the leaf harvest hands entries whose NID or block key is already known
  // here (with the index or spill record number of the entry kept) instead of dropping them.
  std::vector<std::pair<int32_t, NodeRecord>>* m_pNodeDuplicates = nullptr;
  std::vector<std::pair<UINT64, BBTENTRY>>* m_pBlockDuplicates = nullptr;
  // While set, the page scan notes here each B-tree page it accepts: (ib, BID).
  std::vector<std::pair<UINT64, UINT64>>* m_pTreePagesFound = nullptr;
  // What the walk of the B-trees that a sound header names tells.
  struct HeaderTrees {
    bool known = false;                           // the header's check values hold
    bool foreign = false;                         // a place of one of their pages holds a block written after it
    std::vector<UINT64> nodeLeaves, blockLeaves;  // the ib of the leaf pages reached
    // The keys [from, to) of the pages not reached (not found, or their check value fails).
    std::vector<std::pair<UINT64, UINT64>> lostNodeKeys, lostBlockKeys;
  };
  // Each page is taken where its parent places it, or where the scan found it moved
  // (pages: the B-tree pages the scan accepted, as m_pTreePagesFound holds them; null:
  // each page is read at its place). A page found nowhere whose place a block with a
  // sound trailer and check value overlaps was overwritten by another file's bytes: the
  // file's own structures never put a block where a live page is.
  // reader/pst_header_trees.cpp
  template <class L>
  HeaderTrees WalkHeaderTrees(std::vector<std::pair<UINT64, UINT64>>* pages);
  // One walk of the header's trees that the steps of a pass share: made when a step first
  // asks for it and kept for the next, so that the trees are read once a pass. The last
  // step takes it, and lets it go when done.
  class SharedTreesWalk {
   public:
    explicit SharedTreesWalk(std::function<HeaderTrees()> walk) : m_walk(std::move(walk)) {}
    const HeaderTrees& Get() {
      if (!m_trees) m_trees = m_walk();
      return *m_trees;
    }
    HeaderTrees Take() {
      if (!m_trees) return m_walk();
      HeaderTrees trees = std::move(*m_trees);
      m_trees.reset();
      return trees;
    }

   private:
    std::function<HeaderTrees()> m_walk;
    std::optional<HeaderTrees> m_trees;
  };
  // Whether a block whose trailer ties it to its place and whose check value holds lies,
  // wholly or in part, over the span bytes at place ib (other than block `except`).
  template <class L>
  bool SoundBlockOver(UINT64 ib, UINT64 span, UINT64 except = 0);
  // The same evidence from the blocks that the leaves of the header's block tree list: a
  // block whose own trailer is not at its place, where a sound block of another BID lies.
  template <class L>
  bool SoundBlockOverTreeBlocks(const std::vector<UINT64>& blockLeaves);
  // Where another file's bytes lie in this one (a page of the header's trees, or a block
  // they list, lies under a sound block written later), the Deep hits at no place that
  // the header's block tree gives a block are noted in m_doubtedDeepHits. The blocks
  // are looked at only when some hit lies at no such place.
  // reader/pst_deepscan.cpp
  template <class L>
  void DoubtDeepHitsOffTheHeadersTree(SharedTreesWalk& walk);
  // The Deep hits that hold an older version of a message another hit holds later, with
  // other contents, are noted for OlderDeepCopy. candidates: the hits whose search key may
  // be another's too (the others have no second copy); each is read again for its version. A
  // hit where the header's block tree places a block is the live message and never goes.
  // reader/older_copies.cpp
  template <class L>
  void MarkOlderDeepCopies(const std::vector<size_t>& candidates, SharedTreesWalk& walk);
  // The same for a run restored from a snapshot: each hit's search key read again.
  template <class L>
  void MarkRestoredOlderDeepCopies(SharedTreesWalk& walk);
  // The rows of the node list that hold an older version of a message another row holds
  // later, with other contents, noted for OlderNodeCopy: the rows the rebuild made and the
  // older records the scan found (deleted messages, older nodes, copies). A row whose record
  // the header's node tree lists with the same data block is the live message and never
  // goes; where the tree says nothing of a row (its leaf page lost), nor does one whose heap
  // lies in space the allocation maps call used. Read only where some row is not live.
  // reader/older_copies.cpp
  template <class L>
  void MarkOlderNodeCopies();
  // Records that two leaf pages list with different data blocks (contested: their places in
  // the node list) take the entry the header's node tree gives them, where that entry's
  // blocks are this file's own: another file's leaf page, with the same small IDs, may name
  // a live block of this file under one of this file's NIDs, and the later block would win.
  // Done ahead of the rebuild, whose reference counts need each node's own block.
  // reader/pst_pagescan.cpp
  template <class L>
  void KeepTheTreesEntries(SharedTreesWalk& walk, std::vector<size_t> contested,
                           const std::vector<uint32_t>& foundByTrailer, const std::vector<UINT64>& movedKeys);
  // Where another file's bytes lie in this one (as above), the folders and messages that
  // the header's node tree does not list go under "Lost & Found" (unless their parent is
  // such a node too), their rows marked damaged: nothing tells them from this file's own.
  // Not those whose blocks tell: a node whose ID lay on a page that is lost and whose blocks
  // are this file's own, or a node on no page whose blocks the block tree names where they
  // lie and which read whole.
  // reader/pst_pagescan.cpp
  // foundByTrailer: the keys the scan indexed from trailers found where the trailers place
  // their blocks, less those of blocks found moved (whose index entries may change).
  // movedKeys: the keys of the blocks found moved, sorted (here and in KeepTheTreesEntries).
  // walk: the walk with the scan's pages, which it leaves sorted.
  template <class L>
  void DoubtNodesOffTheHeadersTree(SharedTreesWalk& walk, const std::vector<std::pair<UINT64, UINT64>>& pages,
                                   const std::vector<uint32_t>& foundByTrailer, std::vector<UINT64> movedKeys);
  // What the leaf pages reached from a sound header's roots list: this file's own nodes and
  // blocks as its live trees give them, and the keys of the pages that are lost (the trees
  // say nothing of those).
  struct TreeListing {
    struct Node {
      UINT64 bidData = 0, bidSub = 0;
      DWORD nidParent = 0;
    };
    struct Place {
      UINT64 ib = 0, end = 0, key = 0;
      bool operator<(const Place& o) const { return ib < o.ib; }
    };
    std::unordered_map<UINT64, Node> nodes;
    std::unordered_map<UINT64, UINT64> blocks;                           // block key -> ib
    std::vector<std::pair<UINT64, UINT64>> lostNodeKeys, lostBlockKeys;  // sorted
    std::vector<Place> places;                                           // where the listed blocks lie, by place
    // Blocks whose index entries the scan made from their trailers, read where the entries
    // place them: no read tells more of those trailers. Keys of blocks also found moved
    // (sorted) are left out, as their entries may have been placed elsewhere since.
    const std::vector<uint32_t>* foundByTrailer = nullptr;  // sorted
    std::vector<UINT64> movedKeys;

    bool TrailerRead(UINT64 key) const {
      return foundByTrailer && std::binary_search(foundByTrailer->begin(), foundByTrailer->end(), key) &&
             !std::binary_search(movedKeys.begin(), movedKeys.end(), key);
    }

    // Whether a key lay on a page that is lost. The pages of a tree do not overlap.
    static bool OnLostPage(const std::vector<std::pair<UINT64, UINT64>>& lost, UINT64 key) {
      auto it = std::upper_bound(lost.begin(), lost.end(), std::make_pair(key, ~UINT64{0}));
      return it != lost.begin() && key < std::prev(it)->second;
    }
    // Whether [ib, end) overlaps a place the trees give a block other than `key`.
    bool OverlapsAnother(UINT64 ib, UINT64 end, UINT64 key) const {
      auto it = std::upper_bound(places.begin(), places.end(), Place{ib, 0, 0});
      if (it != places.begin()) --it;
      // Blocks never overlap in a sound file: the places before ib end before it, but one.
      for (; it != places.end() && it->ib < end; ++it)
        if (it->end > ib && it->key != key) return true;
      return false;
    }
  };
  // reader/pst_header_trees.cpp
  // The entries of the trees' leaves handed out one at a time, as the listing reads them,
  // for a walk whose memory must not grow with the file: each node's NID with its node, each
  // block's place (its offset as the tree gives it, its allocation's end and its key).
  template <class L>
  void ForEachTreeNode(const HeaderTrees& trees, const std::function<void(UINT64, const TreeListing::Node&)>& f);
  template <class L>
  void ForEachTreeBlock(const HeaderTrees& trees, const std::function<void(const TreeListing::Place&)>& f);
  // The same with each entry's reference count: f(place, refs). Used in
  // reader/pst_header_trees.cpp only.
  template <class L, class F>
  void ForEachTreeBlockEntry(const HeaderTrees& trees, F&& f);
  // The reference counts that the leaves of the header's block tree give the blocks of these
  // keys (sorted), by key: the counts as the file stands, where older leaf pages in free
  // space give the counts of an earlier time.
  template <class L>
  std::unordered_map<UINT64, WORD> TreeBlockCounts(const HeaderTrees& trees, const std::vector<UINT64>& keys);
  // A node-tree leaf page that the file freed and then wrote blocks over in part, which is
  // why its check value fails: one of the pages the scan found (pages, as m_pTreePagesFound
  // holds them) that the damaged-page marks name, with the blocks whose trailers tie them to
  // a place over it and whose check values hold (the places they cover, by BID).
  struct FreedPage {
    UINT64 ib = 0, bid = 0;
    std::vector<TreeListing::Place> under;
  };
  template <class L>
  std::vector<FreedPage> FreedNodePagesUnderBlocks(const std::vector<std::pair<UINT64, UINT64>>& pages);
  // The entries of such a page that lie clear of the blocks over it that are this file's own
  // (owned): as the file wrote them. Each entry's NID and data block.
  template <class L>
  std::vector<std::pair<UINT64, UINT64>> EntriesClearOfOwnBlocks(const FreedPage& freed,
                                                                 const std::function<bool(UINT64)>& owned);
  // Whether the index's block of bid is this file's own, as the listing tells or, where the
  // trees are lost, its trailer.
  // reader/pst_pagescan.cpp
  template <class L>
  bool BlockIsThisFilesOwn(UINT64 bid, const TreeListing& listing);
  // The listing that the questions of BlockIsThisFilesOwn about these bids need, read from
  // the block tree's leaves: the places of their keys and those that may overlap their blocks.
  template <class L>
  TreeListing ListingForBlocks(const HeaderTrees& trees, std::vector<UINT64> bids);
  // Of the nodes that DoubtNodesOffTheHeadersTree judges (by their places in the node
  // list), those whose data block the tree names where it lies and lists with as many nodes
  // as the block's reference count leaves room for go into doubted as well.
  // reader/pst_pagescan.cpp
  template <class L>
  void DoubtNodesOfFullBlocks(const HeaderTrees& trees, const TreeListing& listing,
                              const std::vector<size_t>& onLostPages, const std::vector<size_t>& offPages,
                              std::vector<size_t>* doubted);

  // State of one B-tree load: pages already walked and the depth of the current page,
  // so that damaged pages that point back up or too deep end the walk.
  std::unordered_set<UINT64> m_setWalkedPages;
  // B-tree pages read ahead of walks that read them in file order (ReadBTreePage). A
  // tree's levels are written each in order, and a walk reads them in turn: one run of
  // pages ahead per level. Each holds where its pages start, how many bytes hold the
  // file's, where the page after the last one it gave starts, and when it was last used.
  struct PagesAhead {
    std::vector<BYTE> bytes;
    UINT64 at = 0, size = 0, next = 0, used = 0;
  };
  PagesAhead m_pagesAhead[4];
  UINT64 m_nPageReadsSeen = 0;
  void DropPagesAhead();
  // Spill records queued by QueueSpillRecords, from record number m_spillQueuedFirst on.
  std::vector<uint8_t> m_spillQueued;
  UINT64 m_spillQueuedFirst = 0;
  // The spill records of one block-list leaf page (AddLeafBlocks).
  std::vector<uint8_t> m_leafRecords;
  int m_nWalkDepth = 0;
  // ANSI lookups probe the block index with the key alone.
  bool m_bKeyProbeOnly = false;
  // The mapping behind OwnCollectBuffer.
  MappedBytes m_ownCollect;
  // This copy's lookups in m_scanChecks (ScanLookup), made at its first and anew when the
  // checks change, so that the copies of a reader look up without waiting on one another.
  std::unique_ptr<ScanBlockChecks::Lookup> m_scanLookup;
  ScanBlockChecks::Lookup& ScanLookup();
  // The file's layout, read by callers through the accessors above.
  using LoadedState::m_b4KPages;
  using LoadedState::m_header;
  using LoadedState::m_nAdjustmentFactor;
  using LoadedState::m_nFileSize;
  // The block index and the marks, read by callers through Index, Marks and ScanChecks.
  using LoadedState::m_blockIndex;
  using LoadedState::m_rowMarks;
  using LoadedState::m_scanChecks;
  // What a run found, read by callers through Nodes, DeepHits and DamagedBlocks.
  using LoadedState::m_deepHits;
  using LoadedState::m_vecNodes;
  // The run's settings, set through the setters above.
  using LoadedState::m_bNonEnglishChars;
  using LoadedState::m_bPlainTextPart;
  using LoadedState::m_keepsProperty;
  using LoadedState::m_nEncryption;
  using LoadedState::m_nPstType;
  // The walks' state, read by callers through the accessors above.
  using LoadedState::m_mapNodes;
  using LoadedState::m_mapNodesOnDamagedPages;
  using LoadedState::m_mapWantedBlocks;
  using LoadedState::m_nDeletedItemsIndex;
  using LoadedState::m_nNextBlockNumber;
  using LoadedState::m_nNextNodeIndex;
  using LoadedState::m_nNodeOrderStamp;
  using LoadedState::m_nodeOrder;
  // The labels' category lines, read by callers through Categories.
  using LoadedState::m_vecCategories;
  // Pages of the Standard index walks that could not be read, with what lies below them.
  UINT m_nIndexPagesLost = 0;
  IdLimits m_idLimits;  // the counters of the header, for the page scan
  // Blocks read from the file so far (every ReadPlainBlock).
  UINT64 m_nBlocksRead = 0;
  // Reads of the file made for blocks (a window's or a block's own).
  UINT64 m_nBlockFileReads = 0;
  UINT64 m_nBlockFileBytes = 0;  // and the bytes they asked for
  // Reads of the file made for B-tree pages (one page's or several pages' ahead).
  UINT64 m_nBTreeFileReads = 0;
  // The run the reader works for: its stop flag ends the scans, its progress is theirs.
  // A reader outside a run works for a context that nobody stops.
  RunContext m_ownRun;
  RunContext* m_pRun = &m_ownRun;
  std::unordered_map<HTREEITEM, INT64> m_mapTreeItemCounts;
  NamedPropertyNode** m_ppNamedProps = nullptr;
  // The collect buffer lent (see CollectState), where the next bytes go, and how far reads
  // may have written it.
  BYTE* m_pCollectBuffer = nullptr;
  BYTE m_bCollect = 0;
  BYTE* m_pCollectCursor = nullptr;
  UINT64 m_nCollectWritten = 0;
  std::vector<UINT64> m_vecDamagedBlocks;
  // ---- scratch: records that each call overwrites, never handed to callers but as said ----
  // The summaries' record (GetItemSummary and the others, the ANSI reader's too), handed
  // out until the next one.
  ItemSummary m_summary;

 private:
  // The offsets, sorted, of the Deep hits that hold an older version of a message
  // (OlderDeepCopy); shared with the reader's copies (OpenCopy). Null: none.
  std::shared_ptr<const std::vector<UINT64>> m_olderDeepCopies;
  // The (NID, data block) of the node list's rows that hold an older version of a message
  // (OlderNodeCopy), sorted; shared with the reader's copies. Null: none.
  std::shared_ptr<const std::vector<std::pair<UINT64, UINT64>>> m_olderNodeCopies;
  CFile m_filePst;
  CFile m_fileSpill;
  // LookupBlock's descriptor, handed out by pointer until the next lookup.
  BlockDescriptor m_blockLookup;
  // The node walk stages each node here (its links "none") before it enters the list.
  NodeRecord m_nodeScratch;
  // The B-tree walks' page metadata and entries, and a 4 KB block's trailer.
  BTPAGEMETA m_pageMeta;
  BTPAGEMETA m_pageMeta4K;
  BTENTRY m_btEntry;
  BBTENTRY m_bbtEntry;
  BYTE m_blockTrailer4K[24] = {};
  // The block of the attachment ReadAttachmentData reads, and the Deep hit being read.
  BlockDescriptor m_attachBlock;
  DeepScanHit m_deepHit;
  // Reused buffers: ReadPlainBlockScratch's slots and the deflated bytes of a 4 KB block.
  std::vector<std::vector<BYTE>> m_blockScratch;
  std::vector<BYTE> m_deflated;
  // Base64EncodeToString's text (Base64Text), overwritten by the next encoding.
  std::string m_strBase64;

  // Tests that build or look into the state above (tests/support/pst_class_internals.h).
  friend struct PstClassInternals;
};

// The ANSI reader: the virtual reads in their ANSI form (each beside PstClass's own, in
// the file named there) and the ANSI page layout's scratch records.
class Pst32Class : public PstClass {
 public:
  // reader/pst_class.cpp
  Pst32Class();
  ~Pst32Class() override;

  int ReadHeader(BYTE encryption) override;
  PropertyRow* ParseHeapOnNode(NamedPropertyNode** ppNamed, BYTE* heap, WORD size, SubnodeListEntry* subnodes) override;
  int LoadNamedPropertyMap() override;
  PropertyRow* ReadNodeProperties(NamedPropertyNode** ppNamed, UINT64 bid, SubnodeListEntry* subnodes) override;
  CString ReadFolderName(NamedPropertyNode** ppNamed, BYTE* heap, WORD size, SubnodeListEntry* subnodes) override;
  HeapParse ItemHeapParse() const override { return HeapParse::kItemAnsi; }
  int LoadNodeBTree() override;
  int ReadNodeBTreePage(UINT64 offset) override;
  int ReadBlockBTreePage(UINT64 offset) override;
  int LoadBlockBTree() override;
  UINT64 ReadDataTree(NamedPropertyNode** ppNamed, UINT64 bid, DataSink* sink, UINT64 offset) override;
  SubnodeListEntry* ReadSubnodeList(BlockDescriptor* block, SubnodeListEntry* list) override;
  BlockDescriptor* LookupBlock(UINT64 bid) override;
  int CompareNoCaseN(const char* literal, const void* text, int count) override;
  int CompareNoCase(const char* literal, const void* text) override;
  ItemSummary* ReadItemSummary(NamedPropertyNode** ppNamed, BYTE* heap, WORD size, SubnodeListEntry* subnodes) override;
  int ScanPages(BYTE encryption) override;
  int RecoverDeletedBlocks() override;
  INT64 FindAdjustmentFactor() override;

  // export/message_writer.cpp
  // The ANSI form of the EML writer: envelope and bodies as the file stores them; always
  // returns path.
  CString SaveEmbeddedMessageAsEml(ItemRecord* item, CString path, UINT64 nid);

 private:
  // The ANSI B-tree walks' scratch records, which the shared walks fill.
  friend class PstClass;
  BTPAGEMETA m_pageMeta32;
  BTENTRY m_btEntry32;
  DWORD m_nbtEntry32[7] = {};
  BBTENTRY32 m_bbtEntry32;
};

inline bool PstClass::IsAnsi() const { return dynamic_cast<const Pst32Class*>(this) != nullptr; }

// A new reader: the ANSI one (a Pst32Class) or the Unicode one (reader/pst_class.cpp).
std::unique_ptr<PstClass> MakePstReader(bool ansi);

// The block-index key of a BID: its low 32 bits with bit 0 cleared.
inline UINT64 BlockKey(UINT64 bid) { return static_cast<uint32_t>(bid) & ~static_cast<UINT64>(1); }

// Makes a missing subnode value of the heap parsed in the scope a mark on the item: the
// heap's BID is noted (see m_bidHeapNamingSubnodes); none: nothing is noted.
class SubnodeValuesScope {
 public:
  SubnodeValuesScope(PstClass& r, std::optional<UINT64> heapBid) : m_r(r), m_saved(r.m_bidHeapNamingSubnodes) {
    r.m_bidHeapNamingSubnodes = heapBid;
  }
  ~SubnodeValuesScope() { m_r.m_bidHeapNamingSubnodes = m_saved; }
  SubnodeValuesScope(const SubnodeValuesScope&) = delete;
  SubnodeValuesScope& operator=(const SubnodeValuesScope&) = delete;

 private:
  PstClass& m_r;
  std::optional<UINT64> m_saved;
};

// Puts an item's read budget in force on the reader for the life of the scope (none when
// budget is null: whatever is in force stays), then puts back the one before.
class ItemReadScope {
 public:
  ItemReadScope(PstClass& r, ItemReadBudget* budget) : m_r(r), m_saved(r.m_pItemBudget) {
    if (budget) r.m_pItemBudget = budget;
  }
  ~ItemReadScope() { m_r.m_pItemBudget = m_saved; }
  ItemReadScope(const ItemReadScope&) = delete;
  ItemReadScope& operator=(const ItemReadScope&) = delete;

 private:
  PstClass& m_r;
  ItemReadBudget* m_saved;
};
