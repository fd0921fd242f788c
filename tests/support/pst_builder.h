// Test-only writer of small but valid PST images (MS-PST), in the ANSI,
// Unicode (512-byte pages) and Unicode 4 KB-page layouts.
//
// It is deliberately independent of the project's reader: only zlib and the
// standard library, every structure written byte by byte, so that a mistake in
// the reader cannot be mirrored here.
//
// Typical use:
//   pstbuild::PstBuilder b({pstbuild::Format::Unicode, pstbuild::Crypt::Permute});
//   pstbuild::Folder inbox;
//   inbox.name = "Inbox";
//   pstbuild::Message m;
//   m.props.push_back(pstbuild::PropString(0x0037, "Hello"));
//   inbox.messages.push_back(std::move(m));
//   b.Root().subfolders.push_back(std::move(inbox));
//   std::vector<uint8_t> image = b.Build();   // nids that were 0 are now filled in
//
// File layout written (512-byte-page formats):
//   0x0000  HEADER (Unicode 564 bytes, ANSI 512 bytes), zero up to 0x4400
//   0x4400  first AMap page, 0x4600 first PMap page
//   0x4800  all NBT and BBT pages, then the data blocks (64-byte aligned)
//   further AMap pages every 253,952 bytes (PMap after every 8th); the file is
//   extended to the end of the last AMap's range, as Outlook does.
// 4 KB format: AMap page (4096 bytes) at 0x4400 mapping 512-byte units, B-tree
// pages (4096 bytes) from 0x5400, blocks 512-byte aligned; no PMap; the file
// ends after the last block. Images beyond ~32 MB (where FMap pages would be
// needed) are not supported.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace pstbuild {

enum class Format { Ansi, Unicode, Unicode4K };
// bCryptMethod. 4 KB files are written with None; their data blocks are zlib-compressed instead.
enum class Crypt : uint8_t { None = 0, Permute = 1, Cyclic = 2 };

// MAPI property types.
namespace pt {
constexpr uint16_t kShort = 0x0002, kLong = 0x0003, kFloat = 0x0004, kDouble = 0x0005, kCurrency = 0x0006,
                   kAppTime = 0x0007, kError = 0x000A, kBoolean = 0x000B, kObject = 0x000D, kI8 = 0x0014,
                   kString8 = 0x001E, kUnicode = 0x001F, kSysTime = 0x0040, kClsid = 0x0048, kBinary = 0x0102,
                   kMvLong = 0x1003, kMvString8 = 0x101E, kMvUnicode = 0x101F, kMvBinary = 0x1102;
}

// NID types and well-known NIDs.
constexpr uint32_t kNidTypeHid = 0x00, kNidTypeInternal = 0x01, kNidTypeNormalFolder = 0x02,
                   kNidTypeSearchFolder = 0x03, kNidTypeNormalMessage = 0x04, kNidTypeAttachment = 0x05,
                   kNidTypeHierarchyTable = 0x0D, kNidTypeContentsTable = 0x0E, kNidTypeAssocContentsTable = 0x0F,
                   kNidTypeAssocMessage = 0x08, kNidTypeLtp = 0x1F;
constexpr uint32_t kNidMessageStore = 0x21, kNidNameToIdMap = 0x61, kNidRootFolder = 0x122,
                   kNidHierarchyTemplate = 0x60D, kNidContentsTemplate = 0x60E, kNidAssocContentsTemplate = 0x60F,
                   kNidSearchContentsTemplate = 0x610, kNidAttachmentTable = 0x671, kNidRecipientTable = 0x692,
                   kNidIpmSubtree = 0x8022, kNidDeletedItems = 0x8062;
constexpr uint32_t MakeNid(uint32_t type, uint32_t index) { return (index << 5) | (type & 0x1F); }

// Fault fixtures: a data tree that names its first data block `times` times in each of
// `xblocks` XBLOCKs, under an XXBLOCK when there are several. lcbTotal is what each
// XBLOCK and the XXBLOCK claim (0: what their entries name, cut to 32 bits).
struct RepeatedBlockTree {
  unsigned times = 0;  // 0: the tree is written as usual
  unsigned xblocks = 1;
  uint32_t lcbTotal = 0;
};

// One property. Build the value with the helpers below; `value` holds the bytes
// exactly as they go into the heap (little-endian, strings without terminator).
struct Property {
  uint16_t id = 0;
  uint16_t type = 0;
  std::vector<uint8_t> value;
  // Set by PropString/PropMvString: in ANSI files the builder rewrites the
  // property as PT_STRING8 / PT_MV_STRING8 holding `text` bytes as given.
  bool adaptToFormat = false;
  std::vector<std::string> text;
  // Fault fixtures: the value goes to a subnode whose data tree has this shape.
  RepeatedBlockTree tree;
};

