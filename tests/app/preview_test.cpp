// The item preview from the window: a Standard (or Deep) run, a folder click, then row
// clicks, as a user previews items. Checked: what the "File Viewer" tab shows, the files
// the preview writes into the work folder, the secured page the web view gets, and that a
// preview never races the commands that would take its reader away.
#include <gtest/gtest.h>
#include <dirent.h>

#include <wx/choice.h>
#include <wx/webview.h>

#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <sstream>

#include "app/controls/mht_page.h"
#include "app/main_frame.h"
#include "app/pelliton_app.h"
#include "app/preview.h"
#include "app/resource_ids.h"
#include "app/text.h"
#include "items/item_records.h"
#include "platform/codepage.h"
#include "platform/utf.h"
#include "reader/pst_class.h"
#include "support/pst_builder.h"
#include "support/hostile_items.h"
#include "support/pst_damage.h"
#include "support/test_paths.h"
#include "tests/app/gui_support.h"
#include "tests/app/window_fixture.h"
#include "tests/support/pst_class_internals.h"

namespace {

const char* const kStopFirst = "Please stop the running process to continue the process.";

std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// The work folder's file names, by extension.
std::map<std::string, int> WorkFilesByExtension() {
  std::map<std::string, int> out;
  const std::string work = theApp.GetWorkFolderPath().ToUtf8();
  if (DIR* d = opendir(work.c_str())) {
    while (dirent* e = readdir(d)) {
      const std::string n = e->d_name;
      if (n == "." || n == "..") continue;
      const size_t dot = n.rfind('.');
      ++out[dot == std::string::npos ? n : n.substr(dot)];
    }
    closedir(d);
  }
  return out;
}

// A compressed-RTF stream in its uncompressed form (MS-OXRTFCP "MELA").
std::vector<uint8_t> UncompressedRtf(const std::string& rtf) {
  std::vector<uint8_t> out;
  auto put32 = [&out](uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
  };
  put32(static_cast<uint32_t>(rtf.size() + 12));
  put32(static_cast<uint32_t>(rtf.size()));
  put32(0x414C454D);
  put32(0);
  out.insert(out.end(), rtf.begin(), rtf.end());
  return out;
}

pstbuild::Attachment FileAttachment(const std::string& longName, const std::string& data) {
  pstbuild::Attachment a;
  a.props.push_back(pstbuild::PropInt32(0x3705, 1));
  if (!longName.empty()) a.props.push_back(pstbuild::PropString(0x3707, longName));
  a.props.push_back(pstbuild::PropBinary(0x3701, std::vector<uint8_t>(data.begin(), data.end())));
  return a;
}

const char* const kHtmlBody =
    "<html><body><p id=\"m\">Quarterly figures</p>"
    "<img src=\"http://remote.example/track.png\">"
    "<script>document.title='ran'</script></body></html>";
const char* const kPictureBytes = "\xFF\xD8\xFF\xE0 not really a picture";

// A small store of one folder: an HTML message, a message with plain and RTF bodies, a
// contact with its picture and a message with attachments, one of them nameless.
std::string BuildStore(pstbuild::Format format) {
  using namespace pstbuild;
  Options options;
  options.format = format;
  options.crypt = Crypt::Permute;
  PstBuilder b(options);
  Folder inbox;
  inbox.name = "Inbox";

  Message html;
  html.props = {PropString(0x001A, "IPM.Note"),
                PropString(0x0037, "Html page"),
                PropString(0x0042, "Ann Lee"),
                PropString(0x0E04, "Bob; Carl"),
                PropTime(0x0E06, 132000000000000000ULL),
                PropString(0x1000, "plain of the html message"),
                PropBinary(0x1013, std::vector<uint8_t>(kHtmlBody, kHtmlBody + std::strlen(kHtmlBody)))};
  inbox.messages.push_back(html);

  Message text;
  text.props = {PropString(0x001A, "IPM.Note"), PropString(0x0037, "Plain and rich"), PropString(0x0E04, "Dan"),
                PropString(0x1000, "The plain body"),
                PropBinary(0x1009, UncompressedRtf("{\\rtf1\\ansi The {\\b rich} body\\par}"))};
  inbox.messages.push_back(text);

  Message contact;
  contact.props = {PropString(0x001A, "IPM.Contact"), PropString(0x0037, "Eve Stone"), PropString(0x3A06, "Eve"),
                   PropString(0x3A11, "Stone"), PropString(0x3A16, "Stone & Co")};
  contact.attachments.push_back(FileAttachment("ContactPicture.jpg", kPictureBytes));
  inbox.messages.push_back(contact);

  Message attached;
  attached.props = {PropString(0x001A, "IPM.Note"), PropString(0x0037, "With files"),
                    PropString(0x1000, "see attached")};
  attached.attachments.push_back(FileAttachment("report.pdf", "%PDF-1.4"));
  attached.attachments.push_back(FileAttachment("", "no name at all"));
  attached.attachments.push_back(FileAttachment("../../escape.txt", "text"));
  inbox.messages.push_back(attached);

  b.Root().subfolders.push_back(std::move(inbox));
  const std::string path = guitest::SandboxDir() + (format == Format::Ansi ? "/preview_ansi.pst" : "/preview.pst");
  EXPECT_TRUE(b.WriteFile(path));
  return path;
}

class Preview : public guitest::MainWindowTest {
 protected:
  // The id of the row whose subject is that text; -1 when none.
  int RowWithSubject(const std::string& subject) const {
    CDovraneGridCtrl* grid = frame->GetMessageGrid();
    for (int id = 0; id < grid->GetRowCount(); ++id)
      if (grid->GetRowById(id)->cells[kColSubject].ToUtf8() == subject) return id;
    return -1;
  }
  // The row of that subject in the built store's folder, previewed.
  void PreviewBuilt(const std::string& subject, pstbuild::Format format = pstbuild::Format::Unicode) {
    OpenAndWait(BuildStore(format));
    ClickFolder("Inbox");
    ClickSubject(subject);
  }
  void ClickSubject(const std::string& subject) {
    const int id = RowWithSubject(subject);
    ASSERT_GE(id, 0) << subject;
    ClickRow(id);
  }
  CDovraneStaticViewer* Viewer() const { return frame->GetPreviewViewer(); }
  std::vector<std::string> PropertyLabels() const {
    std::vector<std::string> out;
    for (long i = 0; i < Viewer()->m_listProperties->GetItemCount(); ++i)
      out.push_back(std::string(Viewer()->m_listProperties->GetItemText(i, 0).utf8_str()));
    return out;
  }
  std::string PropertyValue(const std::string& label) const {
    wxListCtrl* list = Viewer()->m_listProperties;
    for (long i = 0; i < list->GetItemCount(); ++i)
      if (list->GetItemText(i, 0) == wxString::FromUTF8(label)) return std::string(list->GetItemText(i, 1).utf8_str());
    ADD_FAILURE() << "no row " << label;
    return std::string();
  }
  std::vector<std::string> AttachmentNames() const {
    std::vector<std::string> out;
    for (long i = 0; i < Viewer()->m_listAttachments->GetItemCount(); ++i)
      out.push_back(std::string(Viewer()->m_listAttachments->GetItemText(i).utf8_str()));
    return out;
  }
  // Waits until the web view has loaded a page built from text that contains marker.
  bool WaitForPage(const std::string& marker, int ms = 15000) {
    const std::string page = theApp.GetWorkFolderPath().ToUtf8() + "preview-page.html";
    wxWebView* view = Viewer()->m_wndBrowser->GetWebView();
    return guitest::PumpUntil(
        [&] {
          return ReadText(page).find(marker) != std::string::npos && !view->IsBusy() &&
                 Viewer()->m_wndBrowser->GetShownUrl().Contains("preview-page.html?");
        },
        ms);
  }
  enum Display { kPage, kText, kList };
  void ExpectDisplay(Display display) {
    CDovraneStaticViewer* v = Viewer();
    // The web view cannot lie under the other views: it is hidden while they show.
    EXPECT_EQ(v->m_wndBrowser->IsShown(), display == kPage);
    EXPECT_EQ(v->m_editBody->IsShown(), display == kText);
    EXPECT_EQ(v->m_richBody->IsShown(), display != kPage);
    EXPECT_EQ(v->m_listProperties->IsShown(), display == kList);
  }
};

TEST_F(Preview, HtmlMessageIsShownThroughTheSecuredPage) {
  PreviewBuilt("Html page");
  ExpectDisplay(kPage);
  EXPECT_EQ(theApp.m_nPreviewKind, PREVIEW_MESSAGE);
  EXPECT_EQ(frame->GetOutputTabs()->GetSelection(), 1) << "the File Viewer tab";
  const std::string mht = frame->m_strPreviewPath.ToUtf8();
  ASSERT_EQ(mht.substr(mht.size() - 4), ".mht");
  EXPECT_NE(ReadText(mht).find("Quarterly figures"), std::string::npos) << "the MIME file was written";

  ASSERT_TRUE(WaitForPage("Quarterly figures"));
  const std::string page = ReadText(theApp.GetWorkFolderPath().ToUtf8() + "preview-page.html");
  EXPECT_EQ(page.find("<meta http-equiv=\"Content-Security-Policy\""), 0u) << "the policy comes first";
  EXPECT_NE(page.find(kPreviewContentPolicy), std::string::npos);
  EXPECT_FALSE(Viewer()->m_wndBrowser->IsJavaScriptEnabled());
  guitest::Pump(200);
  EXPECT_NE(Viewer()->m_wndBrowser->GetWebView()->GetCurrentTitle(), "ran") << "a script ran";

  // The header: subject, sender and date from the row, recipients from the item.
  CDovraneGridCtrl* grid = frame->GetMessageGrid();
  const MessageRow* row = grid->GetRowById(RowWithSubject("Html page"));
  EXPECT_EQ(Viewer()->m_strSubject, CString("Html page"));
  EXPECT_EQ(Viewer()->m_strFrom, row->cells[kColFrom]);
  EXPECT_EQ(Viewer()->m_strDate, row->cells[kColDateTime]);
  EXPECT_FALSE(Viewer()->m_strDate.IsEmpty());
  EXPECT_EQ(Viewer()->m_strTo, CString("Bob; Carl"));
  EXPECT_TRUE(Viewer()->m_strAttachments.IsEmpty());
  EXPECT_FALSE(Viewer()->IsBrowserFullSize());
  EXPECT_GE(Viewer()->m_wndBrowser->GetPosition().y, 125) << "the header stays visible";
}

TEST_F(Preview, MessagesWithoutHtmlShowTheirBodiesAsText) {
  for (pstbuild::Format format : {pstbuild::Format::Unicode, pstbuild::Format::Ansi}) {
    SCOPED_TRACE(format == pstbuild::Format::Ansi ? "ansi" : "unicode");
    PreviewBuilt("Plain and rich", format);
    ExpectDisplay(kText);
    EXPECT_EQ(theApp.m_nPreviewKind, PREVIEW_MESSAGE);
    EXPECT_EQ(Viewer()->m_editBody->GetValue(), "The plain body");
    EXPECT_EQ(Viewer()->m_richBody->GetValue(), "The rich body\n");
    EXPECT_EQ(Viewer()->m_strTo, CString("Dan"));
    // The RTF record the writer adds is no attachment of the user's: nothing to count.
    EXPECT_TRUE(Viewer()->m_strAttachments.IsEmpty());
    EXPECT_TRUE(AttachmentNames().empty());
    const std::map<std::string, int> files = WorkFilesByExtension();
    EXPECT_EQ(files.count(".rtf") ? files.at(".rtf") : 0, 1);
    EXPECT_EQ(files.count(".mht") ? files.at(".mht") : 0, 1);

    // A message without RTF leaves the rich view empty.
    ClickSubject("With files");
    ExpectDisplay(kText);
    EXPECT_EQ(Viewer()->m_editBody->GetValue(), "see attached");
    EXPECT_TRUE(Viewer()->m_richBody->IsEmpty());
  }
}

TEST_F(Preview, AttachmentsAreListedByNameAndANamelessOneIsLeftOut) {
  PreviewBuilt("With files");
  EXPECT_EQ(Viewer()->m_strAttachments, CString("Attachments (2):"));
  EXPECT_TRUE(Viewer()->m_strAttachmentsMarked.IsEmpty());
  // In the order the item lists them, which is the store's, not the builder's.
  std::vector<std::string> names = AttachmentNames();
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"../../escape.txt", "report.pdf"}));
  // The name is only shown: nothing was written outside the work folder.
  EXPECT_NE(access((guitest::SandboxDir() + "/tmp/escape.txt").c_str(), F_OK), 0);
  EXPECT_NE(access((guitest::SandboxDir() + "/escape.txt").c_str(), F_OK), 0);
}

