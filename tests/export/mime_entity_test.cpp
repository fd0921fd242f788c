// Header fields, parameters, boundaries, the Date field and the stored layout of bodies
// and multipart messages.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <random>
#include <string>
#include <vector>

#include "export/mime/mime_body.h"
#include "export/mime/mime_code.h"
#include "mime_parse.h"
#include "tests/support/time_zone.h"

namespace {

std::string Stored(const CMimeBody& body) {
  const int64_t length = body.GetLength();
  std::string out(static_cast<size_t>(length), '\0');
  const int64_t n = body.Store(&out[0], static_cast<uint64_t>(length));
  EXPECT_GE(n, 0);
  EXPECT_LE(n, length) << "the length is below what is stored";
  out.resize(n > 0 ? static_cast<size_t>(n) : 0);
  return out;
}

unsigned FixedSeed(const void*) { return 12345; }

}  // namespace

TEST(MimeField, Parameters) {
  struct Case {
    const char* what;
    const char* value;
    const char* expect;
  } cases[] = {
      {"plain value is quoted", "x", "text/plain; name=\"x\""},
      {"already quoted stays", "\"x\"", "text/plain; name=\"x\""},
      {"single quote becomes two", "\"", "text/plain; name=\"\""},
      {"null is empty", nullptr, "text/plain; name=\"\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CMimeField f;
    f.SetName("Content-Type");
    f.SetValue("text/plain");
    f.SetParameter("name", c.value);
    EXPECT_EQ(f.Value(), c.expect);
  }
  CMimeField f;
  f.SetValue("multipart/mixed; Boundary=\"old\"; x=1");
  f.SetParameter("boundary", "new");
  EXPECT_EQ(f.Value(), "multipart/mixed; Boundary=\"new\"; x=1");
  std::string v;
  EXPECT_TRUE(f.GetParameter("x", v));
  EXPECT_EQ(v, "1");
  EXPECT_FALSE(f.GetParameter("absent", v));
  EXPECT_EQ(v, "");
  // A parameter whose name only starts like the wanted one is another parameter.
  f.SetValue("a/b; namex=1; name=\"y\"");
  EXPECT_TRUE(f.GetParameter("name", v));
  EXPECT_EQ(v, "y");
  std::string main;
  f.SetValue("text/html  ; charset=x");
  f.GetMainValue(main);
  EXPECT_EQ(main, "text/html");
}

TEST(MimeHeader, FieldsKeepOrderAndOneFieldPerName) {
  CMimeHeader h;
  h.SetFieldValue("CC", "a");
  h.SetFieldValue("Subject", "s");
  h.SetFieldValue("cc", "b");
  ASSERT_EQ(h.Fields().size(), 2u);
  EXPECT_EQ(h.Fields().front().GetName(), "cc");
  EXPECT_EQ(std::string(h.GetFieldValue("CC")), "b");
  CMimeHeader empty;
  std::string out(2, '\0');
  EXPECT_EQ(empty.GetLength(), 2);
  EXPECT_EQ(empty.Store(&out[0], 2), 2);
  EXPECT_EQ(out, "\r\n");
  // A field that does not fit stores nothing.
  std::string small(5, '\0');
  EXPECT_EQ(h.Store(&small[0], 5), 0);
}

TEST(MimeHeader, NameGivesTheContentType) {
  struct Case {
    const char* name;
    const char* type;
  } cases[] = {
      {"report.PDF", "application/pdf; name=\"report.PDF\""},
      {"photo.jpg", "image/jpeg; name=\"photo.jpg\""},
      {"C.DOC", "application/msword; name=\"C.DOC\""},
      {"notes.txt", "application/octet-stream; name=\"notes.txt\""},
      {"README", "application/octet-stream; name=\"README\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CMimeHeader h;
    h.SetName(c.name);
    EXPECT_EQ(std::string(h.GetContentType()), c.type);
  }
  CMimeHeader h;
  h.SetContentType("text/plain");
  h.SetName("a.pdf");
  EXPECT_EQ(std::string(h.GetContentType()), "text/plain; name=\"a.pdf\"");
}

TEST(MimeHeader, GeneratedBoundariesCountOneToNine) {
  g_nPartBoundarySeq = 0;
  for (int i = 1; i <= 10; ++i) {
    SCOPED_TRACE(i);
    CMimeHeader h;
    h.SetContentType("multipart/mixed");
    h.SetBoundary();
    const std::string b = h.GetBoundary();
    char seq[8];
    std::snprintf(seq, sizeof seq, "%03d", i == 10 ? 1 : i);
    EXPECT_EQ(b.substr(0, 18), "__=_Part_Boundary_");
    EXPECT_EQ(b.substr(18, 3), seq);
    EXPECT_EQ(b.size(), 18u + 3 + 1 + 6 + 1 + 6);
    EXPECT_EQ(std::string(h.GetContentType()), "multipart/mixed; boundary=\"" + b + "\"");
  }
  // A fixed seed gives the same boundary every time.
  mime::SetBoundarySeedSource(FixedSeed);
  std::string first;
  for (int i = 0; i < 2; ++i) {
    g_nPartBoundarySeq = 0;
    CMimeHeader h;
    h.SetBoundary();
    if (i == 0)
      first = h.GetBoundary();
    else
      EXPECT_EQ(h.GetBoundary(), first);
  }
  mime::SetBoundarySeedSource(nullptr);
  CMimeHeader text;
  text.SetContentType("text/plain");
  text.SetBoundary("b");
  EXPECT_EQ(std::string(text.GetContentType()), "multipart/mixed; boundary=\"b\"");
}

TEST(MimeHeader, DateCarriesTheLocalOffset) {
  struct Case {
    const char* tz;
    int64_t seconds;
    const char* expect;
  } cases[] = {
      {"CET-1CEST,M3.5.0,M10.5.0/3", 1709644029, "Tue, 5 Mar 2024 14:07:09 +0100"},
      {"CET-1CEST,M3.5.0,M10.5.0/3", 1719828000, "Mon, 1 Jul 2024 12:00:00 +0200"},
      {"CET-1", 1704065400, "Mon, 1 Jan 2024 00:30:00 +0100"},
      {"XXX1", 1704069000, "Sun, 31 Dec 2023 23:30:00 -0100"},
      {"IST-5:30", 1623724200, "Tue, 15 Jun 2021 08:00:00 +0530"},
      {"NST3:30", 1610710200, "Fri, 15 Jan 2021 08:00:00 -0330"},
      {"UTC0", -154900494, "Wed, 3 Feb 1965 04:05:06 +0000"},
      {"UTC0", 4105310706, "Wed, 3 Feb 2100 04:05:06 +0000"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.tz) + " " + c.expect);
    wtest::ScopedTimeZone zone(c.tz);
    CMimeHeader h;
    h.SetDate(c.seconds);
    const char* v = h.GetFieldValue("Date");
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(std::string(v), c.expect);
  }
}

// An instant keeps its own offset, also in the hour a zone repeats: the two instants that
// read 02:30 in Berlin on 27 October 2024 are told apart.
TEST(MimeHeader, DateOfAnInstantCarriesItsOwnOffset) {
  wtest::ScopedTimeZone zone("Europe/Berlin");
  const struct {
    int64_t seconds;
    const char* expect;
  } cases[] = {
      {1729989000, "Sun, 27 Oct 2024 02:30:00 +0200"},  // 00:30 UTC
      {1729992600, "Sun, 27 Oct 2024 02:30:00 +0100"},  // 01:30 UTC
      {1719835200, "Mon, 1 Jul 2024 14:00:00 +0200"},
      {-86400, "Wed, 31 Dec 1969 01:00:00 +0100"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expect);
    CMimeHeader h;
    h.SetDate(c.seconds);
    ASSERT_NE(h.GetFieldValue("Date"), nullptr);
    EXPECT_EQ(std::string(h.GetFieldValue("Date")), c.expect);
  }
}

// The Date text against the C library's own breakdown and offset, printed the usual way,
// for instants from the earliest a message can carry (1601) to the latest (year 30827), in
// zones east and west, on the half and three quarters of an hour, with summer time.
TEST(MimeHeader, DateMatchesThePrintedLocalBreakdown) {
  static const char* const kWeekdays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                        "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  constexpr int64_t kEarliest = -11644473600;  // 1601-01-01 00:00 UTC
  constexpr int64_t kLatest = 910692730085;    // 30828-09-14 02:48:05 UTC
  std::mt19937_64 rng(7);
  for (const char* tz : {"UTC0", "CET-1CEST,M3.5.0,M10.5.0/3", "HST10", "NST3:30NDT,M3.2.0,M11.1.0",
                         "CHAST-12:45CHADT,M9.5.0/2:45,M4.1.0/3:45", "LINT-14"}) {
    wtest::ScopedTimeZone zone(tz);
    std::vector<int64_t> instants = {kEarliest, kLatest, 0, -1, 86399, 253402300799, 253402300800};
    for (int k = 0; k < 200; ++k)
      instants.push_back(kEarliest + static_cast<int64_t>(rng() % static_cast<uint64_t>(kLatest - kEarliest)));
    for (const int64_t seconds : instants) {
      SCOPED_TRACE(std::string(tz) + " " + std::to_string(seconds));
      const time_t t = static_cast<time_t>(seconds);
      struct tm local {};
      ASSERT_NE(localtime_r(&t, &local), nullptr);
      const long offset = local.tm_gmtoff / 60;
      const long absolute = offset < 0 ? -offset : offset;
      char expect[96];
      std::snprintf(expect, sizeof expect, "%s, %d %s %d %02d:%02d:%02d %c%02ld%02ld", kWeekdays[local.tm_wday],
                    local.tm_mday, kMonths[local.tm_mon], local.tm_year + 1900, local.tm_hour, local.tm_min,
                    local.tm_sec, offset < 0 ? '-' : '+', absolute / 60, absolute % 60);
      CMimeHeader h;
      h.SetDate(seconds);
      ASSERT_NE(h.GetFieldValue("Date"), nullptr);
      EXPECT_EQ(std::string(h.GetFieldValue("Date")), expect);
    }
  }
}

TEST(MimeBody, AttachDataLimitAndName) {
  struct Case {
    uint64_t size;
    bool copied;
  } cases[] = {{0, false}, {1, true}, {kMimeMaxAttachSize - 1, true}, {kMimeMaxAttachSize, false}};
  std::vector<char> data(static_cast<size_t>(kMimeMaxAttachSize), 'd');
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size);
    CMimeBody b;
    EXPECT_TRUE(b.AttachData("C:\\dir\\file.pdf", data.data(), c.size));
    EXPECT_EQ(b.GetContentLength(), c.copied ? c.size : 0);
    EXPECT_EQ(std::string(b.GetContentType()), "application/pdf; name=\"file.pdf\"");
  }
  CMimeBody b;
  b.AttachData("plain", nullptr, 5);
  EXPECT_EQ(b.GetContentLength(), 0u);
  EXPECT_EQ(std::string(b.GetContentType()), "application/octet-stream; name=\"plain\"");
  CMimeBody t;
  EXPECT_EQ(t.SetText("abc\0def", 0), 3);
  EXPECT_EQ(std::string(t.GetContent()), "abc");
}

