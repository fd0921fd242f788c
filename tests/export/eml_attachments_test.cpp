// Attachment and embedded-item parts of the message writers on builder files of every
// format: data read through the collect buffer, names and content ids, embedded messages
// and their nesting bound, embedded items without a writer yet, damaged records.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "export/message_writer.h"
#include "export/mime/mime_code.h"
#include "items/current_item.h"
#include "items/item_records.h"
#include "platform/codepage.h"
#include "platform/utf.h"
#include "reader/item_summary.h"
#include "reader/built_store.h"
#include "support/mime_boundaries.h"
#include "support/pst_builder.h"
#include "writer_support.h"

using namespace pstbuild;
using namespace writertest;

namespace {

constexpr Format kFormats[] = {Format::Ansi, Format::Unicode, Format::Unicode4K};

Message Note(const std::string& subject) {
  Message m;
  m.props.push_back(PropString(0x001A, "IPM.Note"));
  m.props.push_back(PropString(0x0037, subject));
  return m;
}

using Item = OwnedItem;

// The one message of a builder file, loaded.
struct Loaded {
  Loaded(PstBuilder& b, Format f, Message m) {
    Folder inbox;
    inbox.name = "Inbox";
    inbox.messages.push_back(std::move(m));
    b.Root().subfolders.push_back(std::move(inbox));
    store = std::make_unique<BuiltStore>(b, f);
    if (!store->reader) return;
    nid = b.Root().subfolders[0].messages[0].nid;
    item = Item(store->reader->LoadItemWithEntryId(nid), ItemDeleter{store->reader.get()});
  }
  PstClass& r() { return *store->reader; }
  std::unique_ptr<BuiltStore> store;
  UINT64 nid = 0;
  Item item{nullptr, ItemDeleter{nullptr}};
};

std::vector<uint8_t> ByteVector(const std::string& s) { return std::vector<uint8_t>(s.begin(), s.end()); }

// The part of a name.
const mimeparse::Entity* PartNamed(const mimeparse::Entity& e, const std::string& name) {
  for (const auto& p : e.parts)
    if (p.Param("Content-Type", "name") == name) return &p;
  return nullptr;
}

// A message written as an EML from a builder file of one format, parsed, and the file.
struct SavedEml {
  mimeparse::Entity doc;
  std::string file;
  // The first body part: the message itself where it has no parts.
  const mimeparse::Entity& Body() const { return doc.parts.empty() ? doc : doc.parts[0]; }
};

SavedEml SaveWhole(Format format, Message m) {
  PstBuilder b(OptionsFor(format));
  Loaded l(b, format, std::move(m));
  SavedEml saved;
  if (!l.item) {
    ADD_FAILURE() << "the message did not load";
    return saved;
  }
  TempDir dir;
  l.r().SaveMessageAsEml(l.item.get(), CString(dir / "m.eml"), l.nid, 0, CString());
  EXPECT_EQ(eml::LastWriteStats().incompleteParts, 0);
  saved.doc = ParseFile(dir / "m.eml");
  saved.file = ReadFile(dir / "m.eml");
  return saved;
}

}  // namespace

TEST(EmlAttachments, DataNamesAndContentIds) {
  for (Format f : kFormats) {
    SCOPED_TRACE(FormatName(f));
    Message m = Note("with attachments");
    m.attachments.push_back(FileAttachment("small.bin", Pattern(300, 1)));  // held in the object
    m.attachments.push_back(FileAttachment("big.bin", Pattern(20000, 2)));  // over an XBLOCK
    Attachment cid = FileAttachment("logo.png", Pattern(10, 3));
    cid.props.push_back(PropString(0x3712, "logo@x"));
    m.attachments.push_back(cid);
    m.attachments.push_back(FileAttachment("", Pattern(5, 4)));  // no long name
    PstBuilder b(OptionsFor(f));
    Loaded l(b, f, m);
    ASSERT_TRUE(l.item) << l.store->error;
    TempDir dir;
    l.r().SaveMessageAsEml(l.item.get(), CString(dir / "m.eml"), l.nid, 0, CString());
    EXPECT_EQ(l.r().CollectState().depth, 0);
    EXPECT_EQ(l.r().CollectState().buffer, nullptr);
    mimeparse::Entity e = ParseFile(dir / "m.eml");
    ASSERT_EQ(e.parts.size(), 5u);  // the body part and four attachments
    struct Want {
      const char* name;
      std::string data;
    } wants[] = {{"small.bin", Pattern(300, 1)},
                 {"big.bin", Pattern(20000, 2)},
                 {"logo.png", Pattern(10, 3)},
                 {"Unknown", Pattern(5, 4)}};
    for (const Want& w : wants) {
      SCOPED_TRACE(w.name);
      const mimeparse::Entity* p = PartNamed(e, w.name);
      ASSERT_NE(p, nullptr);
      EXPECT_EQ(*p->Field("Content-Transfer-Encoding"), "base64");
      EXPECT_EQ(p->fields[0].first, "Content-Transfer-Encoding");
      EXPECT_EQ(p->decoded, w.data);
    }
    EXPECT_EQ(PartNamed(e, "logo.png")->MediaType(), "application/octet-stream");
    ASSERT_NE(PartNamed(e, "logo.png")->Field("Content-ID"), nullptr);
    EXPECT_EQ(*PartNamed(e, "logo.png")->Field("Content-ID"), "<logo@x>");
    EXPECT_EQ(PartNamed(e, "logo.png")->Field("Content-Disposition")->rfind("inline;", 0), 0u);
    EXPECT_EQ(PartNamed(e, "big.bin")->Field("Content-Disposition")->rfind("attachment;", 0), 0u);
    EXPECT_EQ(PartNamed(e, "big.bin")->Param("Content-Disposition", "filename"), "big.bin");
    EXPECT_EQ(PartNamed(e, "big.bin")->Field("Content-ID"), nullptr);
    // Every record whose data was read now knows its size.
    for (AttachmentRecord* a = l.item->pAttachments; a; a = a->pNext) EXPECT_GT(a->cbData, 0u);
  }
}

