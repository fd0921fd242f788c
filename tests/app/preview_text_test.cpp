// The page the preview makes of a MIME file, and the RTF reader of the rich-text view.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "app/controls/mht_page.h"
#include "export/message_writer.h"
#include "items/item_records.h"
#include "items/rtf_text.h"
#include "reader/built_store.h"
#include "support/mime_boundaries.h"
#include "support/pst_builder.h"

namespace {

bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// Builds a message whose HTML part sits inside a multipart/alternative nested in a multipart/mixed
// with a preamble. The page must use the HTML part, not the plain one, and decode
// quoted-printable: "=C3=A9" becomes two bytes, and the soft break "=\r\n" is removed, so
// "caf=C3=A9 =\r\nbar" reads "caf\xC3\xA9 bar".
TEST(PreviewPage, TakesTheHtmlPartAndPutsThePolicyFirst) {
  const std::string mime =
      "From: a@b\r\nContent-Type: multipart/mixed; boundary=\"outer\"\r\n\r\n"
      "preamble\r\n--outer\r\nContent-Type: multipart/alternative; boundary=inner\r\n\r\n"
      "--inner\r\nContent-Type: text/plain\r\n\r\nplain body\r\n"
      "--inner\r\nContent-Type: text/html; charset=\"utf-8\"\r\nContent-Transfer-Encoding: quoted-printable\r\n\r\n"
      "<html><head><title>t</title></head><body>caf=C3=A9 =\r\nbar</body></html>\r\n"
      "--inner--\r\n--outer--\r\n";
  const std::string page = BuildPreviewPage(mime);
  // An offset of 0 means the policy meta is the very first bytes of the page, ahead of the
  // message's own head and title.
  EXPECT_EQ(page.find("<meta http-equiv=\"Content-Security-Policy\""), 0u);
  EXPECT_TRUE(Contains(page, "default-src 'none'"));
  EXPECT_TRUE(Contains(page, "caf\xC3\xA9 bar"));
  EXPECT_FALSE(Contains(page, "plain body"));
}

// A file longer than the preview reads shows its start under a note that says the saved
// file holds the rest, never an empty page; a shorter one is shown whole without the note.
TEST(PreviewPage, LongFileShowsItsStartUnderANote) {
  const std::string head =
      "Content-Type: text/html; charset=\"utf-8\"\r\nContent-Transfer-Encoding: quoted-printable\r\n\r\n"
      "<html><body>\r\n<p>first line caf=C3=A9</p>\r\n";
  const std::string line = "<p>more of the message, more of the message, more of the message</p>\r\n";
  const std::string tail = "<p>last line</p></body></html>\r\n";
  // The first size stays short of the limit. The second is one MiB past kMaxPreviewBytes, so the
  // read must cut it and the tail line must not appear.
  for (const size_t bytes : {size_t{4096}, kMaxPreviewBytes + (size_t{1} << 20)}) {
    SCOPED_TRACE(bytes);
    std::string mime = head;
    while (mime.size() < bytes) mime += line;
    mime += tail;
    char path[] = "/tmp/preview-page-XXXXXX";
    const int fd = ::mkstemp(path);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, mime.data(), mime.size()), static_cast<ssize_t>(mime.size()));
    ::close(fd);
    std::string content;
    // Starts as true so the short case shows that ReadPreviewFile clears the flag itself rather
    // than leaving it as it was.
    bool cut = true;
    ASSERT_TRUE(ReadPreviewFile(CString(path), &content, &cut));
    ::unlink(path);
    const bool longer = mime.size() > kMaxPreviewBytes;
    EXPECT_EQ(cut, longer);
    // A cut read returns exactly kMaxPreviewBytes. Otherwise it returns every byte of the file.
    EXPECT_EQ(content.size(), longer ? kMaxPreviewBytes : mime.size());
    const std::string page = BuildPreviewPage(content, cut);
    EXPECT_EQ(page.find("<meta http-equiv=\"Content-Security-Policy\""), 0u);
    EXPECT_TRUE(Contains(page, "first line caf\xC3\xA9"));
    EXPECT_EQ(Contains(page, "last line"), !longer);
    EXPECT_EQ(Contains(page, kPreviewCutNote), longer);
    // Bounds how much building the page, with its policy and note, may add to at most the limit's
    // worth of content.
    EXPECT_LT(page.size(), 2 * kMaxPreviewBytes);
  }
  // A missing file must fail and reset both outputs, even though they start as true and "left
  // over".
  bool cut = true;
  std::string content = "left over";
  EXPECT_FALSE(ReadPreviewFile(CString("/nonexistent/preview.eml"), &content, &cut));
  EXPECT_FALSE(cut);
  EXPECT_TRUE(content.empty());
}