Property PropInt16(uint16_t id, int16_t v);
Property PropInt32(uint16_t id, int32_t v);
Property PropBool(uint16_t id, bool v);
Property PropInt64(uint16_t id, int64_t v);
Property PropTime(uint16_t id, uint64_t filetime);
Property PropString(uint16_t id, const std::string& utf8);  // PT_UNICODE, PT_STRING8 in ANSI files
Property PropString8(uint16_t id, const std::string& bytes);
Property PropUnicode(uint16_t id, const std::u16string& s);
Property PropBinary(uint16_t id, std::vector<uint8_t> bytes);
Property PropClsid(uint16_t id, const std::array<uint8_t, 16>& guid);
Property PropMvString(uint16_t id, const std::vector<std::string>& utf8);  // PT_MV_UNICODE / PT_MV_STRING8
Property PropRaw(uint16_t id, uint16_t type, std::vector<uint8_t> bytes);

// UTF-8 -> UTF-16LE bytes (no terminator).
std::vector<uint8_t> Utf16Le(const std::string& utf8);

struct Message;

struct Recipient {
  std::vector<Property> props;  // e.g. 0x0C15 PR_RECIPIENT_TYPE, 0x3001, 0x3003 email
};

struct Attachment {
  // e.g. PR_ATTACH_METHOD 0x3705, PR_ATTACH_LONG_FILENAME 0x3707, PR_ATTACH_DATA_BIN 0x3701.
  std::vector<Property> props;
  // Optional embedded message: written as a subnode of the attachment and referenced
  // by PR_ATTACH_DATA_OBJ (0x3701, PT_OBJECT); PR_ATTACH_METHOD defaults to 5.
  std::unique_ptr<Message> embedded;

  Attachment();
  ~Attachment();
  Attachment(const Attachment& o);  // deep copy of `embedded`
  Attachment& operator=(const Attachment& o);
  Attachment(Attachment&&) noexcept;
  Attachment& operator=(Attachment&&) noexcept;
};

struct Message {
  uint32_t nid = 0;  // 0 = next NID_TYPE_NORMAL_MESSAGE (or ASSOC for FAI) index
  std::vector<Property> props;
  std::vector<Recipient> recipients;
  std::vector<Attachment> attachments;
  // Fault fixtures: the property context's data tree has this shape (its first block is
  // the heap's first block).
  RepeatedBlockTree pcTree;
  // A property context spread over several blocks has every block but the last filled to
  // the largest block size, as Outlook writes it.
  bool fullHeapBlocks = false;
  // An attachment table without rows is written when there are no attachments, as
  // removing a message's last attachment leaves it.
  bool emptyAttachmentTable = false;
  // The recipient table's columns are every property its recipients carry, in the order
  // first met, instead of the usual six.
  bool recipientColumnsOfProps = false;
  // Copies in the same folder that share this message's blocks (as a mail client's copy
  // does): each has a node and a contents-table row of its own, and the shared blocks'
  // reference counts count every node that names them. Their NIDs are set by Build().
  unsigned copies = 0;
  std::vector<uint32_t> copyNids;
  // Values kept in subnodes of the message's own list that no property names (what an
  // edit that replaced a large value can leave behind), after the recipient table.
  std::vector<std::vector<uint8_t>> unnamedSubnodes;
};

struct Folder {
  uint32_t nid = 0;  // 0 = next NID_TYPE_NORMAL_FOLDER index; set 0x8062 for Deleted Items
  std::string name;
  std::vector<Folder> subfolders;
  std::vector<Message> messages;
  std::vector<Message> faiMessages;  // associated contents
  std::vector<Property> extraProps;  // override the generated folder properties with the same id
};

struct Options {
  Format format = Format::Unicode;
  Crypt crypt = Crypt::Permute;
  bool compress = true;  // 4 KB format: zlib-compress each data block when that shrinks it
  std::string storeName = "Test Store";
  std::vector<uint8_t> recordKey;    // 16 bytes; empty = fixed default
  std::vector<Property> storeProps;  // more properties of the message store (0x21)
  // Small values force several pages / blocks in small files; 0 = the format's maximum.
  unsigned maxEntriesPerLeaf = 0;   // NBT/BBT leaf pages
  unsigned maxEntriesPerIndex = 0;  // NBT/BBT intermediate pages
  unsigned maxXBlockEntries = 0;    // BIDs per XBLOCK / XXBLOCK (forces XXBLOCK when small;
                                    // Build() throws std::logic_error if two levels cannot hold the data)
  unsigned maxSubnodeEntries = 0;   // SLENTRYs per SLBLOCK (forces SIBLOCK when small)
  // Every table's row matrix under the subnode NID of this index (0: a fresh index each),
  // as stores that name them all alike write it: a table's lost list then has rivals.
  uint32_t rowMatrixLtpIndex = 0;
};

