// Attachment saving and the writers on items read from builder files of every format:
// attachment data byte for byte wherever it is held, embedded appointments, contacts and
// messages through the reader's own writers, file names from outside text, collecting
// put back; appointments and contacts whose properties come through the named-property
// map, recurrence blobs and a picture larger than the old picture buffer.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "export/message_writer.h"
#include "export/safe_name.h"
#include "export/writer_text.h"
#include "items/item_records.h"
#include "probe/probe_common.h"
#include "probe/probe_tree.h"
#include "reader/built_store.h"
#include "reader/sample_reader.h"
#include "reader/pst_class.h"
#include "support/pst_builder.h"
#include "support/sha256.h"
#include "mime_parse.h"
#include "writer_fixture.h"
#include "writer_support.h"
#include "tests/support/pst_class_internals.h"

using wtest::FileAttachment;
using wtest::Pattern;

using namespace pstbuild;

namespace {

constexpr Format kFormats[] = {Format::Ansi, Format::Unicode, Format::Unicode4K};

Attachment Embedded(Message m) {
  Attachment a;
  a.props.push_back(PropString(0x3001, "embedded"));
  a.embedded = std::make_unique<Message>(std::move(m));
  return a;
}

// A builder file with one message loaded by a Standard run into a reader of its format,
// and that message loaded.
class Loaded {
 public:
  Loaded(PstBuilder& b, Format f, Message m) : m_file(m_dir / "store.pst") {
    Folder inbox;
    inbox.name = "Inbox";
    inbox.messages.push_back(std::move(m));
    b.Root().subfolders.push_back(std::move(inbox));
    b.WriteFile(m_file);
    probe::InitEnvironment();
    reader = MakePstReader(f == Format::Ansi);
    reader->SetPstType(f == Format::Ansi ? PST_TYPE_ANSI : PST_TYPE_UNICODE);
    reader->SetEncryption(f == Format::Unicode4K ? ENCRYPTION_DEFLECT : ENCRYPTION_COMPRESSIBLE);
    if (!reader->Open(CString(m_file)) || !probe::RunStandard(*reader, &error)) {
      reader.reset();
      return;
    }
    item.reset(reader->LoadItemWithEntryId(b.Root().subfolders[0].messages[0].nid));
    if (!item) error = "the message does not load";
  }
  ~Loaded() {
    item.reset();
    reader.reset();
    probe::CleanupEnvironment();
  }
  Loaded(const Loaded&) = delete;
  Loaded& operator=(const Loaded&) = delete;

  std::unique_ptr<PstClass> reader;
  std::unique_ptr<ItemRecord, std::function<void(ItemRecord*)>> item{nullptr,
                                                                     [this](ItemRecord* i) { reader->FreeItem(i); }};
  std::string error;

 private:
  wtest::TempDir m_dir;
  std::string m_file;
};

// Attachment n (from 1) of the item's list, which holds the table's order.
int ListNumber(const ItemRecord&, size_t tableIndex) { return static_cast<int>(tableIndex) + 1; }

Message Appointment(PstBuilder& b, const std::string& subject) {
  Message m;
  m.props.push_back(PropString(0x001A, "IPM.Appointment"));
  m.props.push_back(PropString(0x0037, subject));
  m.props.push_back(PropString(0x1000, "Line 1\r\nLine 2"));
  m.props.push_back(PropTime(b.AddNamedProperty(kPsMapi, 0x820Du), 133541172000000000ULL));  // 2024-03-05 13:00 UTC
  m.props.push_back(PropTime(b.AddNamedProperty(kPsMapi, 0x820Eu), 133541172000000000ULL + 36000000000ULL));
  m.props.push_back(PropString(b.AddNamedProperty(kPsMapi, 0x8208u), "Room 7"));
  m.props.push_back(PropInt32(b.AddNamedProperty(kPsMapi, 0x8214u), 10));
  return m;
}

Message Contact(PstBuilder& b) {
  Message m;
  m.props.push_back(PropString(0x001A, "IPM.Contact"));
  m.props.push_back(PropString(0x3A06, "Grace"));
  m.props.push_back(PropString(0x3A11, "Hopper"));
  m.props.push_back(PropTime(0x3A42, 96543360000000000ULL));  // 1906-12-09 00:00 UTC
  m.props.push_back(PropString(b.AddNamedProperty(kPsMapi, 0x8084u), "grace@example.com"));
  return m;
}

}  // namespace