TEST(MimeBody, StoredLayout) {
  CMimeMessage m;
  m.SetFrom("a@x.test");
  m.SetContentType("multipart/mixed");
  m.SetBoundary("B");
  CMimeBody* p1 = m.CreatePart();
  p1->SetContentType("text/plain");
  p1->SetText("hello");
  CMimeBody* p2 = m.CreatePart();
  p2->SetTransferEncoding("base64");
  p2->AttachData("x.bin", "abc", 3);
  m.CreatePart();  // an empty part: no field, no content
  EXPECT_EQ(Stored(m),
            "From: a@x.test\r\n"
            "Content-Type: multipart/mixed; boundary=\"B\"\r\n"
            "\r\n"
            "--B\r\n"
            "Content-Type: text/plain\r\n"
            "\r\n"
            "hello\r\n"
            "--B\r\n"
            "Content-Transfer-Encoding: base64\r\n"
            "Content-Type: application/octet-stream; name=\"x.bin\"\r\n"
            "\r\n"
            "YWJj\r\n"
            "\r\n"
            "--B\r\n"
            "\r\n"
            "\r\n"
            "--B--\r\n");
  CMimeBody single;
  single.SetContentType("text/plain");
  single.SetText("x");
  EXPECT_EQ(Stored(single), "Content-Type: text/plain\r\n\r\nx");
  CMimeBody noBoundary;
  noBoundary.CreatePart();
  std::string buf(64, '\0');
  EXPECT_EQ(noBoundary.Store(&buf[0], buf.size()), -1);
}

