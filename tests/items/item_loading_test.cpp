// Items loaded from builder files of every format: attachments of every size and place
// (in the object, in a subnode, over an XBLOCK or an XXBLOCK), embedded messages and
// their nesting bound, entry IDs, Deep hits, the attachment read's results, release.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "items/item_records.h"
#include "probe/probe_item.h"
#include "reader/file_text.h"
#include "reader/built_store.h"
#include "support/pst_builder.h"
#include "tests/support/pst_class_internals.h"

using namespace pstbuild;

namespace {

// The three file formats that most tests below repeat their checks over.
constexpr Format kFormats[] = {Format::Ansi, Format::Unicode, Format::Unicode4K};

// Gives the same bytes for the same size and seed, so a test can rebuild the expected data instead
// of storing it. The seed is scrambled first so that neighbouring seeds give unrelated runs, and
// each byte is taken from bits 16 to 23 of a linear congruential state. A size of 0 gives an empty
// vector.
std::vector<uint8_t> Pattern(size_t n, unsigned seed) {
  std::vector<uint8_t> v(n);
  unsigned x = seed * 2654435761u + 1;
  for (size_t i = 0; i < n; ++i) {
    x = x * 1103515245u + 12345u;
    v[i] = static_cast<uint8_t>(x >> 16);
  }
  return v;
}

// An attachment with method 1 (by value) at 0x3705, the long file name at 0x3707 and the data at
// 0x3701; the tests below read the method back as 1 and the name through pwszLongFilename.
Attachment FileAttachment(const std::string& name, std::vector<uint8_t> data) {
  Attachment a;
  a.props.push_back(PropInt32(0x3705, 1));
  a.props.push_back(PropString(0x3707, name));
  a.props.push_back(PropBinary(0x3701, std::move(data)));
  return a;
}

using Item = OwnedItem;

// Returns an empty string when there is no record or no long file name, so a missing attachment
// fails by comparison rather than by crash.
std::string Name(const AttachmentRecord* a) {
  return a && a->pwszLongFilename ? CString(a->pwszLongFilename.get()).ToUtf8() : std::string();
}

// Attachments as the item's list holds them.
std::vector<AttachmentRecord*> InOrder(const ItemRecord& item) {
  std::vector<AttachmentRecord*> v;
  // Follows pNext from the list head, so the vector keeps the order in which the loader linked the
  // attachments.
  for (AttachmentRecord* a = item.pAttachments; a; a = a->pNext) v.push_back(a);
  return v;
}

// Returns an empty string when the message, its subject or the subject text is missing. ANSI
// subjects are read up to their NUL. Unicode ones keep the low byte of each UTF-16LE unit up to a
// zero unit, which is exact only for ASCII subjects like those used here.
std::string Subject(const ItemRecord& item, const PstClass& r) {
  if (!item.pMessage || !item.pMessage->pSubject || !item.pMessage->pSubject->pszText) return "";
  const BYTE* p = item.pMessage->pSubject->pszText;
  std::string s;
  if (r.PstType() == PST_TYPE_ANSI) return reinterpret_cast<const char*>(p);
  for (size_t i = 0; p[i] || p[i + 1]; i += 2) s += static_cast<char>(p[i]);
  return s;
}

// The first message of the first user folder.
UINT64 FirstMessage(PstBuilder& b) { return b.Root().subfolders[0].messages[0].nid; }

// A folder named Inbox holding just this message; once pushed as the root's first subfolder,
// FirstMessage finds it.
Folder OneMessage(Message m) {
  Folder f;
  f.name = "Inbox";
  f.messages.push_back(std::move(m));
  return f;
}

}  // namespace