TEST_F(Preview, ContactFillsTheNameValueListAndKeepsItsPicture) {
  for (pstbuild::Format format : {pstbuild::Format::Unicode, pstbuild::Format::Ansi}) {
    SCOPED_TRACE(format == pstbuild::Format::Ansi ? "ansi" : "unicode");
    PreviewBuilt("Eve Stone", format);
    ExpectDisplay(kList);
    EXPECT_EQ(theApp.m_nPreviewKind, PREVIEW_CONTACT);
    const std::vector<std::string> labels = PropertyLabels();
    ASSERT_EQ(labels.size(), 54u);
    EXPECT_EQ(labels.front(), "Full Name");
    EXPECT_EQ(labels.back(), "Internet Free Busy Address");
    EXPECT_EQ(PropertyValue("Full Name"), "Eve Stone ");
    EXPECT_EQ(PropertyValue("Company"), "Stone & Co");
    EXPECT_EQ(AttachmentNames(), std::vector<std::string>{"ContactPicture.jpg"});
    const std::string picture = theApp.m_strContactPicturePath.ToUtf8();
    EXPECT_EQ(picture, theApp.GetWorkFolderPath().ToUtf8() + "ContactPicture.jpg");
    EXPECT_EQ(ReadText(picture), kPictureBytes);
    theApp.m_strContactPicturePath.Empty();
  }
}