TEST(AttachmentSaving, DataComesOutByteForByteWhereverItIsHeld) {
  const size_t sizes[] = {0, 1, 300, 8177, 70001};
  for (Format f : kFormats) {
    SCOPED_TRACE(FormatName(f));
    PstBuilder b(OptionsFor(f));
    Message m;
    m.props.push_back(PropString(0x0037, "with files"));
    for (size_t i = 0; i < std::size(sizes); ++i)
      m.attachments.push_back(FileAttachment("f.bin", Pattern(sizes[i], i)));
    Loaded s(b, f, std::move(m));
    ASSERT_TRUE(s.item) << s.error;
    ItemRecord* item = s.item.get();
    wtest::TempDir out;
    for (size_t i = 0; i < std::size(sizes); ++i) {
      SCOPED_TRACE(sizes[i]);
      const std::string path = out / ("saved" + std::to_string(i));
      EXPECT_EQ(s.reader->SaveAttachment(item, CString(path), ListNumber(*item, i), 0), CString(path));
      EXPECT_EQ(wtest::ReadFile(path), Pattern(sizes[i], i));
      EXPECT_EQ(s.reader->CollectState().depth, 0);
      EXPECT_EQ(s.reader->CollectState().buffer, nullptr);
    }
  }
}

// The reader's one collect buffer serves loan after loan and starts each of them as zeros,
// also after a large attachment whose pages were handed back; a loan made while it is out
// gets a buffer of its own.
TEST(CollectLoan, ALoanReusesTheReadersBufferZeroedAgain) {
  PstClass r;
  const std::vector<BYTE> data(3u << 20, 0xAB);
  auto zeros = [](const BYTE* p, size_t n) { return std::all_of(p, p + n, [](BYTE b) { return b == 0; }); };
  BYTE* own = nullptr;
  for (size_t written : {size_t{100}, data.size(), size_t{5000}, size_t{0}}) {
    SCOPED_TRACE(written);
    writer::CollectLoan loan(r);
    ASSERT_NE(loan.buffer(), nullptr);
    if (!own) own = loan.buffer();
    EXPECT_EQ(loan.buffer(), own);
    EXPECT_EQ(r.CollectState().buffer, own);
    EXPECT_TRUE(zeros(own, data.size()));
    r.CollectAt(0, data.data(), written);
    {
      writer::CollectLoan inner(r);
      ASSERT_NE(inner.buffer(), nullptr);
      EXPECT_NE(inner.buffer(), own);
      EXPECT_TRUE(zeros(inner.buffer(), 4096));
      r.CollectAt(0, data.data(), 4096);
    }
    EXPECT_EQ(r.CollectState().buffer, own);
    EXPECT_EQ(r.CollectState().written, written);
    // Writes stop at the end of the buffer.
    r.CollectAt(COLLECT_LIMIT - 10, data.data(), 100);
    EXPECT_EQ(own[COLLECT_LIMIT - 1], 0xAB);
  }
  EXPECT_EQ(r.CollectState().buffer, nullptr);
  EXPECT_EQ(r.CollectState().depth, 0);
  EXPECT_TRUE(zeros(r.OwnCollectBuffer(), COLLECT_LIMIT));
}

TEST(AttachmentSaving, NumbersOutsideTheListWriteNothing) {
  PstClass r;
  ItemRecord item;
  wtest::TempDir out;
  const CString path(out / "x");
  // Nothing written reads as failure: an empty path.
  EXPECT_EQ(r.SaveAttachment(&item, path, 1, 0), CString());
  EXPECT_EQ(r.SaveAttachment(nullptr, path, 1, 0), CString());
  item.pAttachments = new AttachmentRecord();
  for (int n : {0, -1, 2, INT32_MIN}) {
    SCOPED_TRACE(n);
    EXPECT_EQ(r.SaveAttachment(&item, path, n, 0), CString());
    EXPECT_FALSE(wtest::Exists(out / "x"));
  }
  // The one attachment holds no data: an empty file.
  EXPECT_EQ(r.SaveAttachment(&item, path, 1, 0), path);
  EXPECT_EQ(wtest::ReadFile(out / "x"), "");
}