TEST(ItemLoading, AttachmentsComeOutWholeWhereverTheyAreHeld) {
  // Sizes around the places the data can be: the object's heap, one block of a subnode,
  // a full block, an XBLOCK of several blocks, one more than fits a block.
  const size_t sizes[] = {0, 1, 300, 3580, 3581, 8176, 8177, 20000, 70001};
  for (Format f : kFormats) {
    SCOPED_TRACE(FormatName(f));
    PstBuilder b(OptionsFor(f));
    Message m;
    m.props.push_back(PropString(0x0037, "with attachments"));
    for (size_t i = 0; i < std::size(sizes); ++i)
      m.attachments.push_back(FileAttachment("file" + std::to_string(i) + ".bin", Pattern(sizes[i], i)));
    b.Root().subfolders.push_back(OneMessage(m));
    // BuiltStore writes the builder's file and opens a reader on it; the reader stays null and
    // error says why when that fails.
    BuiltStore s(b, f);
    ASSERT_TRUE(s.reader) << s.error;
    PstClass& r = *s.reader;
    // ItemDeleter frees the item through the same reader that loaded it once the test scope ends.
    Item item(r.LoadItemWithEntryId(FirstMessage(b)), ItemDeleter{&r});
    ASSERT_TRUE(item);
    EXPECT_EQ(Subject(*item, r), "with attachments");
    // The attachment cursor starts at the head of the list.
    EXPECT_EQ(item->pCurAttachment, item->pAttachments);
    std::vector<AttachmentRecord*> atts = InOrder(*item);
    ASSERT_EQ(atts.size(), std::size(sizes));
    for (size_t i = 0; i < atts.size(); ++i) {
      SCOPED_TRACE("size " + std::to_string(sizes[i]));
      EXPECT_EQ(Name(atts[i]), "file" + std::to_string(i) + ".bin");
      EXPECT_EQ(atts[i]->nAttachMethod, 1);
      // Large data live in a subnode of the attachment object and are read on demand.
      EXPECT_EQ(atts[i]->fDataInSubnode != 0, sizes[i] > 3580);
      EXPECT_EQ(atts[i]->pbData == nullptr, sizes[i] > 3580);
      int result = 0;
      std::string data = probe::AttachmentBytes(r, *atts[i], &result);
      // A result of 1 is a complete read, checked with the bytes themselves just after.
      EXPECT_EQ(result, 1);
      std::vector<uint8_t> want = Pattern(sizes[i], static_cast<unsigned>(i));
      EXPECT_EQ(data, std::string(want.begin(), want.end()));
    }
  }
}

TEST(ItemLoading, AttachmentOverAnXxBlockComesOutWhole) {
  for (Format f : kFormats) {
    SCOPED_TRACE(FormatName(f));
    Options o = OptionsFor(f);
    // 60000 bytes need more data blocks than one XBLOCK of three entries can list, so the reader
    // must walk an XXBLOCK level above them.
    o.maxXBlockEntries = 3;  // 3 x 3 blocks: a second level is needed
    PstBuilder b(o);
    Message m;
    m.attachments.push_back(FileAttachment("big.bin", Pattern(60000, 7)));
    b.Root().subfolders.push_back(OneMessage(m));
    BuiltStore s(b, f);
    ASSERT_TRUE(s.reader) << s.error;
    // LoadItem with the named-property map loads the same message without building an entry ID.
    Item item(s.reader->LoadItem(s.reader->NamedProps(), FirstMessage(b)), ItemDeleter{s.reader.get()});
    ASSERT_TRUE(item);
    ASSERT_TRUE(item->pAttachments);
    int result = 0;
    std::string data = probe::AttachmentBytes(*s.reader, *item->pAttachments, &result);
    EXPECT_EQ(result, 1);
    std::vector<uint8_t> want = Pattern(60000, 7);
    EXPECT_EQ(data, std::string(want.begin(), want.end()));
  }
}

TEST(ItemLoading, EmbeddedMessagesLoadWithTheirOwnAttachments) {
  for (Format f : kFormats) {
    SCOPED_TRACE(FormatName(f));
    PstBuilder b(OptionsFor(f));
    Message inner;
    inner.props.push_back(PropString(0x0037, "inner"));
    inner.props.push_back(PropString(0x1000, std::string(9000, 'b')));  // body in a subnode of its own
    // The same attachment NIDs as the outer message's: the right ones must be found.
    inner.attachments.push_back(FileAttachment("inner.bin", Pattern(12000, 2)));
    Message outer;
    outer.props.push_back(PropString(0x0037, "outer"));
    outer.attachments.push_back(FileAttachment("outer.bin", Pattern(12000, 1)));
    Attachment e;
    e.props.push_back(PropString(0x3001, "the inner message"));
    // The attachment holds its own copy of inner; the builder stores it as an embedded message,
    // read back below with method 5.
    e.embedded = std::make_unique<Message>(inner);
    outer.attachments.push_back(e);
    b.Root().subfolders.push_back(OneMessage(outer));
    BuiltStore s(b, f);
    ASSERT_TRUE(s.reader) << s.error;
    PstClass& r = *s.reader;
    Item item(r.LoadItemWithEntryId(FirstMessage(b)), ItemDeleter{&r});
    ASSERT_TRUE(item);
    std::vector<AttachmentRecord*> atts = InOrder(*item);
    ASSERT_EQ(atts.size(), 2u);
    // A plain file attachment has no message to load, so LoadEmbeddedItem gives null rather than
    // an item.
    EXPECT_EQ(r.LoadEmbeddedItem(item.get(), atts[0]), nullptr);  // a file, no message
    int result = 0;
    std::string outerData = probe::AttachmentBytes(r, *atts[0], &result);
    std::vector<uint8_t> want1 = Pattern(12000, 1);
    EXPECT_EQ(outerData, std::string(want1.begin(), want1.end()));

    EXPECT_EQ(atts[1]->nAttachMethod, 5);
    EXPECT_EQ(Name(atts[1]), "the inner message");
    // Its bytes are the embedded message's property context.
    std::string heap = probe::AttachmentBytes(r, *atts[1], &result);
    EXPECT_EQ(result, 1);
    ASSERT_GE(heap.size(), 4u);
    EXPECT_EQ(static_cast<uint8_t>(heap[2]), 0xEC);  // HNHDR bSig
    EXPECT_EQ(static_cast<uint8_t>(heap[3]), 0xBC);  // a property context

    // The embedded item's depth is one more than the outer item's, and its body and attachment
    // come from its own subnodes, not the outer message's.
    Item embedded(r.LoadEmbeddedItem(item.get(), atts[1]), ItemDeleter{&r});
    ASSERT_TRUE(embedded);
    EXPECT_EQ(embedded->nEmbeddingDepth, 1);
    EXPECT_EQ(Subject(*embedded, r), "inner");
    ASSERT_TRUE(embedded->pMessage && embedded->pMessage->pbBody);
    EXPECT_EQ(probe::PlainBody(r, *embedded, *embedded->pMessage), std::string(9000, 'b'));
    ASSERT_TRUE(embedded->pAttachments);
    EXPECT_EQ(Name(embedded->pAttachments), "inner.bin");
    std::string innerData = probe::AttachmentBytes(r, *embedded->pAttachments, &result);
    std::vector<uint8_t> want2 = Pattern(12000, 2);
    EXPECT_EQ(innerData, std::string(want2.begin(), want2.end()));
  }
}