// Text given already in its transfer encoding is stored as it is, not encoded again; text
// given plain afterwards is encoded once more.
TEST(MimeBody, EncodedTextIsStoredAsItIs) {
  CMimeBody part;
  part.SetTransferEncoding("quoted-printable");
  part.SetEncodedText("caf=C3=A9 =3D", 13);
  EXPECT_TRUE(part.ContentEncoded());
  EXPECT_EQ(Stored(part), "Content-Transfer-Encoding: quoted-printable\r\n\r\ncaf=C3=A9 =3D");
  part.SetText("a=b");
  EXPECT_FALSE(part.ContentEncoded());
  EXPECT_EQ(Stored(part), "Content-Transfer-Encoding: quoted-printable\r\n\r\na=3Db");
}

TEST(MimeBody, LengthCoversNestedTreesOfEveryEncoding) {
  CMimeMessage m;
  m.SetContentType("multipart/mixed");
  m.SetBoundary();
  std::string bytes;
  for (int c = 0; c < 256; ++c) bytes += static_cast<char>(c);
  for (const char* cte : {"base64", "quoted-printable", "7bit", "8bit", ""}) {
    CMimeBody* p = m.CreatePart();
    if (*cte) p->SetTransferEncoding(cte);
    p->SetText((bytes + bytes + std::string(500, ' ') + "\r\n.\r\n").c_str(), 1019);
    CMimeBody* inner = p->CreatePart();
    p->SetBoundary();
    inner->SetText("inner");
  }
  std::vector<std::string> problems;
  mimeparse::Entity e;
  mimeparse::Parse(Stored(m), &e, &problems);
  EXPECT_TRUE(problems.empty()) << problems.front();
  EXPECT_EQ(e.parts.size(), 5u);
}

TEST(MimeBody, LoadReadsBackWhatStoreWrote) {
  CMimeMessage m;
  m.SetSubject("round trip");
  m.SetContentType("multipart/mixed");
  m.SetBoundary("XYZ");
  CMimeBody* text = m.CreatePart();
  text->SetContentType("text/plain");
  text->SetTransferEncoding("quoted-printable");
  text->SetText("caf\xE9 = ok");
  CMimeBody* bin = m.CreatePart();
  bin->SetTransferEncoding("base64");
  bin->AttachData("b.bin", "\x00\x01\x02\xFF", 4);
  const std::string wire = Stored(m);
  CMimeMessage back;
  EXPECT_EQ(back.Load(wire.data(), wire.size()), static_cast<int64_t>(wire.size()));
  EXPECT_EQ(std::string(back.GetFieldValue("Subject")), "round trip");
  ASSERT_EQ(back.Parts().size(), 2u);
  EXPECT_EQ(std::string(back.Parts().front()->GetContent()), "caf\xE9 = ok");
  const CMimeBody* b = back.Parts().back();
  EXPECT_EQ(std::string(b->GetContent(), b->GetContentLength()), std::string("\x00\x01\x02\xFF", 4));
}