// A contact whose picture is a data tree that claims 803 MB (its check values all sound),
// in files of 256 MB and 4 GB (listed as unreadable: it cannot be read within the item's
// budget), and one whose picture is a sound image larger than any contact's: the contact is
// shown, its picture is left out, and no picture file, whole, partial or empty, stays in
// the work folder.
TEST_F(Preview, PictureTooLargeIsLeftOutAndLeavesNoFile) {
  uint32_t nid = 0;
  const std::vector<uint8_t> bomb =
      hostile::TreeBomb(pstbuild::Format::Unicode, hostile::BombSite::kContactPicture, 12, 8190, &nid);
  pstbuild::PstBuilder b;
  pstbuild::Folder folder;
  folder.name = "Bomb";
  pstbuild::Message contact;
  contact.props = {pstbuild::PropString(0x001A, "IPM.Contact"), pstbuild::PropString(0x0037, "tree bomb"),
                   pstbuild::PropString(0x3A06, "Large"), pstbuild::PropString(0x3A11, "Picture")};
  contact.attachments.push_back(FileAttachment("ContactPicture.jpg", std::string(5u << 20, 'p')));
  folder.messages.push_back(contact);
  b.Root().subfolders.push_back(std::move(folder));
  const std::vector<uint8_t> large = b.Build();
  const struct {
    const char* name;
    const std::vector<uint8_t>& image;
    uint64_t pad;
    const char* listed;  // the attachment as the header lists it
  } kCases[] = {{"tree, 256 MB", bomb, uint64_t{256} << 20, "ContactPicture.jpg (unreadable)"},
                {"tree, 4 GB", bomb, uint64_t{4} << 30, "ContactPicture.jpg (unreadable)"},
                {"5 MiB picture", large, 0, "ContactPicture.jpg"}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const std::string path = guitest::SandboxDir() + "/picture.pst";
    ASSERT_TRUE(pstbuild::WriteFile(path, c.image));
    if (c.pad) {
      ASSERT_EQ(truncate(path.c_str(), static_cast<off_t>(c.pad)), 0);
    }
    theApp.m_strContactPicturePath.Empty();
    OpenAndWait(path);
    ClickFolder("Bomb");
    ClickSubject("tree bomb");
    ExpectDisplay(kList);
    EXPECT_EQ(theApp.m_nPreviewKind, PREVIEW_CONTACT);
    EXPECT_EQ(AttachmentNames(), std::vector<std::string>{c.listed});
    EXPECT_TRUE(theApp.m_strContactPicturePath.IsEmpty());
    EXPECT_EQ(WorkFilesByExtension().count(".jpg"), 0u);
    unlink(path.c_str());
  }
}