TEST(ItemLoading, EmbeddingDepthIsBounded) {
  // embedded_20_deep: every level loads up to the bound, none beyond.
  PstBuilder b(OptionsFor(Format::Unicode));
  Message m;
  m.props.push_back(PropString(0x0037, "level 20"));
  // Wraps the message twenty times, so level 0 holds level 1 and so on down to level 20, which has
  // no attachment.
  for (int level = 19; level >= 0; --level) {
    Message outer;
    outer.props.push_back(PropString(0x0037, "level " + std::to_string(level)));
    Attachment a;
    a.embedded = std::make_unique<Message>(m);
    outer.attachments.push_back(a);
    // Copies the outer message, embedded copy included, to become the next level's content.
    m = outer;
  }
  b.Root().subfolders.push_back(OneMessage(m));
  BuiltStore s(b, Format::Unicode);
  ASSERT_TRUE(s.reader) << s.error;
  PstClass& r = *s.reader;
  std::vector<Item> chain;
  chain.emplace_back(r.LoadItem(r.NamedProps(), FirstMessage(b)), ItemDeleter{&r});
  ASSERT_TRUE(chain.back());
  // Loads one level after another until a load fails or a level has no attachment.
  while (chain.back() && chain.back()->pAttachments)
    chain.emplace_back(r.LoadEmbeddedItem(chain.back().get(), chain.back()->pAttachments), ItemDeleter{&r});
  // The chain must end with the null the bound returns, so the bound must be below 20; otherwise
  // level 20, which has no attachment, would end the loop with a loaded item. The chain then holds
  // depths 0 through kMaxEmbeddingDepth plus that null.
  EXPECT_EQ(chain.back(), nullptr);
  ASSERT_EQ(chain.size(), static_cast<size_t>(PstClass::kMaxEmbeddingDepth) + 2);
  const ItemRecord& deepest = *chain[chain.size() - 2];
  EXPECT_EQ(deepest.nEmbeddingDepth, PstClass::kMaxEmbeddingDepth);
  EXPECT_EQ(Subject(deepest, r), "level " + std::to_string(PstClass::kMaxEmbeddingDepth));
}