TEST(EmlAttachments, NonEnglishNamesAsEncodedWords) {
  Message m = Note("names");
  m.attachments.push_back(FileAttachment("r\xC3\xA9sum\xC3\xA9.txt", "cv"));
  PstBuilder b(OptionsFor(Format::Unicode));
  Loaded l(b, Format::Unicode, m);
  ASSERT_TRUE(l.item);
  WriterOptions opt(l.r(), 0, 1);
  TempDir dir;
  l.r().SaveMessageAsEml(l.item.get(), CString(dir / "m.eml"), l.nid, 0, CString());
  mimeparse::Entity e = ParseFile(dir / "m.eml");
  ASSERT_EQ(e.parts.size(), 2u);
  // RFC 2231: the name in UTF-8 with %-escapes, in the type and the disposition alike.
  EXPECT_NE(e.parts[1].Field("Content-Type")->find("name*0*=utf-8''r%C3%A9sum%C3%A9.txt"), std::string::npos);
  EXPECT_EQ(e.parts[1].Param("Content-Type", "name"), "r\xC3\xA9sum\xC3\xA9.txt");
  EXPECT_EQ(e.parts[1].Param("Content-Disposition", "filename"), "r\xC3\xA9sum\xC3\xA9.txt");
  EXPECT_EQ(e.parts[1].decoded, "cv");
}

TEST(EmlAttachments, HostileNamesStayFileNames) {
  struct Case {
    const char* stored;
    const char* part;
  } cases[] = {
      {"../../etc/passwd", "passwd"},
      {"C:\\Windows\\evil.exe", "evil.exe"},
      {"..", "Unknown"},
      {"a\r\nContent-Type: text/html\r\n\r\n<script>.txt", "html<script>.txt"},
      {"say \"hi\".txt", "say hi.txt"},
  };
  Message m = Note("hostile");
  for (const Case& c : cases) m.attachments.push_back(FileAttachment(c.stored, "x"));
  m.attachments.push_back(FileAttachment(std::string(400, 'n') + ".pdf", "x"));
  PstBuilder b(OptionsFor(Format::Unicode));
  Loaded l(b, Format::Unicode, m);
  ASSERT_TRUE(l.item);
  TempDir dir;
  l.r().SaveMessageAsEml(l.item.get(), CString(dir / "m.eml"), l.nid, 0, CString());
  EXPECT_EQ(Listing(dir.path()), std::set<std::string>{"m.eml"});
  mimeparse::Entity e = ParseFile(dir / "m.eml");
  ASSERT_EQ(e.parts.size(), 7u);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stored);
    EXPECT_NE(PartNamed(e, c.part), nullptr);
  }
  const std::string longName = std::string(eml::kMaxNameLength - 4, 'n') + ".pdf";
  ASSERT_NE(PartNamed(e, longName), nullptr);
  EXPECT_EQ(PartNamed(e, longName)->MediaType(), "application/pdf");
  for (const auto& p : e.parts) EXPECT_EQ(p.Count("Content-Type"), p.fields.empty() ? 0u : 1u);
}

TEST(EmlAttachments, RtfBodyNamedAttachmentAndEmptyData) {
  for (bool ansiMime : {false, true}) {
    SCOPED_TRACE(ansiMime ? "ANSI writer without envelope" : "EML writer");
    Message m = Note("rtf names");
    m.attachments.push_back(FileAttachment("RTF-Body.RTF", "not a body"));
    m.attachments.push_back(FileAttachment("empty.bin", ""));
    Attachment shortOnly;
    shortOnly.props.push_back(PropInt32(0x3705, 1));
    shortOnly.props.push_back(PropString(0x3704, "rtf-body.rtf"));
    shortOnly.props.push_back(PropBinary(0x3701, {1, 2, 3}));
    m.attachments.push_back(shortOnly);
    const Format f = ansiMime ? Format::Ansi : Format::Unicode;
    PstBuilder b(OptionsFor(f));
    Loaded l(b, f, m);
    ASSERT_TRUE(l.item);
    TempDir dir;
    if (ansiMime)
      l.r().SaveMessageAsMime(l.item.get(), CString(dir / "m"), l.nid);
    else
      l.r().SaveMessageAsEml(l.item.get(), CString(dir / "m"), l.nid, 0, CString());
    mimeparse::Entity e = ParseFile(dir / "m");
    ASSERT_EQ(e.parts.size(), 4u);
    // The attachment table's order.
    const auto& named = e.parts[1];
    const auto& emptyPart = e.parts[2];
    const auto& shortPart = e.parts[3];
    EXPECT_EQ(named.fields.size(), 2u);
    EXPECT_EQ(named.body, "");
    if (ansiMime) {
      EXPECT_EQ(shortPart.fields.size(), 2u);  // skipped by its short name too
      EXPECT_EQ(emptyPart.Param("Content-Type", "name"), "empty.bin");
      EXPECT_EQ(emptyPart.body, "");
    } else {
      // The short file name when there is no long one; an empty file keeps its name.
      EXPECT_EQ(shortPart.Param("Content-Type", "name"), "rtf-body.rtf");
      EXPECT_EQ(shortPart.decoded, "\x01\x02\x03");
      EXPECT_EQ(emptyPart.Param("Content-Type", "name"), "empty.bin");
      EXPECT_EQ(emptyPart.body, "");
    }
  }
}