// An ANSI file whose folder names are in the store's code page (1251) and whose items state
// their own (932, 1253): the tree, the grid and the preview show the text as written.
TEST_F(Preview, AnsiTextShowsInTheCodePageTheFileStates) {
  using namespace pstbuild;
  auto in = [](unsigned cp, const char* utf8) { return plat::Utf16ToCodePage(cp, plat::Utf8ToUtf16(utf8)); };
  Options options;
  options.format = Format::Ansi;
  options.storeProps.push_back(PropInt32(0x3FFD, 1251));
  PstBuilder b(options);
  Folder folder;
  folder.name = in(1251, "Входящие");
  Message mail;
  mail.props = {PropString(0x001A, "IPM.Note"), PropString(0x0037, in(932, "会議のお知らせ")),
                PropString(0x0E04, in(932, "山田 太郎")), PropString(0x1000, in(932, "本文です。")),
                PropInt32(0x3FFD, 932)};
  folder.messages.push_back(mail);
  Message contact;
  contact.props = {PropString(0x001A, "IPM.Contact"),         PropString(0x0037, in(1253, "Γιώργος")),
                   PropString(0x3A06, in(1253, "Γιώργος")),   PropString(0x3A11, in(1253, "Παπαδόπουλος")),
                   PropString(0x3A16, in(1253, "Δείγμα ΑΕ")), PropInt32(0x3FFD, 1253)};
  folder.messages.push_back(contact);
  b.Root().subfolders.push_back(std::move(folder));
  const std::string path = guitest::SandboxDir() + "/code_pages.pst";
  ASSERT_TRUE(b.WriteFile(path));

  OpenAndWait(path);
  ClickFolder("Входящие");
  ClickSubject("会議のお知らせ");
  ExpectDisplay(kText);
  EXPECT_EQ(Viewer()->m_editBody->GetValue(), wxString::FromUTF8("本文です。"));
  EXPECT_EQ(Viewer()->m_strTo.ToUtf8(), "山田 太郎");
  ClickSubject("Γιώργος");
  ExpectDisplay(kList);
  EXPECT_EQ(PropertyValue("Full Name"), "Γιώργος Παπαδόπουλος ");
  EXPECT_EQ(PropertyValue("Company"), "Δείγμα ΑΕ");
}