TEST(ItemLoading, EntryIdFromTheStoreRecordKey) {
  const struct {
    Format format;
    uint32_t nid;
  } cases[] = {{Format::Ansi, 0x24}, {Format::Unicode, 0x24}, {Format::Unicode4K, 0x200024}};
  for (const auto& c : cases) {
    SCOPED_TRACE(FormatName(c.format));
    Options o = OptionsFor(c.format);
    // A record key of the bytes 00 to 0F, easy to spot in the hex.
    for (uint8_t i = 0; i < 16; ++i) o.recordKey.push_back(i);
    PstBuilder b(o);
    Message m;
    m.nid = c.nid;
    b.Root().subfolders.push_back(OneMessage(m));
    BuiltStore s(b, c.format);
    ASSERT_TRUE(s.reader) << s.error;
    Item item(s.reader->LoadItemWithEntryId(c.nid), ItemDeleter{s.reader.get()});
    ASSERT_TRUE(item);
    ASSERT_TRUE(item->pwszEntryIdHex);
    char nid[16];
    // The NID is written low byte first: 0x200024 gives "24002000" and 0x24 gives "24000000".
    std::snprintf(nid, sizeof nid, "%02X%02X%02X%02X", c.nid & 0xFF, (c.nid >> 8) & 0xFF, (c.nid >> 16) & 0xFF,
                  c.nid >> 24);
    // Four zero flag bytes, the 16-byte record key and the 4-byte NID make 24 bytes, or 48 hex
    // characters.
    const std::string want = "00000000000102030405060708090A0B0C0D0E0F" + std::string(nid);
    EXPECT_EQ(CString(item->pwszEntryIdHex.get(), item->cbEntryIdHex / 2).ToUtf8(), want);
    // 48 UTF-16 characters take 96 bytes, which is why the text above is read as cbEntryIdHex / 2
    // units.
    EXPECT_EQ(item->cbEntryIdHex, 96u);
    // LoadItem alone adds none.
    Item plain(s.reader->LoadItem(s.reader->NamedProps(), c.nid), ItemDeleter{s.reader.get()});
    ASSERT_TRUE(plain);
    EXPECT_EQ(plain->pwszEntryIdHex, nullptr);
  }
}

TEST(ItemLoading, AttachmentPropertiesStayOutOfTheMessage) {
  // The attachment object's creation time is the attachment's, not the message's.
  for (Format f : kFormats) {
    SCOPED_TRACE(FormatName(f));
    PstBuilder b(OptionsFor(f));
    Message m;
    m.props.push_back(PropTime(0x3007, 0x01D0000000000001ULL));
    Attachment a = FileAttachment("a.txt", Pattern(10, 1));
    a.props.push_back(PropTime(0x3007, 0x01D0000000000002ULL));
    m.attachments.push_back(a);
    b.Root().subfolders.push_back(OneMessage(m));
    BuiltStore s(b, f);
    ASSERT_TRUE(s.reader) << s.error;
    Item item(s.reader->LoadItem(s.reader->NamedProps(), FirstMessage(b)), ItemDeleter{s.reader.get()});
    ASSERT_TRUE(item && item->pftCreationTime);
    // The item keeps the message's time ending in 1; the attachment's time ending in 2 must not
    // overwrite it.
    EXPECT_EQ(plat::FileTimeToU64(*item->pftCreationTime), 0x01D0000000000001ULL);
    EXPECT_TRUE(item->pAttachments);
  }
}

TEST(ItemLoading, PropertyContextOverAnXBlockLoads) {
  // A message whose property context needs several heap blocks.
  for (Format f : {Format::Unicode, Format::Unicode4K}) {
    SCOPED_TRACE(FormatName(f));
    PstBuilder b(OptionsFor(f));
    Message m;
    m.props.push_back(PropString(0x0037, "spread"));
    // Twelve binary values of 3000 bytes, 36000 bytes in all, cannot fit in one heap block.
    for (uint16_t i = 0; i < 12; ++i)
      m.props.push_back(PropBinary(static_cast<uint16_t>(0x6700 + i), Pattern(3000, i)));
    b.Root().subfolders.push_back(OneMessage(m));
    BuiltStore s(b, f);
    ASSERT_TRUE(s.reader) << s.error;
    for (const WrittenNode& n : b.Nodes())
      if (n.nid == FirstMessage(b)) {
        // Bit 0x2 of a data BID marks a block that lists other blocks rather than holding the data
        // itself.
        EXPECT_TRUE(n.bidData & 2) << "not spread over blocks";
      }
    Item item(s.reader->LoadItem(s.reader->NamedProps(), FirstMessage(b)), ItemDeleter{s.reader.get()});
    ASSERT_TRUE(item);
    EXPECT_EQ(Subject(*item, *s.reader), "spread");
  }
}