TEST(EmlAttachments, RecordHeldDataIsBoundedByWhatTheRecordHolds) {
  Message m = Note("sizes");
  m.attachments.push_back(FileAttachment("held.bin", "12345"));
  PstBuilder b(OptionsFor(Format::Unicode));
  Loaded l(b, Format::Unicode, m);
  ASSERT_TRUE(l.item);
  AttachmentRecord* a = l.item->pAttachments;
  ASSERT_TRUE(a && a->pbData);
  a->cbData = 0x7FFFFFFFFFull;  // PidTagAttachSize claiming far more than the value holds
  TempDir dir;
  l.r().SaveMessageAsEml(l.item.get(), CString(dir / "m.eml"), l.nid, 0, CString());
  mimeparse::Entity e = ParseFile(dir / "m.eml");
  ASSERT_EQ(e.parts.size(), 2u);
  EXPECT_EQ(e.parts[1].decoded, "12345");
  EXPECT_EQ(eml::LastWriteStats().incompleteParts, 0);
  // Data whose block the index lacks: the part keeps its name, and the write counts it
  // as incomplete.
  a->pbData = nullptr;
  a->fDataInSubnode = 1;
  a->bidData = 0xFFFFFF0ull;
  l.r().SaveMessageAsEml(l.item.get(), CString(dir / "lost.eml"), l.nid, 0, CString());
  mimeparse::Entity lost = ParseFile(dir / "lost.eml");
  ASSERT_EQ(lost.parts.size(), 2u);
  EXPECT_EQ(lost.parts[1].Param("Content-Type", "name"), "held.bin");
  EXPECT_EQ(lost.parts[1].decoded, "");
  EXPECT_EQ(eml::LastWriteStats().incompleteParts, 1);
  EXPECT_EQ(l.r().CollectState().buffer, nullptr);
}

TEST(EmlEmbedded, MessagesAreCompleteMessagesWithTheirOwnParts) {
  for (Format f : kFormats) {
    SCOPED_TRACE(FormatName(f));
    Message inner = Note("inner subject");
    inner.props.push_back(PropString(0x0042, "Inner Sender"));
    inner.props.push_back(PropString(0x1000, std::string(9000, 'b')));  // its body in a subnode
    inner.attachments.push_back(FileAttachment("inner.bin", Pattern(12000, 7)));
    Message outer = Note("outer");
    outer.attachments.push_back(FileAttachment("outer.bin", Pattern(100, 8)));
    Attachment e;
    e.props.push_back(PropString(0x3707, "forwarded"));
    e.embedded = std::make_unique<Message>(inner);
    outer.attachments.push_back(e);
    PstBuilder b(OptionsFor(f));
    Loaded l(b, f, outer);
    ASSERT_TRUE(l.item);
    TempDir dir;
    const CString path(dir / "m.eml");
    if (f == Format::Ansi)
      static_cast<Pst32Class&>(l.r()).SaveMessageAsMime(l.item.get(), path, l.nid);
    else
      l.r().SaveMessageAsEml(l.item.get(), path, l.nid, 0, CString());
    EXPECT_EQ(Listing(dir.path()), std::set<std::string>{"m.eml"});  // no temporary file left
    mimeparse::Entity doc = ParseFile(dir / "m.eml");
    const mimeparse::Entity* part = PartNamed(doc, "forwarded.eml");
    ASSERT_NE(part, nullptr);
    EXPECT_EQ(part->MediaType(), "message/rfc822");
    EXPECT_EQ(*part->Field("Content-Transfer-Encoding"), "7bit");
    EXPECT_EQ(part->Field("Content-ID"), nullptr);
    ASSERT_EQ(part->parts.size(), 1u);
    const mimeparse::Entity& msg = part->parts[0];
    EXPECT_EQ(*msg.Field("Subject"), "inner subject");
    EXPECT_EQ(*msg.Field("From"), "Inner Sender <unknown@unknown.invalid>");
    ASSERT_EQ(msg.parts.size(), 2u);
    EXPECT_EQ(msg.parts[0].decoded, std::string(9000, 'b'));
    EXPECT_EQ(msg.parts[1].decoded, Pattern(12000, 7));
    ASSERT_NE(PartNamed(doc, "outer.bin"), nullptr);
    EXPECT_EQ(PartNamed(doc, "outer.bin")->decoded, Pattern(100, 8));
  }
}

TEST(EmlEmbedded, NestingIsBounded) {
  // embedded_20_deep: the writer stops where the loader's depth bound stops.
  Message m = Note("level 20");
  for (int level = 19; level >= 0; --level) {
    Message outer = Note("level " + std::to_string(level));
    Attachment a;
    a.embedded = std::make_unique<Message>(m);
    outer.attachments.push_back(a);
    m = outer;
  }
  PstBuilder b(OptionsFor(Format::Unicode));
  Loaded l(b, Format::Unicode, m);
  ASSERT_TRUE(l.item);
  TempDir dir;
  l.r().SaveMessageAsEml(l.item.get(), CString(dir / "m.eml"), l.nid, 0, CString());
  mimeparse::Entity e = ParseFile(dir / "m.eml");
  int depth = 0;
  const mimeparse::Entity* cur = &e;
  while (cur->parts.size() == 2 && cur->parts[1].parts.size() == 1) {
    EXPECT_EQ(*cur->Field("Subject"), "level " + std::to_string(depth));
    cur = &cur->parts[1].parts[0];
    ++depth;
  }
  EXPECT_EQ(depth, PstClass::kMaxEmbeddingDepth);
  EXPECT_EQ(*cur->Field("Subject"), "level " + std::to_string(PstClass::kMaxEmbeddingDepth));
  // The attachment beyond the bound is an empty part.
  ASSERT_EQ(cur->parts.size(), 2u);
  EXPECT_TRUE(cur->parts[1].fields.empty());
}