TEST_F(Preview, SameRowTwiceLeavesOnlyTheLastPreviewsFiles) {
  OpenAndWait(BuildStore(pstbuild::Format::Unicode));
  ClickFolder("Inbox");
  const int id = RowWithSubject("Plain and rich");
  ClickRow(id);
  const std::map<std::string, int> first = WorkFilesByExtension();
  const std::string edit = std::string(Viewer()->m_editBody->GetValue().utf8_str());
  ClickRow(id);
  EXPECT_EQ(WorkFilesByExtension(), first);
  EXPECT_EQ(std::string(Viewer()->m_editBody->GetValue().utf8_str()), edit);
  // The blank page and the web view's page; one MIME file, one RTF file.
  EXPECT_EQ(first, (std::map<std::string, int>{{".html", 2}, {".mht", 1}, {".rtf", 1}}));
}

TEST_F(Preview, UnreadableItemLeavesTheBlankPageAndSaysSo) {
  OpenAndWait(BuildStore(pstbuild::Format::Unicode));
  ClickFolder("Inbox");
  const int id = RowWithSubject("Html page");
  ASSERT_GE(id, 0);
  // The item's data block is lost from the block index, as in a damaged file.
  PstClass* reader = frame->m_pReader.get();
  const NodeRecord& node = reader->Nodes()[frame->GetMessageGrid()->GetRowById(id)->data];
  ASSERT_EQ(PstClassInternals::Index(*reader).erase(node.bidData & 0xFFFFFFFEULL), 1u);
  ClickRow(id);
  const std::string blank = frame->m_strPreviewPath.ToUtf8();
  ASSERT_EQ(blank.substr(blank.size() - 5), ".html");
  EXPECT_EQ(ReadText(blank), preview::BlankPageBytes());
  EXPECT_TRUE(Viewer()->m_strSubject.IsEmpty());
  EXPECT_EQ(frame->GetOutputTabs()->GetSelection(), 1);
  const CDovraneListCtrl* log = frame->GetLogList();
  EXPECT_EQ(std::string(log->GetLine(log->GetItemCount() - 1).utf8_str()),
            "The selected item could not be read, so it cannot be previewed.");
  // The blank page reaches the web view as a page it can read.
  ASSERT_TRUE(WaitForPage("<body></body>"));
}

// The worker reads the reader it was given at the click, also when the window lets its
// reader go meanwhile; the reader ends with the worker.
TEST_F(Preview, APreviewReadsTheReaderItStartedWithAfterTheWindowLetsItGo) {
  OpenAndWait(BuildStore(pstbuild::Format::Unicode));
  ClickFolder("Inbox");
  const int id = RowWithSubject("Html page");
  ASSERT_GE(id, 0);
  const std::weak_ptr<PstClass> given = frame->m_pReader;
  // The worker waits for the UI thread, which is ours until we pump.
  ASSERT_EQ(frame->HandleMessage(WM_GRID_ROW_CLICKED, static_cast<WPARAM>(id), 0), 1);
  ASSERT_TRUE(frame->IsWorkerRunning());
  frame->ReplaceReader();
  EXPECT_FALSE(given.expired());
  ASSERT_TRUE(WaitIdle());
  EXPECT_EQ(Viewer()->m_strSubject, CString("Html page"));
  EXPECT_TRUE(given.expired());
  EXPECT_EQ(theApp.IsProcessRunning(), 0);
}