TEST(ItemLoading, DeepHitLoadsWithoutAttachments) {
  PstBuilder b(OptionsFor(Format::Unicode));
  Message m;
  m.props.push_back(PropString(0x0037, "found by the scan"));
  m.attachments.push_back(FileAttachment("a.txt", Pattern(10, 1)));
  b.Root().subfolders.push_back(OneMessage(m));
  BuiltStore s(b, Format::Unicode);
  ASSERT_TRUE(s.reader) << s.error;
  const UINT64 nid = FirstMessage(b);
  // Finds the builder's record of the message node and then of its data block, to get the file
  // offset and size a raw scan would find.
  uint64_t bid = 0;
  for (const WrittenNode& n : b.Nodes())
    if (n.nid == nid) bid = n.bidData;
  const WrittenBlock* block = nullptr;
  for (const WrittenBlock& w : b.Blocks())
    if (w.bid == bid) block = &w;
  ASSERT_TRUE(block);
  PstClass& r = *s.reader;
  // LoadItemAtOffset reads the heap straight from file offset and size; it loads no attachments
  // and builds no entry ID.
  Item item(r.LoadItemAtOffset(block->ib, block->cb), ItemDeleter{&r});
  ASSERT_TRUE(item);
  EXPECT_EQ(Subject(*item, r), "found by the scan");
  EXPECT_EQ(item->pAttachments, nullptr);
  EXPECT_EQ(item->pwszEntryIdHex, nullptr);
  // No heap there, no length, or a length no heap has.
  EXPECT_EQ(r.LoadItemAtOffset(0, 512), nullptr);
  EXPECT_EQ(r.LoadItemAtOffset(block->ib, 0), nullptr);
  // A length 0x10000 past the real one, and an offset past the end of the file, both give null.
  EXPECT_EQ(r.LoadItemAtOffset(block->ib, 0x10000 + block->cb), nullptr);
  EXPECT_EQ(r.LoadItemAtOffset(r.FileSize() + 100, block->cb), nullptr);
}

TEST(ItemLoading, AttachmentReadResults) {
  PstBuilder b(OptionsFor(Format::Unicode));
  Message m;
  m.attachments.push_back(FileAttachment("a.bin", Pattern(9000, 3)));
  b.Root().subfolders.push_back(OneMessage(m));
  BuiltStore s(b, Format::Unicode);
  ASSERT_TRUE(s.reader) << s.error;
  PstClass& r = *s.reader;
  Item item(r.LoadItem(r.NamedProps(), FirstMessage(b)), ItemDeleter{&r});
  ASSERT_TRUE(item && item->pAttachments);
  AttachmentRecord& a = *item->pAttachments;
  int out = 0;
  // With neither a reader nor a record the call returns 1.
  EXPECT_EQ(r.ReadAttachmentData(nullptr, nullptr, &out), 1);
  // No buffer lent: nothing delivered, and it says so.
  a.cbData = 77;
  // With the record but no buffer the call returns 0 and leaves cbData as set.
  EXPECT_EQ(r.ReadAttachmentData(nullptr, &a, &out), 0);
  EXPECT_EQ(a.cbData, 77u);
  // Not in the block index: -1, size untouched.
  AttachmentRecord lost;
  // A BID that the builder never wrote, so the block index cannot find it.
  lost.bidData = 0x7FFFFFF0;
  lost.cbData = 5;
  EXPECT_EQ(r.ReadAttachmentData(nullptr, &lost, &out), -1);
  EXPECT_EQ(lost.cbData, 5u);
  // A block of the data tree missing from the index: what arrived, flagged incomplete.
  const uint64_t root = a.bidData;
  // The 9000 bytes are held in an XBLOCK, so removing one of its children leaves a partial read.
  ASSERT_TRUE(root & 2);
  const BlockDescriptor rootBlock = *r.LookupBlock(root);
  UINT64 size = 0;
  // The plain block is returned in a buffer that the caller frees with std::free.
  BYTE* tree = r.ReadPlainBlock(rootBlock.ib, rootBlock.cb, rootBlock.bid, false, 0, &size);
  ASSERT_TRUE(tree && size >= 24);
  EXPECT_EQ(tree[0], 1);  // XBLOCK
  // After the 8-byte XBLOCK header the child BIDs follow at 8 bytes each, so offset 16 holds the
  // second child.
  const uint64_t second = le::Get64(tree + 16);
  std::free(tree);
  // PstClassInternals exposes the reader's block index, so the test can remove one entry as if the
  // file lacked it.
  PstClassInternals::Index(r).erase(BlockKey(second));
  int result = 0;
  std::string data = probe::AttachmentBytes(r, a, &result);
  // A result of 0 marks the read incomplete, and the data are the first block's bytes only.
  EXPECT_EQ(result, 0);
  EXPECT_LT(data.size(), 9000u);
}