TEST(AttachmentSaving, DataMissingFromTheBlockIndexWritesNothing) {
  PstClass r;  // an empty block index
  ItemRecord item;
  item.pAttachments = new AttachmentRecord();
  item.pAttachments->fDataInSubnode = 1;
  item.pAttachments->bidData = 0x44;
  item.pAttachments->cbData = 100;
  wtest::TempDir out;
  const CString path(out / "x");
  EXPECT_EQ(r.SaveAttachment(&item, path, 1, 0), CString());
  EXPECT_FALSE(wtest::Exists(out / "x"));
  EXPECT_EQ(item.pAttachments->cbData, 100u);
  EXPECT_EQ(r.CollectState().depth, 0);
  EXPECT_EQ(r.CollectState().buffer, nullptr);
}

TEST(AttachmentSaving, DestinationThatCannotBeCreatedRaisesAFileError) {
  PstClass r;
  ItemRecord item;
  item.pAttachments = new AttachmentRecord();
  wtest::TempDir out;
  EXPECT_THROW(r.SaveAttachment(&item, CString(out / "missing/x"), 1, 0), CFileException);
  EXPECT_EQ(r.CollectState().depth, 0);
}

// The caller's path is joined from a folder and a name that may come from the file.
TEST(AttachmentSaving, NamePartIsMadeSafeAndStaysInTheFolder) {
  struct Case {
    const char* name;
    const char* written;
  } cases[] = {
      {"report.pdf", "report.pdf"},
      {"..", "attachment"},
      {".", "attachment"},
      {"", "attachment"},
      {"a\x01"
       "b\x7F"
       "c",
       "a_b_c"},
      {"evil\\..\\..\\x", "evil_.._.._x"},
      {"  .hidden. ", "hidden"},
      {"what?<now>|:*\"", "what__now_____"},
  };
  wtest::TempDir out;
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    PstClass r;
    ItemRecord item;
    item.pAttachments = new AttachmentRecord();
    item.pAttachments->pbData = wtest::Bytes("data", 4);
    item.pAttachments->cbData = item.pAttachments->cbDataHeld = 4;
    const CString result = r.SaveAttachment(&item, CString(out.path() + "/" + k.name), 1, 0);
    EXPECT_EQ(result, CString(out / k.written));
    EXPECT_EQ(wtest::ReadFile(out / k.written), "data");
  }
  // Nothing was written beside the folder.
  EXPECT_FALSE(wtest::Exists(out.path() + "/../attachment"));
}

TEST(AttachmentSaving, AClaimedSizeBeyondTheHeldValueIsNotRead) {
  // An empty value (the builder keeps a small buffer for it) whose size row claims more.
  wtest::TempDir out;
  PstClass r;
  ItemRecord item;
  item.pAttachments = new AttachmentRecord();
  item.pAttachments->pbData = wtest::Bytes("data", 4);
  item.pAttachments->cbDataHeld = 0;
  item.pAttachments->cbData = 100000;
  const CString result = r.SaveAttachment(&item, CString(out.path() + "/empty.bin"), 1, 0);
  EXPECT_EQ(result, CString(out / "empty.bin"));
  EXPECT_EQ(wtest::ReadFile(out / "empty.bin"), "");
}

