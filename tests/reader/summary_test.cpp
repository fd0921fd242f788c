// Item summaries: from heap images (both readers), from builder files through the node
// list (one block and several), and from a heap at a raw offset (Deep mode).
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>

#include "probe/probe_common.h"
#include "probe/probe_tree.h"
#include "reader/heap_image.h"
#include "built_store.h"
#include "support/pst_builder.h"
#include "reader/pst_class.h"

namespace {

using heapimg::Bytes;

// One property for PcHeap, with its id, its type and either heap bytes or an inline value. Which
// of the two is used depends only on the type, through IsInline.
struct Value {
  uint16_t id;
  uint16_t type;
  Bytes bytes;  // a heap allocation, unless inline
  // Used only for the types IsInline accepts. PcHeap writes it straight into the entry, and the
  // entry's bytes are then ignored.
  uint32_t inline_ = 0;
};

// Appends each UTF-16 code unit in the order Append16 writes it. No terminator is added, so the
// heap allocation's length is the string's length.
Bytes Wide(const std::u16string& s) {
  Bytes b;
  for (char16_t c : s) heapimg::Append16(b, c);
  return b;
}
// Copies the characters byte for byte, without a terminating zero.
Bytes Narrow(const std::string& s) { return Bytes(s.begin(), s.end()); }
// Writes the 64-bit time as its low 32 bits followed by its high 32 bits.
Bytes Time(uint64_t ft) {
  Bytes b;
  heapimg::Append32(b, static_cast<uint32_t>(ft));
  heapimg::Append32(b, static_cast<uint32_t>(ft >> 32));
  return b;
}
// Only these three types take their value from inline_; every other type is stored as a heap
// allocation.
bool IsInline(uint16_t t) { return t == 0x0003 || t == 0x000B || t == 0x0002; }

// Entries keep the order of the values given, and repeated ids are not merged.
// SenderAndSubjectForms relies on this to put two addresses with the same id into one context.
Bytes PcHeap(const std::vector<Value>& values) {
  heapimg::Heap heap;
  std::vector<heapimg::PcEntry> entries;
  for (const Value& v : values) entries.push_back({v.id, v.type, IsInline(v.type) ? v.inline_ : heap.Add(v.bytes)});
  return heapimg::PropertyContext(entries, heap).Build();
}

// 2021-02-04 12:00:12 UTC
constexpr uint64_t kFileTime = 132569136120000000ULL;

// Calls ReadItemSummary on the whole image, then copies its eight string fields into a fresh
// ItemSummary. Every other field keeps its default. If the reader returns null, the EXPECT fails
// and an empty summary comes back, so the caller's string checks still run.
ItemSummary Summarise(PstClass& r, Bytes heap) {
  ItemSummary* s = r.ReadItemSummary(r.NamedProps(), heap.data(), static_cast<WORD>(heap.size()), nullptr);
  EXPECT_NE(s, nullptr);
  ItemSummary copy;
  if (s) {
    copy.m_strDisplayTo = s->m_strDisplayTo;
    copy.m_strSender = s->m_strSender;
    copy.m_strSubject = s->m_strSubject;
    copy.m_strMessageClass = s->m_strMessageClass;
    copy.m_strImportance = s->m_strImportance;
    copy.m_strDeliveryTime = s->m_strDeliveryTime;
    copy.m_strSubmitTime = s->m_strSubmitTime;
    copy.m_strFlags = s->m_strFlags;
  }
  return copy;
}

// Sets TZ to UTC for each test so the expected time texts do not depend on the host. TearDown puts
// back the earlier value, or removes TZ if it was unset. Calling tzset after each change makes the
// C library take it up.
class SummaryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* tz = getenv("TZ");
    m_tz = tz ? tz : "";
    // Tells an unset TZ apart from one set to an empty string, since m_tz is empty in both cases.
    m_hadTz = tz != nullptr;
    setenv("TZ", "UTC", 1);
    tzset();
  }
  void TearDown() override {
    if (m_hadTz)
      setenv("TZ", m_tz.c_str(), 1);
    else
      unsetenv("TZ");
    tzset();
  }
  std::string m_tz;
  bool m_hadTz = false;
};

}  // namespace

