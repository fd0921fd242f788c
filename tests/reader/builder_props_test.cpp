// Property contexts, named properties, multi-block tables and the folder tree on PST
// files written by the test builder.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "items/item_records.h"
#include "probe/probe_common.h"
#include "probe/probe_list.h"
#include "probe/probe_tree.h"
#include "built_store.h"
#include "support/pst_builder.h"

using namespace pstbuild;

namespace {

std::string Text(const PropertyRecord* r, bool ansi) {
  std::string s;
  if (!r || !r->pValue) return s;
  if (ansi) return std::string(reinterpret_cast<const char*>(r->pValue), r->nSize);
  for (UINT64 i = 0; i + 1 < r->nSize; i += 2) s += static_cast<char>(r->pValue[i]);
  return s;
}

const PropertyRecord* Find(const PropertyRow* row, DWORD id) {
  for (DWORD i = 0; row && i < row->nCount; ++i)
    if (row->ppRecords[i]->nPropId == id) return row->ppRecords[i];
  return nullptr;
}

}  // namespace

TEST(BuilderStores, NamedPropertiesByNumberAndByString) {
  for (Format f : {Format::Ansi, Format::Unicode, Format::Unicode4K}) {
    SCOPED_TRACE(FormatName(f));
    PstBuilder b(OptionsFor(f));
    uint16_t numeric = b.AddNamedProperty(kPsPublicStrings, 0x8530u);
    uint16_t named = b.AddNamedProperty(kPsPublicStrings, std::string("X-Custom"));
    Folder fo;
    fo.name = "Named";
    Message m;
    m.props.push_back(PropString(0x0037, "subject"));
    m.props.push_back(PropInt32(numeric, 42));
    m.props.push_back(PropString(named, "custom value"));
    fo.messages.push_back(m);
    b.Root().subfolders.push_back(fo);
    BuiltStore s(b, f);
    ASSERT_TRUE(s.reader) << s.error;

    const NamedPropertyNode* head = *s.reader->NamedProps();
    ASSERT_TRUE(head);
    EXPECT_EQ(head->propId, 0x8000u + numeric - 0x8000u);
    EXPECT_EQ(head->kind, static_cast<DWORD>(NAMED_PROP_NUMERIC));
    EXPECT_EQ(*static_cast<const DWORD*>(head->pValue), 0x8530u);
    ASSERT_TRUE(head->pNext);
    EXPECT_EQ(head->pNext->kind, static_cast<DWORD>(NAMED_PROP_STRING));
    EXPECT_STREQ(static_cast<const char*>(head->pNext->pValue), "X-Custom");

    const Message& built = b.Root().subfolders[0].messages[0];
    int64_t idx = s.reader->FindNodeIndex(built.nid);
    ASSERT_GE(idx, 0);
    BlockDescriptor* sub = s.reader->GetSubnodeBlockByNid(built.nid);
    SubnodeListEntry* list = sub ? s.reader->ReadSubnodeList(sub, nullptr) : nullptr;
    std::free(sub);
    PropertyRow* rows = s.reader->ReadNodeProperties(s.reader->NamedProps(), s.reader->Nodes()[idx].bidData, list);
    ASSERT_TRUE(rows);
    const PropertyRecord* byNumber = Find(rows, 0x8530);
    ASSERT_TRUE(byNumber);
    EXPECT_EQ(byNumber->pValue[0], 42);
    const PropertyRecord* byName = Find(rows, PROP_ID_STRING_NAMED);
    ASSERT_TRUE(byName);
    EXPECT_STREQ(byName->pszName, "X-Custom");
    EXPECT_EQ(Text(byName, f == Format::Ansi), "custom value");
    PstClass::FreePropertyRows(rows);
    s.reader->FreeSubnodeList(list);
  }
}

