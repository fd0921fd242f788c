// The item preview: a grid row's click, the preview worker and the builder that loads
// the row's item and fills the "File Viewer" tab. The builder runs on a worker; every
// control change goes to the UI thread, and the browser gets its page only through
// m_strPreviewPath and WM_SHOW_PREVIEW.
#include "app/preview.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "app/controls/message_row.h"
#include "app/controls/mht_page.h"
#include "app/controls/static_viewer.h"
#include "items/rtf_text.h"
#include "app/main_frame.h"
#include "app/pelliton_app.h"
#include "app/resource_ids.h"
#include "app/shell.h"
#include "app/text.h"
#include "export/message_writer.h"
#include "export/writer_text.h"
#include "items/item_records.h"
#include "reader/message_versions.h"
#include "platform/file.h"
#include "platform/msgbox.h"
#include "reader/pst_class.h"
#include "recovery/row_marks.h"

namespace {

const char* const kStopFirst = "Please stop the running process to continue the process.";
const char* const kItemUnreadable = "The selected item could not be read, so it cannot be previewed.";
const char* const kItemPartial = "Part of the selected item could not be read; the preview shows what could.";
// The preview header's line for an item read from blocks that failed their stored check.
const char* const kDamagedHeader = "Damaged data: shown as read, parts may be missing or altered.";
const char16_t kRtfBodyName[] = u"rtf-body.rtf";
const char16_t kContactPictureName[] = u"ContactPicture.jpg";

// The damage a file signals by throwing is a failed read (CFileException); anything else
// is a fault of the program and goes on to the worker's top, which logs it.

// How much of an attachment can be read: its data, or its embedded item, read on their
// own. The damaged blocks met on the way are told apart from the item's, which keeps them.
// The data are streamed past, never held, within budget (one for all of an item's).
AttachmentState ReadAttachmentState(PstClass& reader, const ItemRecord& item, AttachmentRecord& attachment,
                                    ItemReadBudget* budget) {
  std::vector<UINT64> items;
  reader.SwapDamagedBlocks(items);
  AttachmentState state = AttachmentState::kWhole;
  try {
    if (attachment.nAttachMethod == kAttachEmbeddedMessage) {
      OwnedItem inner(reader.LoadEmbeddedItem(&item, &attachment), ItemDeleter{&reader});
      if (!inner)
        state = AttachmentState::kUnreadable;
      else if (inner->Condition().incomplete)
        state = AttachmentState::kIncomplete;
    } else {
      ItemReadScope scope(reader, budget);
      const writer::AttachmentData data =
          writer::StreamAttachment(reader, attachment, [](const BYTE*, UINT64) { return true; });
      if (!data.found)
        state = AttachmentState::kUnreadable;
      else if (!data.complete)
        state = data.size > 0 ? AttachmentState::kIncomplete : AttachmentState::kUnreadable;
    }
  } catch (const CFileException&) {
    state = AttachmentState::kUnreadable;
  }
  if (state == AttachmentState::kWhole && !reader.DamagedBlocks().empty()) state = AttachmentState::kDamaged;
  reader.SwapDamagedBlocks(items);
  for (UINT64 bid : items) reader.NoteDamagedBlock(bid);
  return state;
}
// An RTF body is never larger than the decompressor's own bound.
constexpr UINT64 kMaxRtfBytes = 0x1E00000;
// The text view shows a plain body's first bytes up to this many: more is more than a
// view can show, and the whole would be held again as UTF-16 and again by the toolkit.
constexpr UINT64 kMaxShownBodyBytes = UINT64{8} << 20;

// path with its ".tmp" ending replaced by ext.
CString WithExtension(const CString& path, const char* ext) {
  if (path.GetLength() < 4) return CString();
  return path.Left(path.GetLength() - 4) + ext;
}

bool WriteBytes(const CString& path, const void* data, size_t size) {
  try {
    CFile file;
    if (!file.Open(path, CFile::modeCreate | CFile::modeWrite)) return false;
    if (size > 0) file.Write(data, static_cast<UINT>(size));
    file.Close();
    return true;
  } catch (const CFileException&) {
    return false;
  }
}

// A text view ends its text at a NUL character (an RTF "\'00" gives one): they go.
CString ShownText(CString text) {
  text.Remove(u'\0');
  return text;
}

// The plain body as the text view shows it: its first kMaxShownBodyBytes, ended at a
// whole UTF-16 unit.
CString ShownBody(const ItemRecord& item, const MessageRecord& message, bool ansi) {
  const bool eightBit = !message.BodyUtf16(!ansi);
  UINT64 limit = std::min(message.cbBody, kMaxShownBodyBytes);
  if (!eightBit) limit -= limit % 2;
  if (!message.pbBody || limit == 0) return CString();
  return ShownText(preview::ItemText(item, message.pbBody, eightBit, limit));
}

// The RTF file read through the stream callback, as the rich view's loader reads it.
std::string ReadRtfFile(const CString& path) {
  std::string rtf;
  CFile file;
  if (!file.Open(path, CFile::modeRead)) return rtf;
  BYTE buffer[4096];
  for (;;) {
    int32_t read = 0;
    EditStreamReadCallback(reinterpret_cast<uintptr_t>(&file), buffer, sizeof buffer, &read);
    if (read <= 0 || rtf.size() + static_cast<size_t>(read) > kMaxRtfBytes) break;
    rtf.append(reinterpret_cast<const char*>(buffer), static_cast<size_t>(read));
  }
  return rtf;
}

// A contact's picture is a small image; one claimed or found larger is not kept.
constexpr UINT64 kMaxContactPictureBytes = UINT64{4} << 20;

// Saves the item's attachment number (from 1) as its contact picture at path, streamed
// from its blocks within the item's read budget and kMaxContactPictureBytes: the path, or
// empty (and no file) when it is not a whole picture of that size.
CString SaveContactPicture(PstClass& reader, ItemRecord& item, int number, const CString& path) {
  AttachmentRecord* a = item.pAttachments;
  for (int n = 1; a && n < number; ++n) a = a->pNext;
  if (!a || a->nAttachMethod == kAttachEmbeddedMessage || a->cbData > kMaxContactPictureBytes) return CString();
  ItemReadScope scope(reader, item.readBudget.get());
  CFile file;
  if (!file.Open(path, CFile::modeCreate | CFile::modeReadWrite)) return CString();
  bool written = true;
  UINT64 total = 0;
  const writer::AttachmentData data =
      writer::StreamAttachment(reader, *a, [&file, &written, &total](const BYTE* bytes, UINT64 n) {
        if (n > kMaxContactPictureBytes - total) return false;
        total += n;
        try {
          writer::WriteAll(file, bytes, n);
        } catch (const CFileException&) {
          written = false;
        }
        return written;
      });
  file.Close();
  if (!written || !data.complete || data.size == 0) {
    std::remove(path.ToUtf8().c_str());
    return CString();
  }
  return path;
}

}  // namespace