TEST(EmlEmbedded, OtherKindsGoThroughTheirWritersWithoutTouchingExistingFiles) {
  struct Case {
    const char* cls;
    const char* cte;
    const char* type;
    const char* name;
  } cases[] = {
      {"IPM.Appointment", "base64", "application/octet-stream", "item.ics"},
      {"IPM.Contact", "base64", "text/x-vcard", "item.vcf"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.cls);
    Message inner;
    inner.props.push_back(PropString(0x001A, c.cls));
    inner.props.push_back(PropString(0x0037, "inner"));
    Message outer = Note("outer");
    Attachment e;
    e.props.push_back(PropString(0x3707, "item"));
    e.embedded = std::make_unique<Message>(inner);
    outer.attachments.push_back(e);
    PstBuilder b(OptionsFor(Format::Unicode));
    Loaded l(b, Format::Unicode, outer);
    ASSERT_TRUE(l.item);
    TempDir dir;
    { std::ofstream(dir / "1") << "mine"; }  // the temporary file's first name is taken
    l.r().SaveMessageAsEml(l.item.get(), CString(dir / "m.eml"), l.nid, 0, CString());
    EXPECT_EQ(ReadFile(dir / "1"), "mine");
    EXPECT_EQ(Listing(dir.path()), (std::set<std::string>{"1", "m.eml"}));
    mimeparse::Entity doc = ParseFile(dir / "m.eml");
    ASSERT_EQ(doc.parts.size(), 2u);
    const mimeparse::Entity& part = doc.parts[1];
    EXPECT_EQ(*part.Field("Content-Transfer-Encoding"), c.cte);
    EXPECT_EQ(part.MediaType(), c.type);
    EXPECT_EQ(part.Param("Content-Type", "name"), c.name);
  }
}

TEST(EmlAttachments, AttachmentsOfAnySizeAreWrittenWhole) {
  struct Case {
    Format format;
    size_t size;
  } cases[] = {
      {Format::Unicode, 0x1E00000},               // the old collect buffer's size exactly
      {Format::Unicode, 40 * 1024 * 1024 + 123},  // past it, through an XXBLOCK tree
      {Format::Ansi, 40 * 1024 * 1024 + 123},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.size) + (c.format == Format::Ansi ? " ansi" : " unicode"));
    const std::string data = Pattern(c.size, 5);
    Message m = Note("big");
    m.attachments.push_back(FileAttachment("big.bin", data));
    PstBuilder b(OptionsFor(c.format));
    Loaded l(b, c.format, m);
    ASSERT_TRUE(l.item);
    TempDir dir;
    l.r().SaveMessageAsEml(l.item.get(), CString(dir / "m.eml"), l.nid, 0, CString());
    EXPECT_EQ(eml::LastWriteStats().incompleteParts, 0);
    {
      // The part's content decoded straight from the file: a full parse of 55 MB is slow
      // under the sanitizers.
      const std::string text = ReadFile(dir / "m.eml");
      const size_t named = text.find("filename=\"big.bin\"");
      ASSERT_NE(named, std::string::npos);
      const size_t begin = text.find("\r\n\r\n", named);
      const size_t end = text.find("\r\n--", begin + 4);
      ASSERT_NE(end, std::string::npos);
      CMimeCodeBase64 decoder;
      decoder.SetInput(text.data() + begin + 4, static_cast<int64_t>(end - begin - 4), false);
      std::string decoded(static_cast<size_t>(decoder.GetOutputLength()), '\0');
      decoded.resize(static_cast<size_t>(decoder.GetOutput(decoded.data(), static_cast<int64_t>(decoded.size()))));
      EXPECT_EQ(decoded.size(), data.size());
      EXPECT_TRUE(decoded == data);
      // Every line of the file stays within its limit.
      size_t longest = 0;
      for (size_t at = 0, next; at < text.size(); at = next + 2) {
        next = text.find("\r\n", at);
        if (next == std::string::npos) next = text.size();
        longest = std::max(longest, next - at);
      }
      EXPECT_LE(longest, 998u);
    }
    // Saved on its own, the attachment is the same bytes.
    const CString saved = l.r().SaveAttachment(l.item.get(), CString(dir / "big.bin"), 1, l.nid);
    const std::string bytes = ReadFile(saved.ToUtf8());
    EXPECT_EQ(bytes.size(), data.size());
    EXPECT_TRUE(bytes == data);
  }
}

using mimetest::Unbounded;

// The start of a message's file for a reader of its first bytes (the preview): the writing
// and the reading of the attachments stop past the limit, and what is written is the start
// of the whole file; a message within the limit is written whole.
TEST(EmlStart, OnlyTheStartAReaderTakesIsWritten) {
  constexpr UINT64 kLimit = 1 << 20;
  const struct {
    const char* name;
    std::string body;
    size_t attachment;  // bytes of a second attachment after one of 12 MB; 0: none
  } kCases[] = {
      {"a long body", Pattern(3 * kLimit, 2), 0},
      {"a long attachment", "short", 4 * 1024 * 1024},
      {"a message within the limit", "short", 0},
  };
  for (Format f : kFormats) {
    for (const auto& c : kCases) {
      SCOPED_TRACE(std::string(FormatName(f)) + ", " + c.name);
      Message m = Note("start");
      m.props.push_back(PropString(0x1000, c.body));
      if (c.attachment) {
        m.attachments.push_back(FileAttachment("first.bin", Pattern(12 * 1024 * 1024, 3)));
        m.attachments.push_back(FileAttachment("second.bin", Pattern(c.attachment, 4)));
      }
      PstBuilder b(OptionsFor(f));
      Loaded l(b, f, m);
      ASSERT_TRUE(l.item);
      TempDir dir;
      const UINT64 before = l.r().BlocksRead();
      const CString start = eml::WriteMessageStart(l.r(), l.item.get(), CString(dir / "start.eml"), kLimit);
      const UINT64 blocks = l.r().BlocksRead() - before;
      ASSERT_FALSE(start.IsEmpty());
      const std::string head = ReadFile(start.ToUtf8());
      const CString whole = l.r().SaveMessageAsEml(l.item.get(), CString(dir / "whole.eml"), l.nid, 0, CString());
      const std::string all = ReadFile(whole.ToUtf8());
      if (all.size() <= kLimit) {
        EXPECT_TRUE(Unbounded(head) == Unbounded(all)) << head.size() << " of " << all.size();
        continue;
      }
      EXPECT_EQ(head.size(), kLimit + 1);
      EXPECT_TRUE(Unbounded(all.substr(0, head.size())) == Unbounded(head));
      // The data blocks of a megabyte of attachment, not of its 12 or 16.
      if (c.attachment) {
        EXPECT_LT(blocks * (f == Format::Unicode4K ? 8000 : 8100), 3 * kLimit) << blocks;
      }
    }
  }
}