// The preview writes of a message only what its view reads: a message whose file is longer
// than that is written one byte past it, so that the view knows it cut and says so, and
// shows the same start as the whole file; one within it is written whole.
TEST(PreviewPage, OnlyWhatTheViewReadsIsWritten) {
  using namespace pstbuild;
  for (const size_t body : {size_t{1000}, kMaxPreviewBytes + (size_t{2} << 20)}) {
    SCOPED_TRACE(body);
    std::string text(body, 'x');
    // Puts a CRLF every 78 bytes, so the body is 76 x's per line. Positions 76-77 become "\r\n",
    // then 154-155, and so on.
    for (size_t i = 76; i < body; i += 78) text.replace(i, 2, "\r\n");
    // "first line" is exactly 10 bytes, so it overwrites the first ten x's without shifting the
    // line breaks.
    text.replace(0, 10, "first line");
    Message m;
    m.props = {PropString(0x001A, "IPM.Note"), PropString(0x0037, "long"), PropString(0x1000, text)};
    Folder inbox;
    inbox.name = "Inbox";
    inbox.messages.push_back(std::move(m));
    PstBuilder b(OptionsFor(Format::Unicode));
    b.Root().subfolders.push_back(std::move(inbox));
    BuiltStore store(b, Format::Unicode);
    ASSERT_TRUE(store.reader) << store.error;
    PstClass& r = *store.reader;
    const UINT64 nid = b.Root().subfolders[0].messages[0].nid;
    // The item is released through ItemDeleter, which holds the reader, so it must not outlive r.
    OwnedItem item(r.LoadItemWithEntryId(nid), ItemDeleter{&r});
    ASSERT_TRUE(item);
    char dir[] = "/tmp/preview-start-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string start = std::string(dir) + "/start.mht", whole = std::string(dir) + "/whole.eml";
    // Writes at most the preview limit of the message to start.mht. The whole message is saved to
    // whole.eml as well; both writers must return a non-empty result.
    ASSERT_FALSE(eml::WriteMessageStart(r, item.get(), CString(start), kMaxPreviewBytes).IsEmpty());
    ASSERT_FALSE(r.SaveMessageAsEml(item.get(), CString(whole), nid, 0, CString()).IsEmpty());
    std::string shown, all;
    bool cut = false, wholeCut = false;
    ASSERT_TRUE(ReadPreviewFile(CString(start), &shown, &cut));
    ASSERT_TRUE(ReadPreviewFile(CString(whole), &all, &wholeCut));
    struct stat st {};
    ASSERT_EQ(::stat(start.c_str(), &st), 0);
    const bool longer = body > kMaxPreviewBytes;
    EXPECT_EQ(cut, longer);
    // The whole file is read through the same limit, so all is also only its first
    // kMaxPreviewBytes when long. That is what makes it comparable with shown.
    EXPECT_EQ(wholeCut, longer);
    // The start file stops one byte past the limit when long. That extra byte is what lets
    // ReadPreviewFile report a cut.
    EXPECT_EQ(static_cast<size_t>(st.st_size), longer ? kMaxPreviewBytes + 1 : all.size());
    // Boundaries are made anew for each file: the rest is the same.
    EXPECT_TRUE(mimetest::Unbounded(shown) == mimetest::Unbounded(all));
    EXPECT_EQ(Contains(BuildPreviewPage(shown, cut), kPreviewCutNote), longer);
    EXPECT_TRUE(Contains(BuildPreviewPage(shown, cut), "first line"));
    // Removes the temporary directory together with both files written into it.
    std::system(("rm -rf '" + std::string(dir) + "'").c_str());
  }
}