TEST_F(SummaryTest, FieldsFromAPropertyContextInBothReaders) {
  for (bool unicode : {true, false}) {
    SCOPED_TRACE(unicode ? "unicode" : "ansi");
    // MakePstReader gets true on the ANSI pass, so one test covers both string types, 0x001E and
    // 0x001F.
    std::unique_ptr<PstClass> r = MakePstReader(!unicode);
    const uint16_t str = unicode ? 0x001F : 0x001E;
    auto text = [&](const std::string& s) { return unicode ? Wide(std::u16string(s.begin(), s.end())) : Narrow(s); };
    // The subject starts with two units of value 1 and 4. The reader must strip them to give "RE:
    // Hello".
    Bytes subject = unicode ? Wide(u"\x0001\x0004RE: Hello") : Bytes{1, 4, 'R', 'E', ':', ' ', 'H', 'e', 'l', 'l', 'o'};
    // Importance 2 is expected as "High". Flags 0x11 set the first and fifth words of the list
    // checked in ImportanceAndFlagWords, giving "Read,Attachment". There is no 0x0039 entry, so
    // the submit time comes back empty.
    ItemSummary s = Summarise(*r, PcHeap({{0x0017, 0x0003, {}, 2},
                                          {0x001A, str, text("IPM.Note")},
                                          {0x0037, str, subject},
                                          {0x0042, str, text("Ann Smith")},
                                          {0x0C1F, str, text("ann@example.com")},
                                          {0x0E04, str, text("Bob")},
                                          {0x0E06, 0x0040, Time(kFileTime)},
                                          {0x0E07, 0x0003, {}, 0x0011}}));
    EXPECT_EQ(s.m_strSubject, CString("RE: Hello"));
    EXPECT_EQ(s.m_strSender, CString("Ann Smith <ann@example.com>"));
    EXPECT_EQ(s.m_strDisplayTo, CString("Bob"));
    EXPECT_EQ(s.m_strMessageClass, CString("IPM.Note"));
    EXPECT_EQ(s.m_strImportance, CString("High"));
    EXPECT_EQ(s.m_strDeliveryTime, CString("2021-02-04 T 12:00:12"));
    EXPECT_EQ(s.m_strSubmitTime, CString(""));
    EXPECT_EQ(s.m_strFlags, CString("Read,Attachment"));
  }
}

TEST_F(SummaryTest, SenderAndSubjectForms) {
  PstClass r;
  const struct {
    const char* name;
    std::vector<Value> values;
    const char16_t* sender;
    const char16_t* subject;
  } cases[] = {
      {"name alone", {{0x0042, 0x001F, Wide(u"Ann")}}, u"Ann", u""},
      {"address alone", {{0x0C1F, 0x001F, Wide(u"a@b")}}, u" <a@b>", u""},
      {"address beginning with a dot", {{0x0042, 0x001F, Wide(u"Ann")}, {0x0C1F, 0x001F, Wide(u".x")}}, u"Ann", u""},
      {"a second address in place of the first",
       {{0x0C1F, 0x001F, Wide(u"a@b")}, {0x0C1F, 0x001F, Wide(u"long.address@example.com")}},
       u" <long.address@example.com>",
       u""},
      {"an address beginning with a dot after one keeps the first",
       {{0x0C1F, 0x001F, Wide(u"a@b")}, {0x0C1F, 0x001F, Wide(u".x")}},
       u" <a@b>",
       u""},
      {"sender's own name when the message has no sent-as name",
       {{0x0C1A, 0x001F, Wide(u"Constantine")}, {0x0C1F, 0x001F, Wide(u"c@d")}},
       u"Constantine <c@d>",
       u""},
      {"the sent-as name before the sender's own",
       {{0x0042, 0x001F, Wide(u"Boss")}, {0x0C1A, 0x001F, Wide(u"Assistant")}},
       u"Boss",
       u""},
      {"a first letter with a low byte of 1 is no marker", {{0x0037, 0x001F, Wide(u"\u0101bc")}}, u"", u"\u0101bc"},
      {"Japanese subject", {{0x0037, 0x001F, Wide(u"\u30c6\u30b9\u30c8")}}, u"", u"\u30c6\u30b9\u30c8"},
  };
  // Each case is an independent heap read by the same reader. It checks only the sender and
  // subject texts.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ItemSummary s = Summarise(r, PcHeap(c.values));
    EXPECT_EQ(s.m_strSender, CString(c.sender));
    EXPECT_EQ(s.m_strSubject, CString(c.subject));
  }
}