// Data held in a subnode whose block the index no longer has is lost, not an empty
// attachment; data held in the object and an attachment without data are not lost.
TEST(ItemLoading, AttachmentDataWhoseBlockIsGoneIsLost) {
  for (Format f : kFormats) {
    SCOPED_TRACE(FormatName(f));
    PstBuilder b(OptionsFor(f));
    Message m;
    m.attachments.push_back(FileAttachment("held.txt", Pattern(10, 1)));
    m.attachments.push_back(FileAttachment("apart.bin", Pattern(6000, 2)));
    Attachment empty;
    empty.props = {PropInt32(0x3705, 1), PropString(0x3707, "empty.txt")};
    m.attachments.push_back(empty);
    b.Root().subfolders.push_back(OneMessage(m));
    BuiltStore s(b, f);
    ASSERT_TRUE(s.reader) << s.error;
    PstClass& r = *s.reader;
    uint64_t apart = 0;
    {
      Item item(r.LoadItemWithEntryId(FirstMessage(b)), ItemDeleter{&r});
      ASSERT_TRUE(item);
      const std::vector<AttachmentRecord*> atts = InOrder(*item);
      ASSERT_EQ(atts.size(), 3u);
      // Before anything is removed, no attachment is marked lost.
      for (const AttachmentRecord* a : atts) EXPECT_EQ(a->fDataLost, 0);
      ASSERT_EQ(atts[1]->fDataInSubnode, 1);
      apart = atts[1]->bidData;
    }
    // Removing the subnode block makes the next load of the same message find the data gone.
    PstClassInternals::Index(r).erase(BlockKey(apart));
    Item item(r.LoadItemWithEntryId(FirstMessage(b)), ItemDeleter{&r});
    ASSERT_TRUE(item);
    const std::vector<AttachmentRecord*> atts = InOrder(*item);
    ASSERT_EQ(atts.size(), 3u);
    EXPECT_EQ(atts[0]->fDataLost, 0);
    EXPECT_EQ(atts[1]->fDataLost, 1);
    // Once lost, the attachment no longer claims its data are in a subnode.
    EXPECT_EQ(atts[1]->fDataInSubnode, 0);
    EXPECT_EQ(atts[2]->fDataLost, 0);
  }
}

TEST(ItemLoading, EachItemKeepsItsOwnListsWhenAnotherIsFreed) {
  PstBuilder b(OptionsFor(Format::Unicode));
  Message m;
  m.props.push_back(PropMvString(0x807F, {"one", "two"}));
  Folder f = OneMessage(m);
  // Two copies of the same message, each with a two-value multi-string property.
  f.messages.push_back(m);
  b.Root().subfolders.push_back(f);
  BuiltStore s(b, Format::Unicode);
  ASSERT_TRUE(s.reader) << s.error;
  PstClass& r = *s.reader;
  // Freeing a null item returns 1.
  EXPECT_EQ(r.FreeItem(nullptr), 1);
  ItemRecord* first = r.LoadItem(r.NamedProps(), b.Root().subfolders[0].messages[0].nid);
  ItemRecord* second = r.LoadItem(r.NamedProps(), b.Root().subfolders[0].messages[1].nid);
  ASSERT_TRUE(first && second);
  ASSERT_TRUE(first->pMultiStrings && second->pMultiStrings);
  // Each item has its own multi-string list; a shared one would grow to four values and dangle
  // once the first item is freed.
  EXPECT_NE(first->pMultiStrings.get(), second->pMultiStrings.get());
  EXPECT_EQ(first->pMultiStrings->size(), 2u);  // its own values, not the other item's too
  EXPECT_EQ(r.FreeItem(first), 1);
  ASSERT_EQ(second->pMultiStrings->size(), 2u);
  EXPECT_EQ(second->pMultiStrings->at(1), CString("two"));
  EXPECT_EQ(r.FreeItem(second), 1);
}

TEST(ItemLoading, AnItemKeepsItsTextsOnceTheNextItemIsRead) {
  // The rows of a heap point into the reader's buffer for it, which the next item's read
  // fills anew: what an item keeps must be its own copy.
  for (Format f : kFormats) {
    SCOPED_TRACE(FormatName(f));
    PstBuilder b(OptionsFor(f));
    Folder folder;
    folder.name = "Inbox";
    // The second message is loaded before the first is checked, so each of the first item's texts
    // must be its own copy.
    for (const std::string tag : {"first", "second"}) {
      Message m;
      m.props.push_back(PropString(0x0037, tag + " subject"));
      m.props.push_back(PropString(0x1000, tag + " body " + std::string(300, tag[0])));
      Recipient rc;
      rc.props.push_back(PropInt32(0x0C15, 1));
      rc.props.push_back(PropString(0x3001, tag + " recipient"));
      m.recipients.push_back(rc);
      m.attachments.push_back(FileAttachment(tag + ".txt", Pattern(10, 1)));
      folder.messages.push_back(m);
    }
    b.Root().subfolders.push_back(folder);
    BuiltStore s(b, f);
    ASSERT_TRUE(s.reader) << s.error;
    PstClass& r = *s.reader;
    Item first(r.LoadItemWithEntryId(b.Root().subfolders[0].messages[0].nid), ItemDeleter{&r});
    Item second(r.LoadItemWithEntryId(b.Root().subfolders[0].messages[1].nid), ItemDeleter{&r});
    ASSERT_TRUE(first && second && first->pMessage && first->pMessage->pbBody);
    EXPECT_EQ(Subject(*first, r), "first subject");
    EXPECT_EQ(Subject(*second, r), "second subject");
    const bool ansi = r.PstType() == PST_TYPE_ANSI;
    const CString body =
        filetext::Decode(0, ByteView(first->pMessage->pbBody, static_cast<size_t>(first->pMessage->cbBody)), !ansi);
    EXPECT_EQ(body.ToUtf8(), "first body " + std::string(300, 'f'));
    ASSERT_EQ(first->recipients.size(), 1u);
    EXPECT_EQ(first->recipients[0].strName.ToUtf8(), "first recipient");
    EXPECT_EQ(Name(first->pAttachments), "first.txt");
  }
}

