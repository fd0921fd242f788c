// Images from the test PST builder, in every format and encoding: the reader's node list
// and spill file hold exactly the entries the builder wrote, and every block, subnode
// list and data tree the nodes name reads back.
#include <gtest/gtest.h>

#include <cstdlib>

#include "mini_pst.h"
#include "tests/support/pst_builder.h"

namespace {

using pstbuild::Crypt;
using pstbuild::Format;

struct Variant {
  Format format;
  Crypt crypt;
  unsigned perLeaf;      // small values force several B-tree levels
  unsigned perXBlock;    // small values force XXBLOCKs
  unsigned perSubnodes;  // small values force SIBLOCKs
};

std::string Name(const Variant& v) {
  const char* f = v.format == Format::Ansi ? "ANSI" : v.format == Format::Unicode ? "Unicode" : "Unicode 4K";
  const char* c = v.crypt == Crypt::None ? "none" : v.crypt == Crypt::Permute ? "permute" : "cyclic";
  return std::string(f) + " " + c + " leaf " + std::to_string(v.perLeaf) + " xblock " + std::to_string(v.perXBlock) +
         " subnodes " + std::to_string(v.perSubnodes);
}

std::vector<uint8_t> Build(const Variant& v, pstbuild::PstBuilder& b) {
  for (int f = 0; f < 3; ++f) {
    pstbuild::Folder folder;
    folder.name = "Folder " + std::to_string(f);
    for (int m = 0; m < 6; ++m) {
      pstbuild::Message msg;
      msg.props.push_back(pstbuild::PropString(0x0037, "Subject " + std::to_string(m)));
      // Bodies long enough for data trees on some messages.
      msg.props.push_back(pstbuild::PropString(0x1000, std::string(m % 3 == 0 ? 30000 : 200, 'a' + m)));
      for (int r = 0; r < 3; ++r) {
        pstbuild::Recipient rc;
        rc.props.push_back(pstbuild::PropInt32(0x0C15, 1));
        rc.props.push_back(pstbuild::PropString(0x3001, "Recipient " + std::to_string(r)));
        msg.recipients.push_back(rc);
      }
      if (m % 2 == 0) {
        pstbuild::Attachment a;
        a.props.push_back(pstbuild::PropInt32(0x3705, 1));
        a.props.push_back(pstbuild::PropString(0x3707, "file.bin"));
        a.props.push_back(pstbuild::PropBinary(0x3701, std::vector<uint8_t>(20000 + m, static_cast<uint8_t>(m))));
        msg.attachments.push_back(a);
      }
      folder.messages.push_back(msg);
    }
    b.Root().subfolders.push_back(folder);
  }
  (void)v;
  return b.Build();
}

}  // namespace