// Every NBT leaf entry written.
struct WrittenNode {
  uint64_t nid = 0, bidData = 0, bidSub = 0;
  uint32_t nidParent = 0;
};

// Every BBT leaf entry written.
struct WrittenBlock {
  uint64_t bid = 0;
  uint64_t ib = 0;
  uint16_t cb = 0;  // stored size (compressed size for compressed 4 KB blocks)
  uint16_t cRef = 0;
  uint32_t inflatedSize = 0;  // plain size; equals cb unless the block is zlib-compressed
  uint32_t allocSize = 0;     // bytes the block occupies in the file, trailer included
  bool internal() const { return (bid & 2) != 0; }
};

struct NamedPropGuid {
  std::array<uint8_t, 16> bytes;  // on-disk GUID order
};
extern const NamedPropGuid kPsMapi;           // {00020328-0000-0000-C000-000000000046}
extern const NamedPropGuid kPsPublicStrings;  // {00020329-0000-0000-C000-000000000046}

class PstBuilder {
 public:
  explicit PstBuilder(Options o = {});

  const Options& options() const { return opt_; }

  // The IPM subtree ("Top of Personal Folders", NID 0x8022), child of the root
  // folder 0x122; user folders go into Root().subfolders.
  Folder& Root() { return ipm_; }

  // Fault-fixture escape hatch: a raw NBT node with the given data bytes (heap
  // etc., written through a data tree when large) and optional subnodes.
  void AddRawNode(uint64_t nid, uint32_t nidParent, std::vector<uint8_t> data,
                  std::vector<std::pair<uint64_t, std::vector<uint8_t>>> subnodes = {});

  // Registers a named property in the name-to-id map (0x61); returns its id (0x8000+).
  uint16_t AddNamedProperty(const NamedPropGuid& guid, uint32_t numericId);
  uint16_t AddNamedProperty(const NamedPropGuid& guid, const std::string& name);

  // The whole file image. Assigns missing folder/message NIDs in place.
  // Deterministic: the same input gives the same bytes.
  std::vector<uint8_t> Build();
  bool WriteFile(const std::string& path);  // Build() + write

  // Results of the last Build().
  const std::vector<WrittenNode>& Nodes() const { return nodes_; }     // NBT leaf order
  const std::vector<WrittenBlock>& Blocks() const { return blocks_; }  // BBT leaf order
  uint64_t NodeBTreeRootOffset() const { return nbtRoot_; }
  uint64_t BlockBTreeRootOffset() const { return bbtRoot_; }
  std::vector<uint64_t> BTreePageOffsets() const;  // every NBT and BBT page
  const std::vector<uint64_t>& NbtPageOffsets() const { return nbtPages_; }
  const std::vector<uint64_t>& BbtPageOffsets() const { return bbtPages_; }
  unsigned NbtLevels() const { return nbtLevels_; }  // 1 = the root is a leaf
  unsigned BbtLevels() const { return bbtLevels_; }
  const std::vector<uint64_t>& AMapOffsets() const { return amaps_; }
  const std::vector<uint64_t>& PMapOffsets() const { return pmaps_; }

  // Per-format geometry.
  static size_t HeaderSize(Format f) { return f == Format::Ansi ? 512 : 564; }
  static size_t PageSize(Format f) { return f == Format::Unicode4K ? 4096 : 512; }
  static size_t PageTrailerOffset(Format f);  // 496 / 500 / 4072
  static size_t BlockTrailerSize(Format f);   // 16 / 12 / 24
  static size_t MaxBlockData(Format f);       // 8176 / 8180 / 8176
  static uint64_t FirstAMapOffset() { return 0x4400; }

  struct NamedEntry {
    NamedPropGuid guid;
    bool isString = false;
    uint32_t numericId = 0;
    std::string name;
  };

 private:
  struct RawNode {
    uint64_t nid;
    uint32_t parent;
    std::vector<uint8_t> data;
    std::vector<std::pair<uint64_t, std::vector<uint8_t>>> subs;
  };

  Options opt_;
  Folder ipm_;
  std::vector<RawNode> raw_;
  std::vector<NamedEntry> named_;

  std::vector<WrittenNode> nodes_;
  std::vector<WrittenBlock> blocks_;
  uint64_t nbtRoot_ = 0, bbtRoot_ = 0;
  std::vector<uint64_t> nbtPages_, bbtPages_, amaps_, pmaps_;
  unsigned nbtLevels_ = 0, bbtLevels_ = 0;
};

// A folder of `count` messages with subjects "note 0", "note 1", ... whose classes differ
// from row to row (every tenth an appointment), so that rows handed on out of place show.
Folder NumberedNotes(const std::string& name, int count);

}  // namespace pstbuild