TEST(AttachmentSaving, EmbeddedItemsGoThroughTheReadersOwnWriters) {
  for (Format f : kFormats) {
    SCOPED_TRACE(FormatName(f));
    PstBuilder b(OptionsFor(f));
    Message m;
    m.props.push_back(PropString(0x0037, "carrier"));
    m.attachments.push_back(Embedded(Appointment(b, "Review")));
    m.attachments.push_back(Embedded(Contact(b)));
    Message note;
    note.props.push_back(PropString(0x001A, "IPM.Note"));
    note.props.push_back(PropString(0x0037, "inner mail"));
    m.attachments.push_back(Embedded(std::move(note)));
    Loaded s(b, f, std::move(m));
    ASSERT_TRUE(s.item) << s.error;
    ItemRecord* item = s.item.get();
    wtest::TempDir out;
    // A file named like the old temporary file is not touched.
    {
      CFile keep;
      ASSERT_TRUE(keep.Open(CString(out / "1"), CFile::modeCreate | CFile::modeReadWrite));
      keep.Write("keep", 4);
    }

    wtest::ScopedTimeZone utc("UTC");
    const std::string ics = s.reader->SaveAttachment(item, CString(out / "a"), ListNumber(*item, 0), 0).ToUtf8();
    EXPECT_EQ(ics, out / "a.ics");
    const std::vector<std::string> cal = wtest::Lines(wtest::ReadFile(ics));
    EXPECT_EQ(wtest::Count(cal, "SUMMARY:Review"), 1u);
    EXPECT_EQ(wtest::Count(cal, "DTSTART:20240305T130000Z"), 1u);
    EXPECT_EQ(wtest::Count(cal, "DTEND:20240305T140000Z"), 1u);
    EXPECT_EQ(wtest::Count(cal, "LOCATION:Room 7"), 1u);
    EXPECT_EQ(wtest::Count(cal, "DESCRIPTION:Line 1\\nLine 2"), 1u);
    // Only the Unicode writer writes the label.
    EXPECT_EQ(wtest::Count(cal, "CATEGORIES:PHONE-CALL"), f == Format::Ansi ? 0u : 1u);

    const std::string vcf = s.reader->SaveAttachment(item, CString(out / "c"), ListNumber(*item, 1), 0).ToUtf8();
    EXPECT_EQ(vcf, out / "c.vcf");
    const std::vector<std::string> card = wtest::Lines(wtest::ReadFile(vcf));
    EXPECT_EQ(wtest::Count(card, "N:Hopper;Grace;;;"), 1u);
    EXPECT_EQ(wtest::Count(card, "EMAIL:grace@example.com"), 1u);
    EXPECT_EQ(wtest::Count(card, "BDAY:1906-12-09"), 1u);

    const std::string eml = s.reader->SaveAttachment(item, CString(out / "m"), ListNumber(*item, 2), 0).ToUtf8();
    EXPECT_EQ(eml, out / "m.eml");
    const std::vector<std::string> mail = wtest::Lines(wtest::ReadFile(eml));
    EXPECT_EQ(wtest::Count(mail, "Subject: inner mail"), 1u);

    EXPECT_EQ(wtest::ReadFile(out / "1"), "keep");
    EXPECT_FALSE(wtest::Exists(out / "2"));
    EXPECT_FALSE(wtest::Exists(out / "3"));
  }
}

// PidLidAppointmentRecur through the item builder's decoder to the RRULE line.
TEST(AttachmentSaving, RecurrenceBlobsBecomeRules) {
  auto blob = [](uint16_t frequency, uint16_t patternType, uint32_t period, uint32_t specific, uint32_t endType,
                 uint32_t count) {
    std::vector<uint8_t> v(64, 0);
    auto put16 = [&v](size_t at, uint16_t x) {
      v[at] = x & 0xFF;
      v[at + 1] = x >> 8;
    };
    auto put32 = [&v](size_t at, uint32_t x) {
      for (int i = 0; i < 4; ++i) v[at + i] = static_cast<uint8_t>(x >> (8 * i));
    };
    put16(0, 0x3004);
    put16(2, 0x3004);
    put16(4, frequency);
    put16(6, patternType);
    put32(14, period);
    size_t end = 22;
    if (patternType != 0) {
      put32(22, specific);
      end = 26;
    }
    put32(end, endType);
    put32(end + 4, count);
    return v;
  };
  struct Case {
    const char* name;
    std::vector<uint8_t> recur;
    const char* rule;
  } cases[] = {
      {"daily every 2 days, 10 times", blob(0x200A, 0, 2880, 0, 0x2022, 10), "FREQ=DAILY;INTERVAL=2;COUNT=10"},
      {"weekly Monday and Wednesday", blob(0x200B, 1, 1, 0x0A, 0x2023, 0), "FREQ=WEEKLY;INTERVAL=1;BYDAY=MO,WE"},
      {"monthly on the 5th every 2 months", blob(0x200C, 2, 2, 5, 0x2021, 7),
       "FREQ=MONTHLY;INTERVAL=2;BYMONTHDAY=5;COUNT=7"},
  };
  for (Format f : {Format::Ansi, Format::Unicode}) {
    SCOPED_TRACE(FormatName(f));
    for (const Case& k : cases) {
      SCOPED_TRACE(k.name);
      PstBuilder b(OptionsFor(f));
      Message m = Appointment(b, "Series");
      m.props.push_back(PropBinary(b.AddNamedProperty(kPsMapi, 0x8216u), k.recur));
      Loaded s(b, f, std::move(m));
      ASSERT_TRUE(s.item) << s.error;
      ItemRecord* item = s.item.get();
      wtest::TempDir out;
      wtest::ScopedTimeZone utc("UTC");
      s.reader->SaveAppointmentAsIcs(item, CString(out / "s.ics"));
      const std::vector<std::string> cal = wtest::Lines(wtest::ReadFile(out / "s.ics"));
      EXPECT_EQ(wtest::Count(cal, std::string("RRULE:") + k.rule), 1u);
    }
  }
}