// An attachment's base64 is made block by block as its data are read, whole lines from each
// block and a line cut by a block's end once it is whole: the file holds the same text as
// the data encoded at once, at sizes around a line and around the blocks of either format.
TEST(EmlAttachments, BlockByBlockBase64IsTheWholeEncoding) {
  for (Format format : {Format::Unicode, Format::Ansi}) {
    for (size_t size : {size_t{1}, size_t{56}, size_t{57}, size_t{58}, size_t{8176}, size_t{8180}, size_t{8192},
                        size_t{3 * 8176 + 5}, size_t{57 * 16384 + 1000}}) {
      SCOPED_TRACE(std::to_string(size) + (format == Format::Ansi ? " ansi" : " unicode"));
      const std::string data = Pattern(size, 7);
      Message m = Note("blocks");
      m.attachments.push_back(FileAttachment("blocks.bin", data));
      PstBuilder b(OptionsFor(format));
      Loaded l(b, format, m);
      ASSERT_TRUE(l.item);
      TempDir dir;
      l.r().SaveMessageAsEml(l.item.get(), CString(dir / "m.eml"), l.nid, 0, CString());
      const std::string text = ReadFile(dir / "m.eml");
      const size_t named = text.find("filename=\"blocks.bin\"");
      ASSERT_NE(named, std::string::npos);
      const size_t begin = text.find("\r\n\r\n", named) + 4;
      const size_t end = text.find("\r\n--", begin);
      ASSERT_NE(end, std::string::npos);
      CMimeCodeBase64 coder;
      coder.SetInput(data.data(), static_cast<int64_t>(data.size()), true);
      std::string whole(static_cast<size_t>(coder.GetOutputLength()), '\0');
      whole.resize(static_cast<size_t>(coder.GetOutput(whole.data(), static_cast<int64_t>(whole.size()))));
      // The part's text ends in its own CR LF; the delimiter's follows it.
      EXPECT_TRUE(text.compare(begin, end - begin, whole) == 0);
    }
  }
}

namespace {

// A one-off entry ID (MS-OXCDATA) with 8-bit strings, as a distribution list names a member.
std::vector<uint8_t> OneOffMember(const std::string& name, const std::string& address) {
  std::vector<uint8_t> e(24, 0);  // flags, provider UID, version and flags: 8-bit strings
  for (const std::string& s : {name, std::string("SMTP"), address}) {
    e.insert(e.end(), s.begin(), s.end());
    e.push_back(0);
  }
  return e;
}

// A distribution list's members property (PT_MV_BINARY): count, offsets, values.
Property Members(const std::vector<std::vector<uint8_t>>& entries) {
  std::vector<uint8_t> v;
  auto put32 = [&v](size_t at, uint32_t x) {
    for (int i = 0; i < 4; ++i) v[at + i] = static_cast<uint8_t>(x >> (8 * i));
  };
  v.resize(4 + 4 * entries.size());
  put32(0, static_cast<uint32_t>(entries.size()));
  for (size_t i = 0; i < entries.size(); ++i) {
    put32(4 + 4 * i, static_cast<uint32_t>(v.size()));
    v.insert(v.end(), entries[i].begin(), entries[i].end());
  }
  return PropRaw(0x8054, 0x1102, v);
}

}  // namespace

TEST(EmlEmbedded, FreeingAnEmbeddedItemLeavesTheOwnersListsWhole) {
  // The embedded list is loaded and freed while its owner lives, as the writers do; the
  // owner is written afterwards and must still have every member and attachment.
  for (Format f : kFormats) {
    SCOPED_TRACE(FormatName(f));
    Message inner;
    inner.props.push_back(PropString(0x001A, "IPM.DistList"));
    inner.props.push_back(PropString(0x0037, "inner list"));
    inner.props.push_back(Members({OneOffMember("Cy", "cy@example.com")}));
    Message outer;
    outer.props.push_back(PropString(0x001A, "IPM.DistList"));
    outer.props.push_back(PropString(0x0037, "outer list"));
    outer.props.push_back(Members({OneOffMember("Ann", "ann@example.com"), OneOffMember("Bob", "bob@example.com")}));
    outer.attachments.push_back(FileAttachment("notes.bin", Pattern(100, 5)));
    Attachment e;
    e.props.push_back(PropString(0x3707, "forwarded"));
    e.embedded = std::make_unique<Message>(inner);
    outer.attachments.push_back(e);
    PstBuilder b(OptionsFor(f));
    Loaded l(b, f, outer);
    ASSERT_TRUE(l.item) << l.store->error;
    ASSERT_TRUE(l.item->pDistListMembers);
    ASSERT_EQ(l.item->pDistListMembers->size(), 2u);

    int embeddedLoaded = 0;
    for (AttachmentRecord* a = l.item->pAttachments; a; a = a->pNext) {
      Item inside(l.r().LoadEmbeddedItem(l.item.get(), a), ItemDeleter{&l.r()});
      if (!inside) continue;
      ++embeddedLoaded;
      ASSERT_TRUE(inside->pDistListMembers);
      ASSERT_EQ(inside->pDistListMembers->size(), 1u) << "the embedded list has its own member only";
      EXPECT_EQ(inside->pDistListMembers->at(0).m_strDisplayName, CString("Cy"));
    }
    ASSERT_EQ(embeddedLoaded, 1);
    ASSERT_TRUE(l.item->pDistListMembers);
    EXPECT_EQ(l.item->pDistListMembers->size(), 2u);

    TempDir dir;
    const CString path(dir / "m.eml");
    ASSERT_EQ(l.r().SaveMessageAsEml(l.item.get(), path, l.nid, 0, CString()), path);
    mimeparse::Entity doc = ParseFile(dir / "m.eml");
    ASSERT_NE(doc.Field("To"), nullptr);
    const std::string& to = *doc.Field("To");
    EXPECT_NE(to.find("ann@example.com"), std::string::npos) << to;
    EXPECT_NE(to.find("bob@example.com"), std::string::npos) << to;
    EXPECT_EQ(to.find("cy@example.com"), std::string::npos) << to;
    ASSERT_NE(PartNamed(doc, "notes.bin"), nullptr);
    EXPECT_EQ(PartNamed(doc, "notes.bin")->decoded, Pattern(100, 5));
    const mimeparse::Entity* part = PartNamed(doc, "forwarded.eml");
    ASSERT_NE(part, nullptr);
    ASSERT_EQ(part->parts.size(), 1u);
    ASSERT_NE(part->parts[0].Field("To"), nullptr);
    EXPECT_NE(part->parts[0].Field("To")->find("cy@example.com"), std::string::npos);
  }
}