TEST_F(Preview, ClicksWhileAnOperationRunsAreRefusedAndAStoppedPreviewEndsSafely) {
  OpenAndWait(BuildStore(pstbuild::Format::Unicode));
  ClickFolder("Inbox");
  const int id = RowWithSubject("Html page");
  ASSERT_GE(id, 0);
  // The worker waits for the UI thread, which is ours until we pump: every command meets
  // a running preview.
  ASSERT_EQ(frame->HandleMessage(WM_GRID_ROW_CLICKED, static_cast<WPARAM>(id), 0), 1);
  ASSERT_TRUE(frame->IsWorkerRunning());
  boxes.Clear();
  EXPECT_EQ(frame->HandleMessage(WM_GRID_ROW_CLICKED, static_cast<WPARAM>(id), 0), 0);
  frame->OnCommand(ID_RECOVERY_OPEN);
  boxes.Answer(IDYES);
  frame->OnCommand(ID_RECOVERY_STOP);
  EXPECT_EQ(theApp.IsProcessRunning(), 0);
  // Stopped, but its worker still holds the reader: Open and clicks still refuse.
  frame->OnCommand(ID_RECOVERY_OPEN);
  EXPECT_EQ(frame->HandleMessage(WM_GRID_ROW_CLICKED, static_cast<WPARAM>(id), 0), 0);
  EXPECT_EQ(boxes.Texts(),
            (std::vector<std::string>{kStopFirst, kStopFirst, "Are you sure to stop the running process?", kStopFirst,
                                      kStopFirst}));
  ASSERT_TRUE(WaitIdle());
  EXPECT_NE(frame->m_pReader.get(), nullptr);
  EXPECT_EQ(theApp.IsProcessRunning(), 0);

  // While any other operation runs, a row click is refused.
  theApp.SetProcessRunning(1);
  boxes.Clear();
  EXPECT_EQ(frame->HandleMessage(WM_GRID_ROW_CLICKED, 0, 0), 0);
  EXPECT_EQ(boxes.Texts(), std::vector<std::string>{kStopFirst});
  theApp.SetProcessRunning(0);
}

// Real samples: every kind the Part names, previewed by a click on its row.
TEST_F(Preview, SampleItemsOfEveryKindShowTheirDisplay) {
  const struct {
    const char* folder;
    const char* subject;
    int kind;
    Display display;
    size_t rows;  // Name/Value rows; 0: none
    bool rich;    // has an RTF body
  } kCases[] = {
      {"Calendar", "Appointment", PREVIEW_APPOINTMENT, kList, 12, true},
      {"Contacts", "Distribution List Member", PREVIEW_CONTACT, kList, 54, false},
      {"Journal", "Journal Entry", PREVIEW_MESSAGE, kText, 0, true},
      {"Tasks", "Task", PREVIEW_MESSAGE, kText, 0, true},
      {"Drafts", "", PREVIEW_MESSAGE, kPage, 0, false},
  };
  OpenAndWait(testpaths::SharedPstDir() + "/PstReader__hughbe_Outlook.pst");
  for (const auto& k : kCases) {
    SCOPED_TRACE(std::string(k.folder) + "/" + k.subject);
    ClickFolder(k.folder);
    ClickSubject(k.subject);
    EXPECT_EQ(theApp.m_nPreviewKind, k.kind);
    ExpectDisplay(k.display);
    EXPECT_EQ(Viewer()->m_strSubject, CString(k.subject));
    EXPECT_EQ(static_cast<size_t>(Viewer()->m_listProperties->GetItemCount()), k.rows);
    EXPECT_EQ(!Viewer()->m_richBody->IsEmpty(), k.rich) << "the RTF body shows";
  }
  ClickFolder("Calendar");
  ClickSubject("Appointment");
  EXPECT_EQ(PropertyValue("Summary"), "Appointment");
  EXPECT_FALSE(PropertyValue("Appointment Start").empty());

  // The distribution list lists the members its item carries, in their order.
  ClickFolder("Contacts");
  const int id = RowWithSubject("Distribution List");
  ASSERT_GE(id, 0);
  std::vector<std::string> expected;
  {
    PstClass* reader = frame->m_pReader.get();
    ItemRecord* item = reader->LoadItemWithEntryId(reader->Nodes()[frame->GetMessageGrid()->GetRowById(id)->data].nid);
    ASSERT_NE(item, nullptr);
    if (item->pDistListMembers)
      for (const DistListMember& m : *item->pDistListMembers) expected.push_back(m.m_strDisplayName.ToUtf8());
    reader->FreeItem(item);
  }
  ClickRow(id);
  EXPECT_EQ(theApp.m_nPreviewKind, PREVIEW_DISTLIST);
  ExpectDisplay(kList);
  EXPECT_EQ(PropertyLabels(), expected);
}