// The reader collects up to its limit whatever buffer it is lent: a picture above 10 MiB
// must neither overrun the lent buffer nor be cut.
TEST(AttachmentSaving, PictureLargerThanTenMebibytesIsWrittenWhole) {
  const std::string picture = Pattern(10 * 1024 * 1024 + 12345, 7);
  for (Format f : {Format::Ansi, Format::Unicode}) {
    SCOPED_TRACE(FormatName(f));
    PstBuilder b(OptionsFor(f));
    Message m = Contact(b);
    m.attachments.push_back(FileAttachment("ContactPicture.jpg", picture));
    Loaded s(b, f, std::move(m));
    ASSERT_TRUE(s.item) << s.error;
    ItemRecord* item = s.item.get();
    ASSERT_TRUE(item->pAttachments && item->pAttachments->fDataInSubnode);
    wtest::TempDir out;
    s.reader->SaveContactAsVcf(item, CString(out / "p.vcf"));
    const std::vector<std::string> card = wtest::Unfold(wtest::Lines(wtest::ReadFile(out / "p.vcf")));
    const std::string photo = "PHOTO;ENCODING=b;TYPE=JPEG:";
    ASSERT_EQ(wtest::CountPrefix(card, photo), 1u);
    size_t at = 0;
    while (card[at].rfind(photo, 0) != 0) ++at;
    ASSERT_LT(at + 1, card.size());
    s.reader->Base64EncodeToString(reinterpret_cast<const BYTE*>(picture.data()), static_cast<int>(picture.size()));
    EXPECT_TRUE(card[at].substr(photo.size()) == s.reader->Base64Text());
    EXPECT_EQ(card[at + 1], "END:VCARD");
    EXPECT_EQ(s.reader->CollectState().depth, 0);
    EXPECT_EQ(s.reader->CollectState().buffer, nullptr);
  }
}

// An attachment of 40 MiB, far past any buffer of the writers, comes out whole, byte for
// byte, from attach and from the EML writer, which stream it from its blocks, and well
// within the item's read budget.
TEST(AttachmentSaving, FortyMebibytesComeOutWholeFromEveryWriter) {
  const std::string data = Pattern(40u << 20, 9);
  for (Format f : {Format::Unicode, Format::Unicode4K}) {
    SCOPED_TRACE(FormatName(f));
    PstBuilder b(OptionsFor(f));
    Message m;
    m.props.push_back(PropString(0x001A, "IPM.Note"));
    m.props.push_back(PropString(0x0037, "large"));
    m.attachments.push_back(FileAttachment("large.bin", data));
    Loaded s(b, f, std::move(m));
    ASSERT_TRUE(s.item) << s.error;
    ItemRecord* item = s.item.get();
    wtest::TempDir out;
    const std::string path = out / "large.bin";
    EXPECT_EQ(s.reader->SaveAttachment(item, CString(path), 1, 0), CString(path));
    EXPECT_FALSE(s.reader->AttachmentIncomplete());
    EXPECT_TRUE(wtest::ReadFile(path) == data);
    const std::string eml = out / "m.eml";
    EXPECT_EQ(s.reader->SaveMessageAsEml(item, CString(eml), 0, 0, CString()), CString(eml));
    EXPECT_EQ(eml::LastWriteStats().incompleteParts, 0);
    const mimeparse::Entity e = writertest::ParseFile(eml);
    const mimeparse::Entity* part = nullptr;
    for (const auto& p : e.parts)
      if (p.Param("Content-Type", "name") == "large.bin") part = &p;
    ASSERT_NE(part, nullptr);
    EXPECT_TRUE(part->decoded == data);
    EXPECT_FALSE(item->ReadsCut());
  }
}