// A plain body goes into the file a slice at a time as the document is written, decoded
// and encoded there, never held whole in a second form. Where its lines are shorter than
// a slice the file holds the encoding of the whole text; a line longer than a slice is
// broken softly between slices. Either way the part decodes to the body and every line
// keeps to its limit.
TEST(EmlBodies, LongPlainBodiesAreEncodedSliceBySlice) {
  std::string lines;
  for (int i = 0; lines.size() < (size_t{5} << 19); ++i)
    lines += "line " + std::to_string(i) + (i % 7 ? " caf\xC3\xA9 and \xE2\x82\xAC" : "  ") + "\r\n";
  std::string oneLine;
  for (int i = 0; oneLine.size() < (size_t{5} << 19); ++i) oneLine += i % 5 ? "word " : "\xC3\xA9t\xC3\xA9 = ";
  std::string ascii;
  for (int i = 0; ascii.size() < (size_t{5} << 19); ++i) ascii += "plain " + std::to_string(i) + (i % 9 ? " " : "\r\n");
  const struct {
    const char* name;
    Format format;
    const std::string& text;
    bool wholeEncoding;
  } kCases[] = {
      {"lines", Format::Unicode, lines, true},
      {"one long line", Format::Unicode, oneLine, false},
      {"8-bit lines", Format::Ansi, ascii, true},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    Message m = Note("long body");
    m.props.push_back(PropString(0x1000, c.text));
    PstBuilder b(OptionsFor(c.format));
    Loaded l(b, c.format, m);
    ASSERT_TRUE(l.item);
    TempDir dir;
    l.r().SaveMessageAsEml(l.item.get(), CString(dir / "m.eml"), l.nid, 0, CString());
    EXPECT_EQ(eml::LastWriteStats().incompleteParts, 0);
    const mimeparse::Entity doc = ParseFile(dir / "m.eml");
    ASSERT_FALSE(doc.parts.empty());
    const mimeparse::Entity& body = doc.parts[0];
    EXPECT_EQ(body.MediaType(), "text/plain");
    EXPECT_TRUE(body.decoded == c.text) << body.decoded.size() << " bytes for " << c.text.size();
    if (c.wholeEncoding) {
      std::string whole;
      const std::u16string text = plat::Utf8ToUtf16(c.text);
      mime::EncodeUtf16AsQp(text.data(), text.size(), &whole);
      EXPECT_TRUE(body.body == whole || body.body == whole + "\r\n");
    }
  }
}