TEST(BuilderStores, ContentsTableSpreadOverBlocks) {
  for (Format f : {Format::Unicode, Format::Unicode4K, Format::Ansi}) {
    SCOPED_TRACE(FormatName(f));
    PstBuilder b(OptionsFor(f));
    Folder big;
    big.name = "Many";
    for (int i = 0; i < 700; ++i) {
      Message m;
      m.props.push_back(PropString(0x0037, "subject number " + std::to_string(i) + std::string(40, 'x')));
      big.messages.push_back(std::move(m));
    }
    b.Root().subfolders.push_back(std::move(big));
    BuiltStore s(b, f);
    ASSERT_TRUE(s.reader) << s.error;
    PstClass& r = *s.reader;
    const UINT64 table = (b.Root().subfolders[0].nid & ~0x1FULL) | kNidTypeContentsTable;
    BlockDescriptor* data = r.GetDataBlockByNid(table);
    ASSERT_TRUE(data);
    BlockDescriptor* sub = r.GetSubnodeBlockByNid(table);
    SubnodeListEntry* list = sub ? r.ReadSubnodeList(sub, nullptr) : nullptr;
    std::free(sub);
    UINT64 size = 0;
    BYTE* xblock = r.ReadPlainBlock(data->ib, data->cb, data->bid, false, 0, &size);
    std::free(data);
    ASSERT_TRUE(xblock);
    ASSERT_EQ(xblock[0], 1) << "the table's heap is an XBLOCK";
    // ANSI files read it through the same code with their layout.
    PropertyRow* rows = r.ParseHeapOnNodeMultiBlock(r.NamedProps(), xblock, static_cast<WORD>(size), list);
    ASSERT_TRUE(rows);
    EXPECT_EQ(rows->nRowCount, 700u);
    size_t n = 0;
    std::string last;
    for (PropertyRow* row = rows; row; row = row->pNext, ++n)
      if (n == 0) last = Text(Find(row, 0x0037), f == Format::Ansi);
    EXPECT_EQ(n, 700u);
    EXPECT_EQ(last.substr(0, 18), "subject number 699");
    PstClass::FreePropertyRows(rows);
    r.FreeSubnodeList(list);
    // The folder tree counts the same messages.
    std::vector<probe::TreeLine> tree = probe::FolderTree(r, "root");
    bool found = false;
    for (const auto& l : tree)
      if (l.name == "Many") found = l.count == 700;
    EXPECT_TRUE(found);
  }
}

TEST(BuilderStores, FoldersWithoutTheirParentHangUnderRecordZero) {
  for (Format f : {Format::Ansi, Format::Unicode}) {
    SCOPED_TRACE(FormatName(f));
    Options o;
    o.format = f;
    PstBuilder b(o);
    Folder inbox;
    inbox.name = "Inbox";
    b.Root().subfolders.push_back(inbox);
    // A message whose folder is missing, and two folders that name each other as parent.
    const uint32_t lostMsg = MakeNid(kNidTypeNormalMessage, 0x7000);
    const uint32_t ringA = MakeNid(kNidTypeNormalFolder, 0x7100);
    const uint32_t ringB = MakeNid(kNidTypeNormalFolder, 0x7101);
    b.AddRawNode(lostMsg, MakeNid(kNidTypeNormalFolder, 0x7777), {0, 0, 0xEC, 0xBC, 0, 0, 0, 0});
    b.AddRawNode(ringA, ringB, {0, 0, 0xEC, 0xBC, 0, 0, 0, 0});
    b.AddRawNode(ringB, ringA, {0, 0, 0xEC, 0xBC, 0, 0, 0, 0});
    BuiltStore s(b, f);
    ASSERT_TRUE(s.reader) << s.error;
    PstClass& r = *s.reader;
    std::vector<UINT64> underZero;
    for (int64_t c = r.Nodes()[0].FirstChild(); c != -1; c = r.Nodes()[c].NextSibling())
      underZero.push_back(r.Nodes()[c].nid);
    auto has = [&](UINT64 nid) { return std::find(underZero.begin(), underZero.end(), nid) != underZero.end(); };
    EXPECT_TRUE(has(lostMsg));
    EXPECT_TRUE(has(ringA) != has(ringB)) << "the ring is cut at one of its folders";
    EXPECT_TRUE(has(0x21)) << "the message store has parent 0";
    // The store's tree is unaffected, and the unnamed ring folders are not lost.
    std::vector<probe::TreeLine> tree = probe::FolderTree(r, "root");
    ASSERT_FALSE(tree.empty());
    bool inboxShown = false;
    for (const auto& l : tree) inboxShown |= l.name == "Inbox";
    EXPECT_TRUE(inboxShown);
    EXPECT_EQ(r.GetFolderName(ringA), CString("NID_TYPE_NORMAL_FOLDER")) << "an empty context has no display name";
  }
}