// The largest message of the shared samples (4.8 MB of pictures) comes out whole through
// attach and the EML writer: every attachment's bytes as the reference has them.
TEST(AttachmentSaving, LargestSampleMessageComesOutWhole) {
  const std::string file = "pst-extractor__enron.pst";
  const std::string node = "2098820";
  std::string cell;
  for (const auto& row : refsamples::ReadRows(file))
    if (row.at("node_id") == node && row.at("origin") == "items") cell = row.at("attachments");
  ASSERT_FALSE(cell.empty());
  std::multiset<std::string> want;  // "size:sha256" of each attachment
  for (const std::string& e : refsamples::SplitCells(cell, ';')) want.insert(e.substr(e.find(':') + 1));
  std::unique_ptr<PstClass> r = refsamples::OpenSample(file);
  ASSERT_TRUE(r);
  std::unique_ptr<ItemRecord, std::function<void(ItemRecord*)>> item(r->LoadItemWithEntryId(std::stoull(node)),
                                                                     [&r](ItemRecord* i) { r->FreeItem(i); });
  ASSERT_TRUE(item);
  wtest::TempDir out;
  std::multiset<std::string> saved, written;
  int n = 0;
  for (AttachmentRecord* a = item->pAttachments; a; a = a->pNext) {
    const std::string path = out / ("a" + std::to_string(++n));
    EXPECT_EQ(r->SaveAttachment(item.get(), CString(path), n, 0), CString(path));
    const std::string bytes = wtest::ReadFile(path);
    saved.insert(std::to_string(bytes.size()) + ":" + testsha::Sha256Hex(bytes));
  }
  EXPECT_EQ(saved, want);
  const std::string eml = out / "m.eml";
  EXPECT_EQ(r->SaveMessageAsEml(item.get(), CString(eml), 0, 0, CString()), CString(eml));
  EXPECT_EQ(eml::LastWriteStats().incompleteParts, 0);
  const mimeparse::Entity e = writertest::ParseFile(eml);
  std::function<void(const mimeparse::Entity&)> collect = [&](const mimeparse::Entity& p) {
    if (!p.Param("Content-Disposition", "filename").empty())
      written.insert(std::to_string(p.decoded.size()) + ":" + testsha::Sha256Hex(p.decoded));
    for (const auto& sub : p.parts) collect(sub);
  };
  collect(e);
  EXPECT_EQ(written, want);
  EXPECT_FALSE(item->ReadsCut());
}

TEST(SafeFileName, OutsideTextBecomesOneNameInTheFolder) {
  struct Case {
    std::u16string in;
    std::u16string out;
  } cases[] = {
      {u"Quarterly report.xlsx", u"Quarterly report.xlsx"},
      {u"отчёт.doc", u"отчёт.doc"},
      {u"../../etc/passwd", u"_.._etc_passwd"},
      {u"a/b\\c", u"a_b_c"},
      {u"...", u"attachment"},
      {u"tab\there\r\n", u"tab_here__"},
      {std::u16string(u"nul\0byte", 8), u"nul_byte"},
      {u"\xD83D\xDE00.png", u"\xD83D\xDE00.png"},  // a pair stays whole
      {u"\xD83D.png", u"_.png"},                   // a lone surrogate has no file name
      {u"\x0085next", u"_next"},
      {u"invoice\u202Efdp.exe", u"invoice_fdp.exe"},  // shown reversed it would pass for a PDF
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(CString(k.in).ToUtf8());
    EXPECT_EQ(exportname::SafeFileName(CString(k.in)).str(), k.out);
  }
  // Bounded in UTF-8 bytes, cut between characters.
  const CString longName(std::u16string(150, u'é'));
  EXPECT_EQ(exportname::SafeFileName(longName).GetLength(), 100);
  std::u16string emoji;
  for (int i = 0; i < 60; ++i) emoji += u"\xD83D\xDE00";
  const CString cut = exportname::SafeFileName(CString(emoji));
  EXPECT_EQ(cut.GetLength(), 100);
  EXPECT_EQ(cut.ToUtf8().size(), 200u);
  EXPECT_EQ(exportname::PathInFolder(CString("/tmp/work"), CString("..")), CString("/tmp/work/attachment"));
  EXPECT_EQ(exportname::PathInFolder(CString("/tmp/work/"), CString("a/b")), CString("/tmp/work/a_b"));
}