// ---- the click and the worker ----

LRESULT CMainFrame::OnGridRowClicked(WPARAM wParam) {
  // A stopped worker that has not ended yet still uses the reader.
  if (IsBusy()) {
    Refuse(kStopFirst);
    return 0;
  }
  if (!m_pReader) return 0;
  m_nClickedItemIndex = static_cast<int>(wParam);
  theApp.SetProcessRunning(1);
  theApp.ClearWorkFolder();
  if (CDovraneStaticViewer* viewer = GetPreviewViewer()) {
    viewer->Reset();
    viewer->SetLoading(true);
  }
  WorkerStart start = StartNow();
  start.rowId = m_nClickedItemIndex;
  BeginWorker(PreviewThreadProc, std::move(start));
  return 1;
}

void CMainFrame::PreviewThreadProc(CMainFrame* frame, const WorkerStart& start) {
  frame->BuildItemPreview(start, start.rowId);
  // Cleared here rather than in the builder: the listing's preview runs inside the
  // listing's own run, which clears the flag itself when it ends.
  theApp.SetProcessRunning(0);
}

CMainFrame::PreviewLoadingShown::~PreviewLoadingShown() {
  ui::RunOnUiThread([this] {
    if (CDovraneStaticViewer* viewer = frame->GetPreviewViewer()) viewer->SetLoading(false);
  });
}