TEST_F(SummaryTest, ImportanceAndFlagWords) {
  PstClass r;
  const struct {
    uint32_t importance, flags;
    const char* importanceText;
    const char* flagsText;
  } cases[] = {
      {0, 0, "LOW", ""},
      {1, 0x3FF, "Normal", "Read,Unmodified,Submit,unsent,Attachment,From Me,Associated,Resend,NR Pending,NRN pending"},
      {3, 0x400, "", ""},
  };
  // 0x3FF sets the ten low bits, and their words come out in bit order. 0x400 lies beyond them and
  // adds nothing. An importance of 3 gives an empty text.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.importance);
    ItemSummary s = Summarise(r, PcHeap({{0x0017, 0x0003, {}, c.importance}, {0x0E07, 0x0003, {}, c.flags}}));
    EXPECT_EQ(s.m_strImportance, CString(c.importanceText));
    EXPECT_EQ(s.m_strFlags, CString(c.flagsText));
  }
}

TEST_F(SummaryTest, TableContextRowsAndDamagedHeaps) {
  PstClass r;
  {
    SCOPED_TRACE("a table context: a time cell of 8 bytes and a subject by HID");
    heapimg::Heap heap;
    uint32_t hidSubject = heap.Add(Wide(u"Row subject"));
    Bytes row;
    // The row holds the subject's HID at offset 0 and the 8-byte time cell at offset 4, matching
    // the column offsets passed to TableContext.
    heapimg::Put32(row, 0, hidSubject);
    Bytes t = Time(kFileTime);
    row.insert(row.end(), t.begin(), t.end());
    Bytes img = heapimg::TableContext({{0x0037, 0x001F, 0, 4}, {0x0E06, 0x0040, 4, 8}}, 16, {row}, 4, heap).Build();
    ItemSummary s = Summarise(r, img);
    EXPECT_EQ(s.m_strSubject, CString("Row subject"));
    EXPECT_EQ(s.m_strDeliveryTime, CString("2021-02-04 T 12:00:12"));
  }
  {
    SCOPED_TRACE("every truncation of a heap stays inside it");
    Bytes img = PcHeap({{0x0037, 0x001F, Wide(u"Hello")}, {0x0E06, 0x0040, Time(kFileTime)}});
    // Each prefix length from 0 up to one short of the full image is copied into an allocation of
    // exactly that size. One byte is allocated for length 0. This way, any read past the cut
    // leaves the allocation. A non-null summary is expected every time.
    for (size_t n = 0; n < img.size(); ++n) {
      BYTE* cut = static_cast<BYTE*>(std::malloc(n ? n : 1));
      std::memcpy(cut, img.data(), n);
      EXPECT_NE(r.ReadItemSummary(r.NamedProps(), cut, static_cast<WORD>(n), nullptr), nullptr);
      std::free(cut);
    }
  }
  {
    // The texts are written digit by digit; years of other widths go through the format.
    constexpr uint64_t kTicksPerSecond = 10000000ULL, kUnixEpoch = 11644473600ULL;
    const struct {
      uint64_t fileTime;
      const char* text;
    } dates[] = {
        {(kUnixEpoch - 8520336000ULL) * kTicksPerSecond + 1, "1700-01-01 T 00:00:00"},
        {kFileTime, "2021-02-04 T 12:00:12"},
        {(kUnixEpoch + 946684799ULL) * kTicksPerSecond, "1999-12-31 T 23:59:59"},
        {(kUnixEpoch + 253402300799ULL) * kTicksPerSecond, "9999-12-31 T 23:59:59"},
        {(kUnixEpoch + 253402300800ULL) * kTicksPerSecond, "10000-01-01 T 00:00:00"},
    };
    for (const auto& d : dates) {
      SCOPED_TRACE(d.text);
      ItemSummary s = Summarise(r, PcHeap({{0x0E06, 0x0040, Time(d.fileTime)}, {0x0039, 0x0040, Time(d.fileTime)}}));
      EXPECT_EQ(s.m_strDeliveryTime.ToUtf8(), d.text);
      EXPECT_EQ(s.m_strSubmitTime.ToUtf8(), d.text);
    }
  }
  {
    SCOPED_TRACE("a date that cannot be converted");
    // The largest positive 64-bit time cannot be turned into a date, so the fixed text "Invalid
    // DateTime" is expected.
    ItemSummary s = Summarise(r, PcHeap({{0x0E06, 0x0040, Bytes{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F}}}));
    EXPECT_EQ(s.m_strDeliveryTime, CString("Invalid DateTime"));
  }
}

namespace {

using namespace pstbuild;

}  // namespace