TEST_F(Preview, SampleBodyTypesEachShowTheirWay) {
  const struct {
    const char* date;  // the rows share their subjects
    Display display;
    bool rich;
  } kCases[] = {
      {"2017-08-30 T 19:27:51", kText, false},
      {"2017-08-30 T 19:27:21", kText, true},
      {"2017-08-30 T 19:26:53", kPage, false},
      {"2017-08-30 T 19:26:04", kPage, false},
  };
  OpenAndWait(testpaths::SharedPstDir() + "/tika__testPST_variousBodyTypes.pst");
  ClickFolder("tmp");
  CDovraneGridCtrl* grid = frame->GetMessageGrid();
  for (const auto& k : kCases) {
    SCOPED_TRACE(k.date);
    int id = -1;
    for (int i = 0; i < grid->GetRowCount(); ++i)
      if (grid->GetRowById(i)->cells[kColDateTime].ToUtf8().find(k.date) != std::string::npos) id = i;
    ClickRow(id);
    ExpectDisplay(k.display);
    if (k.display == kText) {
      EXPECT_FALSE(Viewer()->m_editBody->IsEmpty());
      EXPECT_EQ(!Viewer()->m_richBody->IsEmpty(), k.rich);
    } else {
      EXPECT_TRUE(frame->m_strPreviewPath.ToUtf8().find(".mht") != std::string::npos);
      EXPECT_TRUE(WaitForPage("<html"));
    }
  }
}

TEST_F(Preview, SampleAttachmentsAreListedWithTheirNames) {
  OpenAndWait(testpaths::SharedPstDir() + "/ruby-msg__attachAndInline.pst");
  ClickFolder("Outlook データ ファイルのトップ");
  ClickSubject("Attach and inline");
  EXPECT_EQ(Viewer()->m_strAttachments, CString("Attachments (2):"));
  EXPECT_TRUE(Viewer()->m_strAttachmentsMarked.IsEmpty());
  // In the attachment table's order, as the saved message lists them.
  EXPECT_EQ(AttachmentNames(), (std::vector<std::string>{"attach.png", "image001.png"}));
  ExpectDisplay(kText);
  EXPECT_FALSE(Viewer()->m_richBody->IsEmpty());
}

TEST_F(Preview, DeepRowsPreviewWithoutAttachments) {
  OpenAndWait(testpaths::SharedPstDir() + "/PstReader__hughbe_Outlook.pst", {RECOVERY_MODE_DEEP});
  CDovraneGridCtrl* grid = frame->GetMessageGrid();
  ASSERT_GT(grid->GetRowCount(), 0);
  std::set<int> kinds;
  for (int id = 0; id < grid->GetRowCount(); ++id) {
    SCOPED_TRACE(grid->GetRowById(id)->cells[kColSubject].ToUtf8());
    ClickRow(id);
    EXPECT_EQ(Viewer()->m_strSubject, grid->GetRowById(id)->cells[kColSubject]);
    EXPECT_EQ(Viewer()->m_listAttachments->GetItemCount(), 0);
    kinds.insert(theApp.m_nPreviewKind);
  }
  EXPECT_TRUE(kinds.count(PREVIEW_CONTACT));
  EXPECT_TRUE(kinds.count(PREVIEW_APPOINTMENT));
  EXPECT_TRUE(kinds.count(PREVIEW_MESSAGE));
}

// The arrow keys move through the rows; the row reached previews as a click does.
TEST_F(Preview, ArrowKeysMoveThroughTheRowsAndPreviewThem) {
  OpenAndWait(BuildStore(pstbuild::Format::Unicode));
  ClickFolder("Inbox");
  CDovraneGridCtrl* grid = frame->GetMessageGrid();
  ASSERT_GE(grid->GetShownRowCount(), 3);
  grid->ClickRow(0, false);
  ASSERT_TRUE(WaitIdle());
  auto press = [&](int key) {
    wxKeyEvent event(wxEVT_KEY_DOWN);
    event.m_keyCode = key;
    event.SetEventObject(grid->GetGridWindow());
    grid->GetGridWindow()->GetEventHandler()->ProcessEvent(event);
  };
  auto subjectOf = [&](int shownRow) { return grid->GetShownText(shownRow, kColSubject); };
  const struct {
    int key;
    int row;
  } kSteps[] = {{WXK_DOWN, 1}, {WXK_DOWN, 2}, {WXK_UP, 1}};
  for (const auto& step : kSteps) {
    SCOPED_TRACE(step.row);
    press(step.key);
    EXPECT_TRUE(guitest::PumpUntil([&] { return ToWx(Viewer()->m_strSubject) == subjectOf(step.row); }, 5000))
        << "shows " << Viewer()->m_strSubject.ToUtf8();
    ASSERT_TRUE(WaitIdle());
    EXPECT_EQ(grid->GetGridCursorRow(), step.row);
    EXPECT_TRUE(grid->IsInSelection(step.row, 0));
  }
  // Keys pressed faster than previews run: the last row reached is the one shown, and no
  // refusal box came.
  boxes.Clear();
  press(WXK_DOWN);
  press(WXK_DOWN);
  EXPECT_TRUE(guitest::PumpUntil(
      [&] { return ToWx(Viewer()->m_strSubject) == subjectOf(3 < grid->GetShownRowCount() ? 3 : 2); }, 5000));
  ASSERT_TRUE(WaitIdle());
  EXPECT_TRUE(boxes.Texts().empty());
}