// ---- the blank page ----

CString CMainFrame::MakeBlankPreviewPage() {
  CString folder = theApp.GetWorkFolderPath();
  if (folder.IsEmpty()) return CString();
  if (folder.Right(1) != "/") folder += "/";
  const CString path = WithExtension(preview::UniqueTempName(folder), ".html");
  if (path.IsEmpty()) return path;
  const std::string bytes = preview::BlankPageBytes();
  WriteBytes(path, bytes.data(), bytes.size());
  return path;
}

// ---- the Name/Value fillers ----

void CMainFrame::ShowPropertyRows(const std::vector<std::pair<CString, CString>>& rows) {
  ui::RunOnUiThread([&] {
    CDovraneStaticViewer* viewer = GetPreviewViewer();
    if (!viewer) return;
    for (const auto& row : rows) viewer->AddProperty(row.first, row.second);
    // The first rows stay in sight: a contact's name and addresses come first.
    if (viewer->m_listProperties->GetItemCount() > 0) viewer->m_listProperties->EnsureVisible(0);
  });
}

int CMainFrame::ShowContactProperties(ItemRecord* item) {
  if (!item) return 0;
  ShowPropertyRows(preview::ContactRows(*item, false));
  return 1;
}

int CMainFrame::ShowContactPropertiesA(ItemRecord* item) {
  if (!item) return 0;
  ShowPropertyRows(preview::ContactRows(*item, true));
  return 1;
}

int CMainFrame::ShowAppointmentProperties(ItemRecord* item) {
  if (!item) return 0;
  ShowPropertyRows(preview::AppointmentRows(*item, false));
  return 1;
}

int CMainFrame::ShowAppointmentPropertiesA(ItemRecord* item) {
  if (!item) return 0;
  ShowPropertyRows(preview::AppointmentRows(*item, true));
  return 1;
}

int CMainFrame::ShowDistListMembers(ItemRecord* item) {
  if (!item || !item->pDistListMembers) return 0;
  ShowPropertyRows(preview::DistListRows(*item));
  return 1;
}

// ---- the builder ----

void CMainFrame::BuildItemPreview(const WorkerStart& start, int rowId) {
  PstClass* reader = start.reader.get();
  MessageRow row;
  bool found = false;
  // The body says that the item is coming until the builder ends, however it ends.
  const PreviewLoadingShown loadingShown{this};
  ui::RunOnUiThread([&] {
    if (CDovraneStaticViewer* viewer = GetPreviewViewer()) viewer->SetLoading(true);
    CDovraneGridCtrl* grid = GetMessageGrid();
    if (const MessageRow* r = grid ? grid->GetRowById(rowId) : nullptr) {
      row = *r;
      found = true;
    }
  });
  if (!found || !reader) return;
  // A file cut short or failing since the scan: the user hears that, and why, and sees
  // nothing that its reads made of zeros.
  auto saidUnreadable = [this, reader, &start] {
    if (!SaidUnreadable(this, *reader, start.pstPath)) return false;
    ui::RunOnUiThread([&] {
      if (CDovraneStaticViewer* viewer = GetPreviewViewer()) viewer->Reset();
    });
    ShowPreview(MakeBlankPreviewPage());
    return true;
  };
  if (saidUnreadable()) return;

  const bool deep = start.settings.nRecoveryMode == RECOVERY_MODE_DEEP;
  const bool ansi = reader->PstType() == PST_TYPE_ANSI;
  const size_t index = row.data;
  UINT64 nid = 0;
  OwnedItem item(nullptr, ItemDeleter{reader});
  bool partial = false;
  try {
    if (deep) {
      if (index < reader->DeepHits().size()) {
        const DeepScanHit hit = reader->DeepHits()[index];
        item.reset(reader->LoadItemAtOffset(hit.ib, hit.cb));
      }
    } else if (index < reader->Nodes().size()) {
      nid = reader->Nodes()[index].nid;
      item.reset(reader->LoadItemWithEntryId(nid));
    }
  } catch (const CFileException&) {
    item.reset();
  }
  if (saidUnreadable()) return;

  ShowPreview(MakeBlankPreviewPage());
  SendMessage(GetSafeHwnd(), WM_SELECT_OUTPUT_TAB, 1, 0);
  if (!item) {
    AppendLog(CString(kItemUnreadable));
    return;
  }

  // A fault of the program goes on to the worker's top, which logs it; the item is freed
  // on the way.
  try {
    BuildLoadedItemPreview(*reader, item.get(), row, nid, ansi);
  } catch (const CFileException&) {
    partial = true;
  }
  // Whatever the preview read of it, attachments included.
  const size_t damaged = reader->DamagedBlocks().size();
  const bool olderVersion = item->fOlderVersion != 0;
  item.reset();
  if (saidUnreadable()) return;
  if (partial) AppendLog(CString(kItemPartial));
  if (damaged > 0 || olderVersion) {
    std::string subject = row.cells[kColSubject].ToUtf8();
    for (char& c : subject)
      if (c == '\r' || c == '\n' || c == '\t') c = ' ';  // one log line
    CString line;
    if (damaged > 0)
      line.Format(
          "Damaged data in item \"%s\": %d block(s) failed their check or could not be read; it is shown "
          "and saved as read.",
          subject.c_str(), static_cast<int>(damaged));
    else
      line.Format("Item \"%s\" is %s; it is shown and saved as read.", subject.c_str(), kOlderVersionReason);
    AppendLog(line);
    // Kept for the run: the row stays marked when its folder is listed again.
    NoteRowDamaged(*reader, deep ? DeepRowKey(*reader, index) : nid);
    ui::RunOnUiThread([&] {
      if (CDovraneGridCtrl* grid = GetMessageGrid()) grid->MarkRowDamaged(rowId);
    });
  }
}