// Data held in a subnode whose block the index no longer has: nothing is saved, and the
// save says so, rather than an empty file passing for the attachment.
TEST(AttachmentSaving, DataWhoseBlockIsGoneIsNoEmptyFile) {
  PstBuilder b(OptionsFor(Format::Unicode));
  Message m = Contact(b);
  m.attachments.push_back(FileAttachment("report.bin", Pattern(6000, 5)));
  Loaded s(b, Format::Unicode, std::move(m));
  ASSERT_TRUE(s.item) << s.error;
  PstClass& r = *s.reader;
  ASSERT_TRUE(s.item->pAttachments && s.item->pAttachments->fDataInSubnode);
  PstClassInternals::Index(r).erase(BlockKey(s.item->pAttachments->bidData));
  s.item.reset(r.LoadItemWithEntryId(b.Root().subfolders[0].messages[0].nid));
  ASSERT_TRUE(s.item && s.item->pAttachments);
  EXPECT_EQ(s.item->pAttachments->fDataLost, 1);
  wtest::TempDir out;
  EXPECT_EQ(r.SaveAttachment(s.item.get(), CString(out / "report.bin"), 1, 0).ToUtf8(), "");
  EXPECT_FALSE(wtest::Exists(out / "report.bin"));
}

// What the caller's chunk throws (its own output failing) is no unreadable data: the read
// stops, and the exception reaches the caller as thrown, whatever its type, with the bytes
// taken before it counted; a refused piece and a lost block give an incomplete read and
// throw nothing. The reader's collect flag is put back in every case.
TEST(AttachmentSaving, AChunksOwnFailureIsToldApartFromUnreadableData) {
  struct OwnFault {};
  enum class Chunk { kTakes, kRefusesSecond, kFileErrorOnSecond, kOwnFaultOnSecond };
  const struct Case {
    const char* what;
    Chunk chunk;
    bool lostBlock;
    int result;  // when nothing is thrown
  } cases[] = {
      {"whole", Chunk::kTakes, false, 1},
      {"a piece refused", Chunk::kRefusesSecond, false, 0},
      {"the chunk's write fails", Chunk::kFileErrorOnSecond, false, -2},
      {"the chunk's own exception", Chunk::kOwnFaultOnSecond, false, -2},
      {"a block lost", Chunk::kTakes, true, 0},
  };
  const std::string data = Pattern(70001, 4);  // a data tree of several blocks in every layout
  for (Format f : kFormats) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(FormatName(f)) + ", " + c.what);
      PstBuilder b(OptionsFor(f));
      Message m;
      m.props.push_back(PropString(0x0037, "streamed"));
      m.attachments.push_back(FileAttachment("data.bin", data));
      Loaded s(b, f, std::move(m));
      ASSERT_TRUE(s.item) << s.error;
      PstClass& r = *s.reader;
      const AttachmentRecord& a = *s.item->pAttachments;
      ASSERT_TRUE(a.fDataInSubnode);
      if (c.lostBlock) {
        const std::optional<BlockDescriptor> root = r.FindBlock(a.bidData);
        ASSERT_TRUE(root && (root->bid & 2));
        UINT64 size = 0;
        MallocBytes tree(r.ReadPlainBlock(root->ib, root->cb, root->bid, false, 0, &size));
        const size_t width = f == Format::Ansi ? 4 : 8;
        ASSERT_TRUE(tree && size >= 8 + 2 * width);
        UINT64 second = 0;
        for (size_t i = width; i-- > 0;) second = (second << 8) | tree.get()[8 + width + i];
        PstClassInternals::Index(r).erase(BlockKey(second));
      }
      r.SetCollectState({nullptr, 0, 5});
      UINT64 firstPiece = 0, pieces = 0, size = 0;
      auto chunk = [&](const BYTE*, UINT64 n) {
        if (++pieces == 1) {
          firstPiece = n;
          return true;
        }
        switch (c.chunk) {
          case Chunk::kRefusesSecond: return false;
          case Chunk::kFileErrorOnSecond: throw CFileException("the disk is full", 28);
          case Chunk::kOwnFaultOnSecond: throw OwnFault();
          default: return true;
        }
      };
      int result = -2;
      if (c.chunk == Chunk::kFileErrorOnSecond)
        EXPECT_THROW(r.StreamAttachmentData(&a, chunk, &size), CFileException);
      else if (c.chunk == Chunk::kOwnFaultOnSecond)
        EXPECT_THROW(r.StreamAttachmentData(&a, chunk, &size), OwnFault);
      else
        result = r.StreamAttachmentData(&a, chunk, &size);
      EXPECT_EQ(result, c.result);
      EXPECT_GT(pieces, c.lostBlock ? 0u : 1u);
      if (c.result == 1) {
        EXPECT_EQ(size, data.size());
      } else if (!c.lostBlock) {
        EXPECT_EQ(size, firstPiece) << "the bytes taken before the failure";
      } else {
        EXPECT_LT(size, data.size());
      }
      EXPECT_EQ(r.CollectState().depth, 5);
      r.SetCollectState({});
    }
  }
}

