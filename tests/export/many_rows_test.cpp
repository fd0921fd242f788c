// Tables of more rows than one block holds: a recipient table of 500 rows and an attachment
// table of 300 rows, whose row matrices lie in subnodes over several blocks. Every row
// comes into the item, and every recipient and attachment into the saved EML; a table
// that delivers fewer rows than it states marks the item incomplete.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "export/message_writer.h"
#include "items/item_records.h"
#include "reader/built_store.h"
#include "support/pst_builder.h"
#include "support/pst_damage.h"
#include "writer_support.h"

using namespace pstbuild;

namespace {

constexpr Format kFormats[] = {Format::Ansi, Format::Unicode, Format::Unicode4K};
constexpr int kRecipients = 500;

// A builder with one message in one folder: the message holds count recipients, To, CC
// and BCC in turn.
PstBuilder ManyRecipients(Format f, int count) {
  PstBuilder b(OptionsFor(f));
  Message m;
  m.props.push_back(PropString(0x0037, "Many recipients"));
  for (int i = 0; i < count; ++i) {
    Recipient rc;
    rc.props.push_back(PropInt32(0x0C15, 1 + i % 3));
    rc.props.push_back(PropString(0x3001, "Person " + std::to_string(i)));
    rc.props.push_back(PropString(0x3002, "SMTP"));
    rc.props.push_back(PropString(0x3003, "p" + std::to_string(i) + "@example.com"));
    m.recipients.push_back(rc);
  }
  Folder folder;
  folder.name = "Inbox";
  folder.messages.push_back(std::move(m));
  b.Root().subfolders.push_back(std::move(folder));
  return b;
}

OwnedItem LoadMessage(PstClass& r, PstBuilder& b) {
  return OwnedItem(r.LoadItem(r.NamedProps(), b.Root().subfolders[0].messages[0].nid), ItemDeleter{&r});
}

// The item written as an EML and parsed back.
mimeparse::Entity WrittenEml(PstClass& r, ItemRecord* item) {
  wtest::TempDir dir;
  const std::string path = dir / "m.eml";
  EXPECT_EQ(eml::WriteMessageFile(r, item, CString(path), eml::kEmlForm).ToUtf8(), path);
  return writertest::ParseFile(path);
}

// The mailboxes of a header value: one '@' each (the names hold none).
size_t Addresses(const mimeparse::Entity& e, const char* field) {
  const std::string* v = e.Field(field);
  if (!v) return 0;
  size_t n = 0;
  for (char c : *v) n += c == '@';
  return n;
}

size_t AttachmentParts(const mimeparse::Entity& e) {
  size_t n = 0;
  for (const mimeparse::Entity& p : e.parts) {
    const std::string* d = p.Field("Content-Disposition");
    if (d && d->rfind("attachment", 0) == 0) ++n;
    n += AttachmentParts(p);
  }
  return n;
}

}  // namespace

TEST(ManyRows, RecipientTableOverSeveralBlocksReachesTheEml) {
  for (Format f : kFormats) {
    SCOPED_TRACE(FormatName(f));
    PstBuilder b = ManyRecipients(f, kRecipients);
    BuiltStore s(b, f);
    ASSERT_TRUE(s.reader) << s.error;
    OwnedItem item = LoadMessage(*s.reader, b);
    ASSERT_TRUE(item);
    EXPECT_FALSE(item->TablesCut());
    ASSERT_EQ(item->recipients.size(), static_cast<size_t>(kRecipients));
    size_t expected[4] = {};
    for (size_t i = 0; i < item->recipients.size(); ++i) {
      EXPECT_EQ(item->recipients[i].strName.ToUtf8(), "Person " + std::to_string(i));
      EXPECT_EQ(item->recipients[i].nType, static_cast<int>(1 + i % 3));
      ++expected[1 + i % 3];
    }
    const mimeparse::Entity e = WrittenEml(*s.reader, item.get());
    EXPECT_EQ(Addresses(e, "To"), expected[1]);
    EXPECT_EQ(Addresses(e, "CC"), expected[2]);
    EXPECT_EQ(Addresses(e, "BCC"), expected[3]);
  }
}

TEST(ManyRows, AttachmentTableOverSeveralBlocksReachesTheEml) {
  constexpr int kRows = 300;
  for (Format f : kFormats) {
    SCOPED_TRACE(FormatName(f));
    PstBuilder b = ManyRecipients(f, 0);
    Message& m = b.Root().subfolders[0].messages[0];
    for (int i = 0; i < kRows; ++i) {
      m.attachments.push_back(
          wtest::FileAttachment("file" + std::to_string(i) + ".txt", "attachment " + std::to_string(i)));
    }
    BuiltStore s(b, f);
    ASSERT_TRUE(s.reader) << s.error;
    OwnedItem item = LoadMessage(*s.reader, b);
    ASSERT_TRUE(item);
    EXPECT_FALSE(item->TablesCut());
    size_t count = 0;
    for (AttachmentRecord* a = item->pAttachments; a; a = a->pNext) ++count;
    EXPECT_EQ(count, static_cast<size_t>(kRows));
    EXPECT_EQ(AttachmentParts(WrittenEml(*s.reader, item.get())), static_cast<size_t>(kRows));
  }
}

TEST(ManyRows, RowMatrixMissingABlockMarksTheItemIncomplete) {
  for (Format f : kFormats) {
    SCOPED_TRACE(FormatName(f));
    PstBuilder b = ManyRecipients(f, kRecipients);
    std::vector<uint8_t> image = b.Build();
    // The row matrix's blocks are the ones filled to the largest block size: the second
    // of them goes.
    uint64_t dropped = 0;
    int full = 0;
    for (const WrittenBlock& w : b.Blocks())
      if (!w.internal() && w.inflatedSize == PstBuilder::MaxBlockData(f) && ++full == 2) dropped = w.bid;
    ASSERT_NE(dropped, 0u);
    ASSERT_TRUE(DropBlockFromBbt(image, dropped, f));
    wtest::TempDir dir;
    ASSERT_TRUE(pstbuild::WriteFile(dir / "m.pst", image));
    probe::InitEnvironment();
    probe::Options opt;
    opt.file = dir / "m.pst";
    opt.pstType = f == Format::Ansi ? PST_TYPE_ANSI : PST_TYPE_UNICODE;
    opt.encryption = f == Format::Unicode4K ? ENCRYPTION_DEFLECT : ENCRYPTION_COMPRESSIBLE;
    std::unique_ptr<PstClass> reader = probe::OpenReader(opt);
    std::string error;
    ASSERT_TRUE(reader && probe::RunStandard(*reader, &error)) << error;
    OwnedItem item = LoadMessage(*reader, b);
    ASSERT_TRUE(item);
    EXPECT_LT(item->recipients.size(), static_cast<size_t>(kRecipients));
    EXPECT_TRUE(item->TablesCut());
    item.reset();
    reader.reset();
    probe::CleanupEnvironment();
  }
}