// Not a check: writes a picture of the window with a previewed message when
// PELLITON_SCREENSHOT names the file.
TEST_F(Preview, Screenshot) {
  const char* out = std::getenv("PELLITON_SCREENSHOT");
  if (!out) GTEST_SKIP() << "PELLITON_SCREENSHOT not set";
  frame->SetSize(1500, 950);
  OpenAndWait(testpaths::SharedPstDir() + "/tika__testPST_variousBodyTypes.pst");
  ClickFolder("tmp");
  ClickRow(frame->GetMessageGrid()->GetRowCount() - 1);
  WaitForPage("<html");
  guitest::Pump(1500);
  ASSERT_EQ(guitest::SaveScreen(out), "");
}

}  // namespace

// An item read from a block whose stored check value fails is shown as read, with a line
// in the header, a log line naming it and its row marked (from the listing on); a sound
// item shows none of them.
TEST_F(Preview, ItemFromAFailingBlockIsShownAsReadAndMarked) {
  using namespace pstbuild;
  Options options;
  options.crypt = Crypt::Permute;
  PstBuilder b(options);
  Folder inbox;
  inbox.name = "Inbox";
  Message bad;
  bad.props = {PropString(0x001A, "IPM.Note"), PropString(0x0037, "Checked badly"), PropString(0x1000, "body as read")};
  inbox.messages.push_back(bad);
  Message good;
  good.props = {PropString(0x001A, "IPM.Note"), PropString(0x0037, "Checked well"), PropString(0x1000, "sound body")};
  inbox.messages.push_back(good);
  b.Root().subfolders.push_back(std::move(inbox));
  std::vector<uint8_t> img = b.Build();
  // The stored check value of the first message's property context: its data stays.
  const uint32_t nid = b.Root().subfolders[0].messages[0].nid;
  size_t hit = 0;
  for (const WrittenNode& n : b.Nodes())
    if (n.nid == nid)
      for (const WrittenBlock& blk : b.Blocks())
        if (blk.bid == n.bidData) {
          img[blk.ib + blk.allocSize - PstBuilder::BlockTrailerSize(Format::Unicode) + 4] ^= 0xFF;
          ++hit;
        }
  ASSERT_EQ(hit, 1u);
  const std::string path = guitest::SandboxDir() + "/checked.pst";
  ASSERT_TRUE(WriteFile(path, img));

  OpenAndWait(path);
  ClickFolder("Inbox");
  // The listing read the failing block for the row's texts: the row is marked before
  // any preview.
  CDovraneGridCtrl* grid = frame->GetMessageGrid();
  EXPECT_TRUE(grid->IsShownRowDamaged(grid->GetShownRowOfId(RowWithSubject("Checked badly"))));
  EXPECT_FALSE(grid->IsShownRowDamaged(grid->GetShownRowOfId(RowWithSubject("Checked well"))));
  ClickSubject("Checked badly");
  ExpectDisplay(kText);
  EXPECT_EQ(Viewer()->m_editBody->GetValue(), "body as read");
  EXPECT_FALSE(Viewer()->m_strDamaged.IsEmpty());
  EXPECT_TRUE(grid->IsShownRowDamaged(grid->GetShownRowOfId(RowWithSubject("Checked badly"))));
  const CDovraneListCtrl* log = frame->GetLogList();
  EXPECT_EQ(std::string(log->GetLine(log->GetItemCount() - 1).utf8_str())
                .find("Damaged data in item \"Checked badly\": 1 block(s) failed their check"),
            0u);

  const int lines = log->GetItemCount();
  ClickSubject("Checked well");
  EXPECT_EQ(Viewer()->m_editBody->GetValue(), "sound body");
  EXPECT_TRUE(Viewer()->m_strDamaged.IsEmpty());
  EXPECT_FALSE(grid->IsShownRowDamaged(grid->GetShownRowOfId(RowWithSubject("Checked well"))));
  EXPECT_EQ(log->GetItemCount(), lines);
  // The mark stays with the row.
  EXPECT_TRUE(grid->IsShownRowDamaged(grid->GetShownRowOfId(RowWithSubject("Checked badly"))));
}