void CMainFrame::BuildLoadedItemPreview(PstClass& reader, ItemRecord* item, const MessageRow& row, UINT64 /*nid*/,
                                        bool ansi) {
  const MessageRecord* message = item->pMessage;
  if (!message) return;
  const CString messageClass = preview::ItemText(*item, item->pszMessageClass, ansi);
  const CString work = theApp.GetWorkFolderPath();
  if (work.IsEmpty()) return;
  const CString tmp = preview::UniqueTempName(work);

  // The display for the item's kind. An item without a kind shows its bodies as text.
  int display = PREVIEW_MESSAGE;
  CString mht, rtf, text;
  bool extractRtf = true;
  switch (item->nKind) {
    case ITEM_KIND_NOTE:
    case ITEM_KIND_JOURNAL:
    case ITEM_KIND_STICKY_NOTE:
    case ITEM_KIND_TASK:
    case ITEM_KIND_OTHER:
    case ITEM_KIND_REPORT:
      if (item->nKind == ITEM_KIND_OTHER && messageClass == "IPM.DistList") {
        display = theApp.m_nPreviewKind = PREVIEW_DISTLIST;
        extractRtf = false;
        break;
      }
      display = theApp.m_nPreviewKind = PREVIEW_MESSAGE;
      mht = WithExtension(tmp, ".mht");
      if (!mht.IsEmpty()) {
        try {
          // The view reads the file's start only: what it cannot show is not written.
          eml::WriteMessageStart(reader, item, mht, kMaxPreviewBytes);
        } catch (const CFileException&) {
          // The page stays unwritten; the text views show what there is.
        }
      }
      // An HTML body shows in the page; the text view only without one.
      if (!item->pMessage->pbHtml) text = ShownBody(*item, *item->pMessage, ansi);
      break;
    case ITEM_KIND_CONTACT: display = theApp.m_nPreviewKind = PREVIEW_CONTACT; break;
    case ITEM_KIND_APPOINTMENT: display = theApp.m_nPreviewKind = PREVIEW_APPOINTMENT; break;
    default: text = ShownBody(*item, *message, ansi); break;
  }
  // The writer above may have replaced the message record's bodies.
  message = item->pMessage;
  if (extractRtf && message && message->pbRtfCompressed && !tmp.IsEmpty()) {
    UINT64 length = 0;
    if (BYTE* decompressed = PstClass::DecompressRtf(message->pbRtfCompressed, message->cbRtfCompressed, &length)) {
      const CString path = WithExtension(tmp, ".rtf");
      if (WriteBytes(path, decompressed, static_cast<size_t>(length))) rtf = path;
      free(decompressed);
    }
  }

  // The header and the attachment names, each with how much of it could be read.
  std::vector<CString> names;
  std::vector<AttachmentState> states;
  // A pass of its own over the data, which the page above may have read already.
  const std::shared_ptr<ItemReadBudget> stateBudget = reader.NewItemReadBudget();
  for (AttachmentRecord* a = item->pAttachments; a; a = a->pNext) {
    const char16_t* name = a->pwszLongFilename ? a->pwszLongFilename.get() : a->pwszFilename.get();
    names.push_back(name ? CString(name) : CString());
    const bool listed = !names.back().IsEmpty() && names.back().CompareNoCase(CString(kRtfBodyName)) != 0;
    states.push_back(listed ? ReadAttachmentState(reader, *item, *a, stateBudget.get()) : AttachmentState::kWhole);
  }
  const CString to = message ? preview::ItemText(*item, message->pszDisplayTo, ansi) : CString();
  ui::RunOnUiThread([&] {
    CDovraneStaticViewer* viewer = GetPreviewViewer();
    if (!viewer) return;
    viewer->m_strSubject = row.cells[kColSubject];
    viewer->m_strFrom = row.cells[kColFrom];
    viewer->m_strDate = row.cells[kColDateTime];
    viewer->m_strTo = to;
    if (!reader.DamagedBlocks().empty())
      viewer->m_strDamaged = CString(kDamagedHeader);
    else if (item->fOlderVersion)
      viewer->m_strDamaged = CString(std::string("Older copy: ") + kOlderVersionReason + ".");
    else
      viewer->m_strDamaged = CString();
    for (size_t i = 0; i < names.size(); ++i)
      if (!names[i].IsEmpty() && names[i].CompareNoCase(CString(kRtfBodyName)) != 0)
        viewer->AddAttachment(names[i], states[i]);
    viewer->Refresh();
  });

  const CString rtfText = rtf.IsEmpty() ? CString() : ShownText(RtfToText(ReadRtfFile(rtf)));
  if (display == PREVIEW_MESSAGE) {
    if (message && message->pbHtml && item->nKind != ITEM_KIND_NONE) {
      if (!mht.IsEmpty() && ui::PathExists(mht)) {
        ui::RunOnUiThread([&] {
          if (CDovraneStaticViewer* viewer = GetPreviewViewer()) viewer->ShowControls(true, false);
        });
        ShowPreview(mht);
      }
      return;
    }
    ui::RunOnUiThread([&] {
      CDovraneStaticViewer* viewer = GetPreviewViewer();
      if (!viewer) return;
      viewer->ShowBodies(true, false);
      if (!text.IsEmpty()) viewer->m_editBody->ChangeValue(ToWx(text));
      if (!rtf.IsEmpty()) viewer->m_richBody->ChangeValue(ToWx(rtfText));
    });
    return;
  }

  // Contacts, appointments and distribution lists: the picture is kept for later use.
  for (size_t i = 0; i < names.size(); ++i) {
    if (names[i].CompareNoCase(CString(kContactPictureName)) != 0) continue;
    try {
      const CString saved =
          SaveContactPicture(reader, *item, static_cast<int>(i + 1), work + CString(kContactPictureName));
      if (!saved.IsEmpty()) theApp.m_strContactPicturePath = saved;
    } catch (const CFileException&) {}
    break;
  }
  ui::RunOnUiThread([&] {
    CDovraneStaticViewer* viewer = GetPreviewViewer();
    if (!viewer) return;
    viewer->ShowBodies(false, true);
    if (!rtf.IsEmpty()) viewer->m_richBody->ChangeValue(ToWx(rtfText));
    viewer->m_listProperties->DeleteAllItems();
  });
  if (display == PREVIEW_CONTACT) {
    if (item->pContact) ansi ? ShowContactPropertiesA(item) : ShowContactProperties(item);
  } else if (display == PREVIEW_APPOINTMENT) {
    ansi ? ShowAppointmentPropertiesA(item) : ShowAppointmentProperties(item);
  } else {
    ShowDistListMembers(item);
  }
}