// An HTML body goes into the file as the plain body does, a slice at a time, decoded from
// its code page (or from UTF-16, as a PT_UNICODE body is kept) into UTF-8 and encoded
// there, its charset declarations made to name UTF-8 even where a declaration's lines
// straddle a slice. Where its lines are shorter than a slice the file holds the encoding
// of the whole converted text. A stateful code page's line longer than a slice is not
// cut where its escapes would be lost.
TEST(EmlBodies, LongHtmlBodiesAreConvertedSliceBySlice) {
  // 1252 bytes and the UTF-8 the part must hold, built side by side.
  std::string html = "<html><head><meta charset=windows-1252></head><body>\r\n";
  std::string expected = "<html><head><meta charset=utf-8></head><body>\r\n";
  auto add = [&](const std::string& bytes, const std::string& utf8) {
    html += bytes;
    expected += utf8;
  };
  for (int i = 0; html.size() < (size_t{1} << 20) - 40; ++i)
    add("<p>line " + std::to_string(i) + " caf\xE9</p>\r\n", "<p>line " + std::to_string(i) + " caf\xC3\xA9</p>\r\n");
  // A declaration over several lines across the first slice's end.
  add("<meta\r\n http-equiv=\"Content-Type\"\r\n content=\"text/html; charset=Windows-1252\">\r\n",
      "<meta\r\n http-equiv=\"Content-Type\"\r\n content=\"text/html; charset=utf-8\">\r\n");
  for (int i = 0; html.size() < (size_t{5} << 19); ++i)
    add("<b>\xE9t\xE9 " + std::to_string(i) + "</b>\r\n", "<b>\xC3\xA9t\xC3\xA9 " + std::to_string(i) + "</b>\r\n");
  add("</body></html>", "</body></html>");
  std::vector<uint8_t> wide;
  for (unsigned char c : html) {
    wide.push_back(c);
    wide.push_back(0);
  }
  // One ISO-2022-JP line of 1.5 MB: "konnichiwa" again and again in JIS X 0208.
  std::string jis = "<p>\x1B$B", jisUtf8 = "<p>";
  while (jis.size() < (size_t{3} << 19)) {
    jis += "$3$s$K$A$O";
    jisUtf8 += "\xE3\x81\x93\xE3\x82\x93\xE3\x81\xAB\xE3\x81\xA1\xE3\x81\xAF";
  }
  jis += "\x1B(B</p>";
  jisUtf8 += "</p>";
  const struct {
    const char* name;
    Format format;
    uint16_t type;
    std::vector<uint8_t> bytes;
    int codePage;
    const std::string& text;
    bool wholeEncoding;
  } kCases[] = {
      {"binary in a Unicode file", Format::Unicode, pt::kBinary, ByteVector(html), 1252, expected, true},
      {"8-bit text in an ANSI file", Format::Ansi, pt::kString8, ByteVector(html), 1252, expected, true},
      {"UTF-16 text", Format::Unicode4K, pt::kUnicode, wide, 1252, expected, true},
      {"ISO-2022-JP line", Format::Unicode, pt::kBinary, ByteVector(jis), 50220, jisUtf8, false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    Message m = Note("long html");
    m.props.push_back(PropInt32(0x3FDE, c.codePage));
    m.props.push_back(PropRaw(0x1013, c.type, c.bytes));
    const SavedEml saved = SaveWhole(c.format, std::move(m));
    const mimeparse::Entity* body = &saved.Body();
    EXPECT_EQ(body->MediaType(), "text/html");
    EXPECT_TRUE(body->decoded == c.text) << body->decoded.size() << " bytes for " << c.text.size();
    if (c.wholeEncoding) {
      std::string whole;
      const std::u16string text = plat::Utf8ToUtf16(c.text);
      mime::EncodeUtf16AsQp(text.data(), text.size(), &whole);
      EXPECT_TRUE(body->body == whole || body->body == whole + "\r\n");
    }
  }
}

// A plain body's text form is its property's type, not the file's: 8-bit text in a Unicode
// file is read in the item's code page (not as UTF-16, which doubled it into other
// characters), and UTF-16 text in an ANSI file as UTF-16.
TEST(EmlBodies, PlainBodyIsReadInItsPropertysForm) {
  // "caf\xE9" lines in 1252, "privet" lines in 1251, past a slice of the writer.
  std::string latin, latinUtf8, cyrillic, cyrillicUtf8;
  for (int i = 0; latin.size() < (size_t{3} << 19); ++i) {
    latin += "line " + std::to_string(i) + " caf\xE9\r\n";
    latinUtf8 += "line " + std::to_string(i) + " caf\xC3\xA9\r\n";
  }
  for (int i = 0; i < 1000; ++i) {
    cyrillic += std::to_string(i) + " \xEF\xF0\xE8\xE2\xE5\xF2\r\n";
    cyrillicUtf8 += std::to_string(i) + " \xD0\xBF\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82\r\n";
  }
  std::vector<uint8_t> wide;
  for (unsigned char c : latin) {
    wide.push_back(c);
    wide.push_back(0);
  }
  const struct {
    const char* name;
    Format format;
    uint16_t type;
    std::vector<uint8_t> bytes;
    int codePage;
    const std::string& text;
  } kCases[] = {
      {"8-bit text in a Unicode file", Format::Unicode, pt::kString8, ByteVector(latin), 1252, latinUtf8},
      {"8-bit text in a 4 KB-page file", Format::Unicode4K, pt::kString8, ByteVector(cyrillic), 1251, cyrillicUtf8},
      {"UTF-16 text in a Unicode file", Format::Unicode, pt::kUnicode, wide, 1252, latinUtf8},
      {"UTF-16 text in an ANSI file", Format::Ansi, pt::kUnicode, wide, 1252, latinUtf8},
      {"8-bit text in an ANSI file", Format::Ansi, pt::kString8, ByteVector(cyrillic), 1251, cyrillicUtf8},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    Message m = Note("plain body");
    m.props.erase(std::remove_if(m.props.begin(), m.props.end(), [](const Property& p) { return p.id == 0x1000; }),
                  m.props.end());
    m.props.push_back(PropInt32(0x3FFD, c.codePage));
    m.props.push_back(PropRaw(0x1000, c.type, c.bytes));
    const SavedEml saved = SaveWhole(c.format, std::move(m));
    const mimeparse::Entity* body = &saved.Body();
    EXPECT_EQ(body->MediaType(), "text/plain");
    EXPECT_TRUE(body->decoded == c.text) << body->decoded.size() << " bytes for " << c.text.size();
    // Quoted-printable of the text (at most three bytes for each of its UTF-8 bytes) and a
    // few headers: read as UTF-16, the 8-bit bytes made one CJK character of each pair,
    // nine bytes of quoted-printable for every two, four and a half times the text.
    EXPECT_LT(saved.file.size(), body->body.size() + 4096);
    EXPECT_LT(body->body.size(), 3 * c.text.size() + 1024);
  }
}

// Text fields kept in the other width than the file's (8-bit text in a Unicode file, UTF-16
// in an ANSI one) read by their own type: the list's row, the current item the preview
// shows (its transport headers too) and the EML's header give the texts of the same message
// stored in the file's width.
TEST(EmlHeaders, TextFieldsAreReadInTheirPropertysForm) {
  const std::string subject = "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82";  // UTF-8
  const std::string sender = "\xD0\x98\xD0\xB2\xD0\xB0\xD0\xBD";
  const std::string to = "\xD0\x9F\xD1\x91\xD1\x82\xD1\x80";
  const std::string headers = "X-Note: \xD0\x94\xD0\xB0\r\n";
  // The property in the width the case stores: 8-bit bytes in code page 1251 or UTF-16.
  auto stored = [](uint16_t id, uint16_t type, const std::string& utf8) {
    const std::u16string wide = plat::Utf8ToUtf16(utf8);
    if (type == pt::kUnicode) return PropRaw(id, type, Utf16Le(utf8));
    return PropRaw(id, type, ByteVector(plat::Utf16ToCodePage(1251, wide)));
  };
  auto message = [&](uint16_t type) {
    Message m;
    m.props.push_back(PropInt32(0x3FFD, 1251));
    m.props.push_back(stored(0x001A, type, "IPM.Note"));
    m.props.push_back(stored(0x0037, type, subject));
    m.props.push_back(stored(0x0C1A, type, sender));
    m.props.push_back(stored(0x0042, type, sender));
    m.props.push_back(stored(0x0C1F, type, "ivan@example.com"));
    m.props.push_back(stored(0x0E04, type, to));
    m.props.push_back(stored(0x007D, type, headers));
    m.props.push_back(PropString(0x1000, "body"));
    Recipient rc;
    rc.props.push_back(PropInt32(0x0C15, 1));
    rc.props.push_back(stored(0x3001, type, to));
    rc.props.push_back(stored(0x3003, type, "petr@example.com"));
    m.recipients.push_back(rc);
    m.recipientColumnsOfProps = true;  // the table's columns of the types the case stores
    return m;
  };
  const struct {
    const char* name;
    Format format;
    uint16_t other, own;  // the type the case stores, the file's width
  } kCases[] = {
      {"8-bit texts in a Unicode file", Format::Unicode, pt::kString8, pt::kUnicode},
      {"8-bit texts in a 4 KB-page file", Format::Unicode4K, pt::kString8, pt::kUnicode},
      {"UTF-16 texts in an ANSI file", Format::Ansi, pt::kUnicode, pt::kString8},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    PstBuilder b(OptionsFor(c.format));
    Loaded l(b, c.format, message(c.other));
    ASSERT_TRUE(l.item);
    ItemSummary* row = l.r().GetItemSummary(l.nid);
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(row->m_strSubject.ToUtf8(), subject);
    EXPECT_NE(row->m_strSender.ToUtf8().find(sender), std::string::npos) << row->m_strSender.ToUtf8();
    EXPECT_EQ(row->m_strDisplayTo.ToUtf8(), to);
    ASSERT_EQ(l.r().SetCurrentItem(l.item.get()), 1);
    const CurrentItemRecord& shown = *l.r().CurrentItem();
    EXPECT_EQ(shown.m_strMessageClass.ToUtf8(), "IPM.Note");
    EXPECT_EQ(shown.m_message.m_subject.m_strText.ToUtf8(), subject);
    EXPECT_EQ(shown.m_message.m_strSentRepresentingName.ToUtf8(), sender);
    EXPECT_EQ(shown.m_message.m_strSenderEmailAddress.ToUtf8(), "ivan@example.com");
    EXPECT_EQ(shown.m_message.m_strDisplayTo.ToUtf8(), to);
    EXPECT_EQ(shown.m_message.m_strTransportMessageHeaders.ToUtf8(), headers);
    ASSERT_EQ(l.item->recipients.size(), 1u);
    EXPECT_EQ(l.item->recipients[0].strName.ToUtf8(), to);
    EXPECT_EQ(l.item->recipients[0].strAddress.ToUtf8(), "petr@example.com");
    // The EML's header fields are those of the message stored in the file's width.
    const SavedEml other = SaveWhole(c.format, message(c.other));
    const SavedEml own = SaveWhole(c.format, message(c.own));
    for (const char* field : {"Subject", "From", "To"}) {
      SCOPED_TRACE(field);
      ASSERT_NE(own.doc.Field(field), nullptr);
      ASSERT_NE(other.doc.Field(field), nullptr);
      EXPECT_EQ(*other.doc.Field(field), *own.doc.Field(field));
    }
  }
}

// An embedded message's document is made when the message is and stored into the file as
// the file is written: its attachments are read only then, each as it is reached, and the
// file holds them whole.
TEST(EmlEmbedded, NestedAttachmentsAreReadAsTheFileIsWritten) {
  for (Format f : kFormats) {
    SCOPED_TRACE(FormatName(f));
    Message outer = Note("outer");
    for (int i = 0; i < 3; ++i) {
      Message inner = Note("inner " + std::to_string(i));
      inner.attachments.push_back(FileAttachment("data" + std::to_string(i) + ".bin", Pattern(300000, i)));
      Attachment e;
      e.props.push_back(PropString(0x3707, "forwarded" + std::to_string(i)));
      e.embedded = std::make_unique<Message>(std::move(inner));
      outer.attachments.push_back(std::move(e));
    }
    PstBuilder b(OptionsFor(f));
    Loaded l(b, f, outer);
    ASSERT_TRUE(l.item);
    TempDir dir;
    const UINT64 before = l.r().BlocksRead();
    eml::ComposedMessage doc = eml::ComposeMessage(l.r(), *l.item, eml::kEmlForm, CString(dir.path() + "/"));
    // The embedded messages' own blocks, not their attachments' 300 KB each.
    EXPECT_LT(l.r().BlocksRead() - before, 40u);
    CFile file;
    ASSERT_TRUE(file.Open(CString(dir / "m.eml"), CFile::modeCreate | CFile::modeReadWrite));
    doc.WriteTo(file);
    file.Close();
    EXPECT_EQ(doc.incompleteParts(), 0);
    const mimeparse::Entity parsed = ParseFile(dir / "m.eml");
    for (int i = 0; i < 3; ++i) {
      const mimeparse::Entity* part = PartNamed(parsed, "forwarded" + std::to_string(i) + ".eml");
      ASSERT_NE(part, nullptr);
      EXPECT_EQ(*part->Field("Content-Transfer-Encoding"), "7bit");
      ASSERT_EQ(part->parts.size(), 1u);
      const mimeparse::Entity* data = PartNamed(part->parts[0], "data" + std::to_string(i) + ".bin");
      ASSERT_NE(data, nullptr);
      EXPECT_TRUE(data->decoded == Pattern(300000, i));
    }
  }
}