TEST(ItemLoading, NodesWithoutAnItem) {
  PstBuilder b(OptionsFor(Format::Unicode));
  b.Root().subfolders.push_back(OneMessage(Message()));
  BuiltStore s(b, Format::Unicode);
  ASSERT_TRUE(s.reader) << s.error;
  PstClass& r = *s.reader;
  // A NID that no node has gives null rather than an empty item.
  EXPECT_EQ(r.LoadItemWithEntryId(0x7FFFFFE4), nullptr);  // not in the node list
  Item item(r.LoadItem(r.NamedProps(), FirstMessage(b)), ItemDeleter{&r});
  ASSERT_TRUE(item);
  // A message without attachments leaves both the list head and the cursor null.
  EXPECT_EQ(item->pAttachments, nullptr);  // a message without attachments
  EXPECT_EQ(item->pCurAttachment, nullptr);
}

TEST(ItemLoading, RecipientsAndAttachmentsKeepTheirStoredOrder) {
  // The table readers give rows last first; the loader hands both lists on in the
  // tables' order, so that every reader of them (writers, preview, numbering) agrees.
  const int types[] = {1, 2, 1, 3, 1};
  for (Format f : kFormats) {
    SCOPED_TRACE(FormatName(f));
    PstBuilder b(OptionsFor(f));
    Message m;
    for (size_t i = 0; i < std::size(types); ++i) {
      Recipient rc;
      rc.props.push_back(PropInt32(0x0C15, types[i]));
      rc.props.push_back(PropString(0x3001, "R" + std::to_string(i)));
      rc.props.push_back(PropString(0x3002, "SMTP"));
      rc.props.push_back(PropString(0x3003, "r" + std::to_string(i) + "@example.com"));
      m.recipients.push_back(rc);
    }
    for (int i = 0; i < 4; ++i)
      m.attachments.push_back(FileAttachment("a" + std::to_string(i) + ".txt", Pattern(10, i)));
    b.Root().subfolders.push_back(OneMessage(m));
    BuiltStore s(b, f);
    ASSERT_TRUE(s.reader) << s.error;
    Item item(s.reader->LoadItemWithEntryId(FirstMessage(b)), ItemDeleter{s.reader.get()});
    ASSERT_TRUE(item);
    ASSERT_EQ(item->recipients.size(), std::size(types));
    for (size_t i = 0; i < std::size(types); ++i) {
      EXPECT_EQ(item->recipients[i].strName.ToUtf8(), "R" + std::to_string(i));
      EXPECT_EQ(item->recipients[i].nType, types[i]);
    }
    const std::vector<AttachmentRecord*> atts = InOrder(*item);
    ASSERT_EQ(atts.size(), 4u);
    for (size_t i = 0; i < atts.size(); ++i) EXPECT_EQ(Name(atts[i]), "a" + std::to_string(i) + ".txt");
    EXPECT_EQ(item->pCurAttachment, item->pAttachments);
  }
}