TEST_F(SummaryTest, MessagesOfABuiltStoreInEveryFormat) {
  for (Format f : {Format::Ansi, Format::Unicode, Format::Unicode4K}) {
    SCOPED_TRACE(FormatName(f));
    PstBuilder b(OptionsFor(f));
    Folder inbox;
    inbox.name = "Inbox";
    Message plain;
    plain.props = {PropString(0x001A, "IPM.Note"), PropString(0x0037, "Plain"), PropString(0x0042, "Ann")};
    Message attached = plain;
    attached.props[1] = PropString(0x0037, "With attachment");
    attached.props.push_back(PropTime(0x0E06, kFileTime));
    Attachment a;
    a.props = {PropInt32(0x3705, 1), PropString(0x3707, "a.txt"), PropBinary(0x3701, {1, 2, 3})};
    attached.attachments.push_back(a);
    // A property context too large for one block: the subject lands in a later block.
    Message big;
    // Six 3000-byte binaries make the property context bigger than one block, so the class and
    // subject are stored after them in a later block.
    for (int i = 0; i < 6; ++i) big.props.push_back(PropBinary(static_cast<uint16_t>(0x6700 + i), Bytes(3000, 1)));
    big.props.push_back(PropString(0x001A, "IPM.Note"));
    big.props.push_back(PropString(0x0037, "Spread over blocks"));
    inbox.messages = {plain, attached, big};
    b.Root().subfolders.push_back(inbox);
    BuiltStore s(b, f);
    ASSERT_TRUE(s.reader) << s.error;
    PstClass& r = *s.reader;
    const auto& msgs = b.Root().subfolders[0].messages;

    ItemSummary* sum = r.GetItemSummary(msgs[0].nid);
    EXPECT_EQ(sum->m_strSubject, CString("Plain"));
    EXPECT_EQ(sum->m_strSender, CString("Ann"));
    EXPECT_EQ(sum->m_bHasAttachments, 0);
    // A message with no delivery time is expected to show "N/A" rather than an empty text.
    EXPECT_EQ(sum->m_strDeliveryTime, CString("N/A"));

    sum = r.GetItemSummary(msgs[1].nid);
    EXPECT_EQ(sum->m_strSubject, CString("With attachment"));
    EXPECT_EQ(sum->m_bHasAttachments, 1);
    EXPECT_EQ(sum->m_strDeliveryTime, CString("2021-02-04 T 12:00:12"));

    // Read the same way in ANSI files.
    sum = r.GetItemSummary(msgs[2].nid);
    EXPECT_EQ(sum->m_strSubject, CString("Spread over blocks"));
    EXPECT_EQ(sum->m_strMessageClass, CString("IPM.Note"));

    // A folder NID: the fallback texts, the other fields as the last call left them.
    r.GetItemSummary(msgs[1].nid);
    sum = r.GetItemSummary(b.Root().subfolders[0].nid);
    EXPECT_EQ(sum->m_strDisplayTo, CString("Unknown"));
    EXPECT_EQ(sum->m_strSubject, CString("unknown"));
    EXPECT_EQ(sum->m_strMessageClass, CString("unknown"));
    EXPECT_EQ(sum->m_bHasAttachments, 1);
    EXPECT_EQ(sum->m_strDeliveryTime, CString("2021-02-04 T 12:00:12"));
  }
}

TEST_F(SummaryTest, DeepHitReadAtItsRawOffset) {
  Bytes heap = PcHeap({{0x001A, 0x001F, Wide(u"IPM.Note")}, {0x0037, 0x001F, Wide(u"Found by the scan")}});
  char path[] = "/tmp/deep-hit-XXXXXX";
  // mkstemp creates a unique file. Its descriptor is closed because the ofstream reopens the file
  // by path.
  int fd = mkstemp(path);
  close(fd);
  {
    std::ofstream out(path, std::ios::binary);
    // 1000 zero bytes come before the heap, so the heap starts at the raw offset that
    // GetDeepItemSummary is given.
    out << std::string(1000, '\0');
    out.write(reinterpret_cast<const char*>(heap.data()), static_cast<std::streamsize>(heap.size()));
  }
  PstClass r;
  r.SetPstType(PST_TYPE_UNICODE);
  ASSERT_EQ(r.Open(CString(path)), 1);
  // Called after Open, with method 0, so the bytes written above are read as they stand.
  r.SetCryptMethod(0);
  ItemSummary* s = r.GetDeepItemSummary(1000, static_cast<DWORD>(heap.size()));
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->m_strSubject, CString("Found by the scan"));
  EXPECT_EQ(s->m_strDeliveryTime, CString("")) << "no N/A in Deep mode";
  EXPECT_EQ(s->m_bHasAttachments, 0);
  r.Close();
  unlink(path);
}