// A message whose property context spreads over the blocks of an XBLOCK: listed and
// loaded the same in ANSI files as in Unicode ones.
TEST(BuilderStores, PropertyContextOverAnXBlockReadsAlikeInEveryFormat) {
  struct Seen {
    std::string row, body;
    bool spread = false;
  };
  std::vector<Seen> seen;
  for (Format f : {Format::Unicode, Format::Unicode4K, Format::Ansi}) {
    SCOPED_TRACE(FormatName(f));
    PstBuilder b(OptionsFor(f));
    Folder fo;
    fo.name = "Spread";
    Message m;
    for (int i = 0; i < 6; ++i)
      m.props.push_back(
          PropBinary(static_cast<uint16_t>(0x6700 + i), std::vector<uint8_t>(3000, static_cast<uint8_t>(i))));
    m.props.push_back(PropString(0x001A, "IPM.Note"));
    m.props.push_back(PropString(0x0037, "Spread over blocks"));
    m.props.push_back(PropString(0x0C1A, "Ann Example"));
    m.props.push_back(PropTime(0x0E06, 0x01D6FAF0B5B8A000ULL));
    m.props.push_back(PropString(0x1000, "The body, read from the heap's last block."));
    fo.messages.push_back(m);
    b.Root().subfolders.push_back(fo);
    BuiltStore s(b, f);
    ASSERT_TRUE(s.reader) << s.error;
    PstClass& r = *s.reader;
    const UINT64 nid = b.Root().subfolders[0].messages[0].nid;
    Seen got;
    // The property context is an XBLOCK.
    BlockDescriptor* data = r.GetDataBlockByNid(nid);
    ASSERT_TRUE(data);
    UINT64 size = 0;
    bool xblock = false;
    std::free(r.ReadHeapBlock(*data, &size, &xblock));
    std::free(data);
    EXPECT_TRUE(xblock);

    const int64_t folder = r.FindNodeIndex(b.Root().subfolders[0].nid);
    const std::vector<probe::ListRow> rows = probe::ListFolder(r, folder);
    ASSERT_EQ(rows.size(), 1u);
    got.row = rows[0].messageClass + "|" + rows[0].subject + "|" + rows[0].sender + "|" + rows[0].date;
    EXPECT_EQ(rows[0].subject, "Spread over blocks");
    EXPECT_NE(rows[0].date, "N/A");
    EXPECT_NE(rows[0].sender.find("Ann Example"), std::string::npos) << rows[0].sender;

    ItemRecord* item = r.LoadItemWithEntryId(nid);
    ASSERT_TRUE(item);
    ASSERT_TRUE(item->pMessage);
    const MessageRecord& msg = *item->pMessage;
    ASSERT_TRUE(msg.pbBody);
    if (f == Format::Ansi) {
      got.body.assign(reinterpret_cast<const char*>(msg.pbBody.get()), msg.cbBody);
    } else {
      for (UINT64 i = 0; i + 1 < msg.cbBody; i += 2) got.body += static_cast<char>(msg.pbBody.get()[i]);
    }
    EXPECT_EQ(got.body, "The body, read from the heap's last block.");
    r.FreeItem(item);
    seen.push_back(got);
  }
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[2].row, seen[0].row);
  EXPECT_EQ(seen[1].row, seen[0].row);
}