// A page that opens with a doctype keeps it first: anything before it would put the page
// in quirks mode. The policy still comes before the message's own head.
TEST(PreviewPage, PolicyGoesAfterALeadingDoctype) {
  const std::string policy = "<meta http-equiv=\"Content-Security-Policy\"";
  // Each case pairs an HTML input with the exact prefix that must come before the policy meta.
  const struct {
    const char* html;
    const char* kept;  // what stays before the policy
  } kCases[] = {
      {"<!DOCTYPE html PUBLIC \"-//W3C//DTD XHTML 1.0 Transitional//EN\" "
       "\"http://www.w3.org/TR/xhtml1/DTD/xhtml1-transitional.dtd\">\n"
       "<html xmlns=\"http://www.w3.org/1999/xhtml\"><head><meta charset=\"iso-8859-1\"></head><body>x</body></html>",
       "<!DOCTYPE html PUBLIC \"-//W3C//DTD XHTML 1.0 Transitional//EN\" "
       "\"http://www.w3.org/TR/xhtml1/DTD/xhtml1-transitional.dtd\">"},
      {"<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n<!doctype html><html><body>x</body></html>",
       "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n<!doctype html>"},
      {"\xEF\xBB\xBF  <!-- saved by a mailer --><!DOCTYPE html><p>x</p>",
       "  <!-- saved by a mailer --><!DOCTYPE html>"},
      {"<p>no doctype</p>", ""},
      {"<!DOCTYPE html", ""},  // never closed: the policy goes first
      {"<!-- never closed <p>x</p>", ""},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.html);
    // For the third case the expected prefix lacks the three leading bytes. They are dropped,
    // while the spaces and comment before the doctype stay in place.
    const std::string page = SecureHtml(c.html);
    const std::string kept = c.kept;
    EXPECT_EQ(page.compare(0, kept.size(), kept), 0) << page;
    EXPECT_EQ(page.find(policy), kept.size()) << page;
    // The inserted utf-8 charset meta must come before the first "<p", or anywhere in the page if
    // there is none. This holds even when the message declares iso-8859-1 itself.
    EXPECT_LT(page.find("<meta charset=\"utf-8\">"),
              page.find("<p") == std::string::npos ? page.size() : page.find("<p"));
  }
}

TEST(PreviewPage, InlineImagesBecomeDataAddresses) {
  const std::string mime =
      "Content-Type: multipart/related; boundary=b\n\n"
      "--b\nContent-Type: text/html\n\n<img src=\"cid:img1\"><img src=\"cid:img10\"><img src=\"logo.png\">\n"
      "--b\nContent-Type: image/png\nContent-ID: <img1>\nContent-Transfer-Encoding: base64\n\nQUJD\n"
      "--b\nContent-Type: image/gif\nContent-ID: <img10>\nContent-Transfer-Encoding: base64\n\nWFla\n"
      "--b\nContent-Type: image/jpeg\nContent-Location: logo.png\nContent-Transfer-Encoding: base64\n\nREVG\n"
      "--b--\n";
  const std::string page = BuildPreviewPage(mime);
  EXPECT_TRUE(Contains(page, "src=\"data:image/png;base64,QUJD\""));
  // "cid:img1" is a prefix of "cid:img10", so each reference must be matched against the whole
  // Content-ID and not replaced at the first partial hit.
  EXPECT_TRUE(Contains(page, "src=\"data:image/gif;base64,WFla\"")) << "img10 is not eaten by img1";
  // A part with no Content-ID is found by its Content-Location, which matches a plain src such as
  // "logo.png".
  EXPECT_TRUE(Contains(page, "src=\"data:image/jpeg;base64,REVG\""));
  EXPECT_FALSE(Contains(page, "cid:"));
}