TEST(BuilderImages, ReaderIndexesMatchWhatTheBuilderWrote) {
  const Variant variants[] = {
      {Format::Ansi, Crypt::None, 0, 0, 0},       {Format::Ansi, Crypt::Permute, 0, 0, 0},
      {Format::Ansi, Crypt::Cyclic, 3, 3, 2},     {Format::Unicode, Crypt::None, 0, 0, 0},
      {Format::Unicode, Crypt::Permute, 3, 3, 2}, {Format::Unicode, Crypt::Cyclic, 0, 0, 0},
      {Format::Unicode4K, Crypt::None, 0, 0, 0},  {Format::Unicode4K, Crypt::None, 3, 3, 2},
  };
  for (const Variant& v : variants) {
    SCOPED_TRACE(Name(v));
    pstbuild::Options o;
    o.format = v.format;
    o.crypt = v.crypt;
    o.maxEntriesPerLeaf = v.perLeaf;
    o.maxEntriesPerIndex = v.perLeaf;
    o.maxXBlockEntries = v.perXBlock;
    o.maxSubnodeEntries = v.perSubnodes;
    pstbuild::PstBuilder b(o);
    std::vector<uint8_t> image = Build(v, b);
    const mini::Kind kind = v.format == Format::Ansi      ? mini::Kind::Ansi
                            : v.format == Format::Unicode ? mini::Kind::Unicode
                                                          : mini::Kind::Unicode4K;
    const uint8_t encryption =
        v.format == Format::Unicode4K ? static_cast<uint8_t>(ENCRYPTION_DEFLECT) : static_cast<uint8_t>(v.crypt);
    mini::Loaded l = mini::Load(image, kind, encryption);
    ASSERT_EQ(l.header, 1);
    ASSERT_EQ(l.nodes, 1);
    ASSERT_EQ(l.blocks, 1);
    EXPECT_TRUE(l.boxes.empty());
    PstClass& r = l.r();

    const auto& nodes = b.Nodes();
    ASSERT_EQ(r.Nodes().size(), nodes.size() + 1);
    // The list is made once, before the walk, as large as the tree's leaves can fill (the
    // placeholder and whole leaves: an odd size); grown by doubling it would have a power
    // of two's size, with the old array alive beside the new one while it moves.
    const size_t room = r.Nodes().Get().capacity();
    EXPECT_GE(room, r.Nodes().size());
    if (v.perLeaf) {
      EXPECT_NE(room & (room - 1), 0u) << room;
    }
    for (size_t i = 0; i < nodes.size(); ++i) {
      const NodeRecord& n = r.Nodes()[i + 1];
      EXPECT_EQ(n.nid, nodes[i].nid);
      EXPECT_EQ(n.bidData, nodes[i].bidData);
      EXPECT_EQ(n.bidSub, nodes[i].bidSub);
      EXPECT_EQ(n.nidParent, nodes[i].nidParent);
    }

    const auto& blocks = b.Blocks();
    ASSERT_EQ(r.NextBlockNumber(), blocks.size() + 1);
    for (size_t i = 0; i < blocks.size(); ++i) {
      SCOPED_TRACE(blocks[i].bid);
      EXPECT_EQ(r.Index().RecordOf(BlockKey(blocks[i].bid)), i + 1);
      BBTENTRY e = r.ReadSpillRecord(i + 1);
      EXPECT_EQ(e.bid, blocks[i].bid);
      EXPECT_EQ(e.ib, blocks[i].ib);
      EXPECT_EQ(e.cb, blocks[i].cb);
      EXPECT_EQ(e.cRef, blocks[i].cRef);
      if (blocks[i].internal()) continue;
      BYTE* data = nullptr;
      EXPECT_EQ(r.ReadBlock(blocks[i].bid, &data), blocks[i].inflatedSize);
      std::free(data);
    }

    size_t heaps = 0, lists = 0;
    for (size_t i = 1; i < r.Nodes().size(); ++i) {
      const NodeRecord& n = r.Nodes()[i];
      SCOPED_TRACE(n.nid);
      BlockDescriptor* d = r.GetDataBlockByNid(n.nid);
      ASSERT_NE(d, nullptr);
      mini::Data data = mini::ReadData(r, *d);
      std::free(d);
      const UINT64 type = n.nid & 0x1F;
      if (type == 2 || type == 3 || type == 4) {
        ASSERT_GE(data.size, 3);
        EXPECT_EQ(data.bytes[2], 0xEC);
        ++heaps;
      }
      if (!n.bidSub) continue;
      BlockDescriptor* sub = r.GetSubnodeBlockByNid(n.nid);
      ASSERT_NE(sub, nullptr);
      SubnodeListEntry* list = r.ReadSubnodeList(sub, nullptr);
      std::free(sub);
      ASSERT_NE(list, nullptr);
      ++lists;
      for (SubnodeListEntry* e = list; e; e = e->pNext) {
        BYTE* out = nullptr;
        EXPECT_GT(r.ReadSubnodeData(r.NamedProps(), e->nid, list, &out), 0u) << e->nid;
        std::free(out);
      }
      // Every message here has a recipient table subnode.
      if (type == 4) {
        EXPECT_NE(r.FindSubnode(list, 0x692), nullptr);
      }
      r.FreeSubnodeList(list);
    }
    EXPECT_GE(heaps, 3u * 6u + 3u);
    EXPECT_GE(lists, 3u * 6u);
  }
}