// A block of the data tree missing from the index: the attachment is saved as far as it
// arrived and the save says it is incomplete (no path), while the picture, which a
// partial image would only spoil, is left out.
TEST(AttachmentSaving, DataTreeWithALostBlock) {
  const std::string picture = Pattern(20000, 3);
  PstBuilder b(OptionsFor(Format::Unicode));
  Message m = Contact(b);
  m.attachments.push_back(FileAttachment("ContactPicture.jpg", picture));
  Loaded s(b, Format::Unicode, std::move(m));
  ASSERT_TRUE(s.item) << s.error;
  PstClass& r = *s.reader;
  ItemRecord* item = s.item.get();
  ASSERT_TRUE(item->pAttachments && item->pAttachments->fDataInSubnode);
  const BlockDescriptor* rootBlock = r.LookupBlock(item->pAttachments->bidData);
  ASSERT_TRUE(rootBlock && (rootBlock->bid & 2));
  const BlockDescriptor root = *rootBlock;
  UINT64 size = 0;
  BYTE* tree = r.ReadPlainBlock(root.ib, root.cb, root.bid, false, 0, &size);
  ASSERT_TRUE(tree && size >= 24);
  ASSERT_EQ(tree[0], 1);  // XBLOCK
  UINT64 second = 0;
  for (int i = 7; i >= 0; --i) second = (second << 8) | tree[16 + i];
  std::free(tree);
  PstClassInternals::Index(r).erase(BlockKey(second));

  wtest::TempDir out;
  const std::string saved = r.SaveAttachment(item, CString(out / "p.jpg"), 1, 0).ToUtf8();
  EXPECT_EQ(saved, "");
  EXPECT_TRUE(r.AttachmentIncomplete());
  // The bytes before the lost block are no attachment: no file of it stays, under its
  // name or a temporary one.
  EXPECT_EQ(writertest::Listing(out.path()), std::set<std::string>());

  r.SaveContactAsVcf(item, CString(out / "p.vcf"));
  const std::vector<std::string> card = wtest::Lines(wtest::ReadFile(out / "p.vcf"));
  EXPECT_EQ(wtest::CountPrefix(card, "PHOTO"), 0u);
  EXPECT_EQ(wtest::Count(card, "N:Hopper;Grace;;;"), 1u);
  EXPECT_EQ(card.back(), "END:VCARD");
}