TEST(PreviewPage, ConvertsTheMessagesCharsetAndEscapesPlainText) {
  const struct {
    const char* name;
    std::string mime;
    std::string expected;
  } kCases[] = {
      {"windows-1252 html", "Content-Type: text/html; charset=windows-1252\r\n\r\n<b>\x80 5</b>",
       "<b>\xE2\x82\xAC 5</b>"},
      {"latin-1 base64",
       "Content-Type: text/html; charset=ISO-8859-1\r\nContent-Transfer-Encoding: base64\r\n\r\n6Q==", "\xC3\xA9"},
      {"plain only", "Content-Type: text/plain\r\n\r\n<script>x</script> & co",
       "&lt;script&gt;x&lt;/script&gt; &amp; co"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const std::string page = BuildPreviewPage(c.mime);
    EXPECT_TRUE(Contains(page, c.expected)) << page;
    EXPECT_EQ(page.find("<meta http-equiv=\"Content-Security-Policy\""), 0u);
  }
}

TEST(PreviewPage, SurvivesHostileStructure) {
  // Deep nesting and a boundary that never closes end without running away.
  std::string nested;
  // Builds 200 nested multipart headers, each opening a boundary that is never closed, around a
  // single HTML part.
  for (int i = 0; i < 200; ++i)
    nested +=
        "Content-Type: multipart/mixed; boundary=b" + std::to_string(i) + "\r\n\r\n--b" + std::to_string(i) + "\r\n";
  nested += "Content-Type: text/html\r\n\r\n<p>deep</p>";
  EXPECT_NO_THROW(BuildPreviewPage(nested));
  // A lone opened boundary with no parts still yields a page that starts with the policy meta.
  const std::string page = BuildPreviewPage("Content-Type: multipart/mixed; boundary=x\r\n\r\n--x\r\n");
  EXPECT_EQ(page.find("<meta"), 0u);
  EXPECT_NO_THROW(BuildPreviewPage(""));
}

TEST(RtfText, ReadsWhatAReaderSees) {
  const struct {
    const char* name;
    std::string rtf;
    std::u16string expected;
  } kCases[] = {
      {"paragraphs and tabs", "{\\rtf1 one\\par two\\tab three\\line four}", u"one\ntwo\tthree\nfour"},
      {"tables skipped", "{\\rtf1{\\fonttbl{\\f0\\fswiss Arial;}}{\\colortbl;\\red0\\green0\\blue0;}Hi}", u"Hi"},
      {"ignorable destinations", "{\\rtf1 a{\\*\\htmltag <p>}b}", u"ab"},
      {"code page escapes", "{\\rtf1\\ansi\\ansicpg1251 \\'cf\\'f0}", u"\u041f\u0440"},
      {"unicode with fallback", "{\\rtf1\\uc1 \\u8364?\\u-3913?}", u"\u20ac\uf0b7"},
      {"escaped braces", "{\\rtf1 \\{x\\}\\\\}", u"{x}\\"},
      {"pictures and objects dropped", "{\\rtf1 a{\\pict\\pngblip 89504e47}{\\object{\\*\\objdata 0102}}b}", u"ab"},
      {"binary skipped", "{\\rtf1 a\\bin3 xyzb}", u"ab"},
      {"unbalanced", "}}}{\\rtf1 a", u"a"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(RtfToText(c.rtf).str(), c.expected);
  }
}

TEST(RtfText, DeepNestingIsBounded) {
  // 100000 nested groups must neither exhaust the stack nor lose the text of the innermost group.
  const std::string rtf = std::string(100000, '{') + "x" + std::string(100000, '}');
  EXPECT_EQ(RtfToText(rtf).str(), u"x");
}

}  // namespace