TEST(ItemLoading, RecipientsTakeTheirFieldsAmongTheTablesOtherColumns) {
  // A recipient table carries two dozen columns; the record takes six of them. Tables of a
  // few rows and of enough rows to lie over several blocks.
  for (Format f : kFormats) {
    for (size_t count : {size_t{3}, size_t{400}}) {
      SCOPED_TRACE(std::string(FormatName(f)) + ", " + std::to_string(count) + " recipients");
      PstBuilder b(OptionsFor(f));
      Message m;
      m.recipientColumnsOfProps = true;
      for (size_t i = 0; i < count; ++i) {
        const std::string n = std::to_string(i);
        Recipient rc;
        rc.props.push_back(PropInt32(0x0FFE, 6));              // object type
        rc.props.push_back(PropString(0x3A20, "shown " + n));  // transmittable name
        // Types cycle through 1, 2 and 3; e.g. i = 4 gives type 2.
        rc.props.push_back(PropInt32(0x0C15, 1 + static_cast<int>(i % 3)));
        // Even-numbered recipients lack 0x3001, so for i = 4 the record must take "fallback 4"
        // from 0x5FF6.
        if (i % 2) rc.props.push_back(PropString(0x3001, "R" + n));  // else the fallback name
        rc.props.push_back(PropString(0x5FF6, "fallback " + n));
        rc.props.push_back(PropInt32(0x3900, 0));  // display type
        rc.props.push_back(PropString(0x3002, "EX"));
        rc.props.push_back(PropString(0x3003, "/o=org/cn=r" + n));
        rc.props.push_back(PropString(0x39FE, "r" + n + "@example.com"));
        // A 24-byte entry ID per row adds a binary column, so the record fields have to be found
        // among the columns of other types.
        rc.props.push_back(PropBinary(0x0FFF, Pattern(24, static_cast<unsigned>(i))));  // entry ID
        m.recipients.push_back(rc);
      }
      b.Root().subfolders.push_back(OneMessage(m));
      BuiltStore s(b, f);
      ASSERT_TRUE(s.reader) << s.error;
      Item item(s.reader->LoadItemWithEntryId(FirstMessage(b)), ItemDeleter{s.reader.get()});
      ASSERT_TRUE(item);
      ASSERT_EQ(item->recipients.size(), count);
      for (size_t i = 0; i < count; ++i) {
        const std::string n = std::to_string(i);
        const RecipientRecord& r = item->recipients[i];
        ASSERT_EQ(r.strName.ToUtf8(), std::string(i % 2 ? "R" : "fallback ") + n);
        EXPECT_EQ(r.nType, 1 + static_cast<int>(i % 3));
        EXPECT_EQ(r.strAddressType.ToUtf8(), "EX");
        EXPECT_EQ(r.strAddress.ToUtf8(), "/o=org/cn=r" + n);
        EXPECT_EQ(r.strSmtpAddress.ToUtf8(), "r" + n + "@example.com");
      }
    }
  }
}

TEST(ItemLoading, RecipientTextsEndAtTheirTerminator) {
  // Texts of the recipient table end at the first NUL of their width, in the column's
  // width (UTF-16 in Unicode files, 8-bit in ANSI ones); an odd last byte of a UTF-16
  // value is no character.
  auto name = [](uint16_t type, const std::string& bytes) {
    return PropRaw(0x3001, type, std::vector<uint8_t>(bytes.begin(), bytes.end()));
  };
  struct Case {
    const char* name;
    Property prop;
    bool ansi;
    const char* expected;
  };
  const Case cases[] = {
      {"UTF-16 cut at its terminator", name(0x001F, std::string("A\0n\0n\0\0\0B\0", 10)), false, "Ann"},
      {"UTF-16 with an odd last byte", name(0x001F, std::string("A\0l\0x", 5)), false, "Al"},
      {"UTF-16 without terminator", name(0x001F, std::string("Z\0o\0e\0", 6)), false, "Zoe"},
      {"8-bit cut at its terminator", name(0x001E, std::string("Bea\0tail", 8)), true, "Bea"},
      {"8-bit without terminator", name(0x001E, "Cy"), true, "Cy"},
  };
  for (Format f : kFormats) {
    for (const Case& c : cases) {
      // 8-bit cases run only in ANSI files and UTF-16 cases only in Unicode ones, the width of
      // each file's text columns.
      if (c.ansi != (f == Format::Ansi)) continue;
      SCOPED_TRACE(std::string(FormatName(f)) + ", " + c.name);
      PstBuilder b(OptionsFor(f));
      Message m;
      Recipient rc;
      rc.props.push_back(PropInt32(0x0C15, 2));
      rc.props.push_back(c.prop);
      // The address carries a NUL and trailing bytes, which must be cut away just like the name's.
      rc.props.push_back(PropString(0x3003, std::string("x@example.com\0junk", 18)));
      m.recipients.push_back(rc);
      b.Root().subfolders.push_back(OneMessage(m));
      BuiltStore s(b, f);
      ASSERT_TRUE(s.reader) << s.error;
      Item item(s.reader->LoadItem(s.reader->NamedProps(), FirstMessage(b)), ItemDeleter{s.reader.get()});
      ASSERT_TRUE(item);
      ASSERT_EQ(item->recipients.size(), 1u);
      EXPECT_EQ(item->recipients[0].nType, 2);
      EXPECT_EQ(item->recipients[0].strName.ToUtf8(), c.expected);
      EXPECT_EQ(item->recipients[0].strAddress.ToUtf8(), "x@example.com");
    }
  }
}
