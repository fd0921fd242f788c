#include "app/save_folders.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <unordered_set>

#include "app/controls/message_row.h"
#include "app/main_frame.h"
#include "app/pelliton_app.h"
#include "app/shell.h"
#include "app/text.h"
#include "export/message_writer.h"
#include "export/safe_name.h"
#include "items/item_records.h"
#include "reader/format.h"
#include "reader/item_summary.h"
#include "reader/pst_class.h"

namespace savefolders {

namespace {

constexpr int kMaxNameTries = 100000;

std::string Native(const CString& name) { return plat::NativePath(name); }

int OpenFolderAt(int parent, const CString& name) {
  return ::openat(parent, Native(name).c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

bool WriteWhole(int fd, const char* data, size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

// Copies the whole file at source to out; false when source is empty (a writer that
// gave nothing) or a read or write fails.
bool CopyInto(int out, const CString& source) {
  const int in = ::open(Native(source).c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (in < 0) return false;
  char buffer[1 << 16];
  size_t total = 0;
  bool ok = true;
  for (;;) {
    const ssize_t n = ::read(in, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) ok = false;
    if (n <= 0) break;
    if (!WriteWhole(out, buffer, static_cast<size_t>(n))) {
      ok = false;
      break;
    }
    total += static_cast<size_t>(n);
  }
  ::close(in);
  return ok && total > 0;
}

struct ItemFreer {
  PstClass* reader;
  void operator()(ItemRecord* item) const { reader->FreeItem(item); }
};

// Writes the item with the writer of its kind to path; the extension its file gets, or
// null when the writer failed.
const char* WriteItem(PstClass& reader, ItemRecord* item, UINT64 nid, const CString& path) {
  try {
    switch (item->nKind) {
      case ITEM_KIND_CONTACT: reader.SaveContactAsVcf(item, path); break;
      case ITEM_KIND_APPOINTMENT: reader.SaveAppointmentAsIcs(item, path); break;
      // No folder: a path that cannot be opened must not send the writer elsewhere.
      default: reader.SaveMessageAsEml(item, path, nid, 0, CString()); break;
    }
  } catch (...) {
    return nullptr;
  }
  return ExtensionFor(item->nKind);
}

// The candidates of a folder: its message nodes, or the Deep hits.
template <class Visit>
void ForEachCandidate(PstClass& reader, const CheckedFolder& folder, Visit&& visit) {
  if (folder.deepHits) {
    const std::vector<DeepScanHit>& hits = reader.m_vecDeepHits;
    for (size_t k = 0; k < hits.size(); ++k)
      if (!visit(static_cast<INT64>(k))) return;
    return;
  }
  const std::vector<NodeRecord>& nodes = reader.m_vecNodes;
  const INT64 count = static_cast<INT64>(nodes.size());
  if (folder.nodeIndex < 0 || folder.nodeIndex >= count) return;
  std::unordered_set<INT64> chain;  // a damaged sibling chain must not loop
  for (INT64 child = nodes[static_cast<size_t>(folder.nodeIndex)].FirstChild();
       child >= 0 && child < count && chain.insert(child).second; child = nodes[static_cast<size_t>(child)].NextSibling()) {
    if (PstClass::GetNidType(nodes[static_cast<size_t>(child)].nid) != kNidTypeMessage) continue;
    if (!visit(child)) return;
  }
}

enum Outcome { kSaved, kIncomplete, kFailed, kNotAnItem };

// Loads candidate index of folder, writes it to staging and copies it into the current
// folder under a name made from its subject (*subject gets the subject).
Outcome SaveOne(PstClass& reader, const CheckedFolder& folder, INT64 index, FolderMaker& maker, const CString& staging,
                CString* subject) {
  UINT64 nid = 0;
  std::unique_ptr<ItemRecord, ItemFreer> item(nullptr, ItemFreer{&reader});
  if (folder.deepHits) {
    const DeepScanHit hit = reader.m_vecDeepHits[static_cast<size_t>(index)];
    const ItemSummary* summary = reader.GetDeepItemSummary(hit.ib, hit.cb);
    // Only the hits that the Deep list shows are items of "Lost & Found".
    if (!summary || !IsListedDeepSummary(*summary)) return kNotAnItem;
    *subject = summary->m_strSubject;
    item.reset(reader.LoadItemAtOffset(hit.ib, hit.cb));
  } else {
    nid = reader.m_vecNodes[static_cast<size_t>(index)].nid;
    *subject = reader.GetItemSummary(nid)->m_strSubject;
    item.reset(reader.LoadItemWithEntryId(nid));
  }
  if (!item) return kFailed;
  CFile::Remove(staging);
  const char* ext = WriteItem(reader, item.get(), nid, staging);
  // A body or attachment the item names but that could not be read: the file holds what
  // was read, and the item is not counted as whole.
  const bool message = item->nKind != ITEM_KIND_CONTACT && item->nKind != ITEM_KIND_APPOINTMENT;
  const bool incomplete = item->fBodyNotRead || (message && eml::LastWriteStats().incompleteParts > 0);
  item.reset();
  const bool saved = ext && !maker.AddFile(*subject, CString(ext), staging).IsEmpty();
  CFile::Remove(staging);
  return saved ? (incomplete ? kIncomplete : kSaved) : kFailed;
}

}  // namespace

// ---- names ----

const char* ExtensionFor(int32_t kind) {
  switch (kind) {
    case ITEM_KIND_CONTACT: return ".vcf";
    case ITEM_KIND_APPOINTMENT: return ".ics";
    default: return ".eml";
  }
}

CString FolderNameFor(const CString& label) { return exportname::SafeFileName(label, CString("Folder"), kMaxStemBytes); }

CString ItemStemFor(const CString& subject) {
  return exportname::SafeFileName(subject, CString("Untitled"), kMaxStemBytes);
}

CString TopFolderNameFor(const CString& pstPath) {
  CString name = pstPath.Mid(pstPath.ReverseFind(u'/') + 1);
  const int dot = name.ReverseFind(u'.');
  if (dot > 0) name = name.Left(dot);
  return FolderNameFor(name);
}

CString LabelWithoutCount(const CString& label) {
  const int open = label.ReverseFind(u'[');
  if (open < 0 || label.GetAt(label.GetLength() - 1) != u']') return label;
  for (int i = open + 1; i < label.GetLength() - 1; ++i)
    if (!plat::IsAsciiDigit(label.GetAt(i))) return label;
  return label.Left(open);
}

CString NameSet::Take(const CString& stem, const CString& ext, const std::function<Made(const CString&)>& make) {
  for (int n = 1; n <= kMaxNameTries; ++n) {
    CString name = stem;
    if (n > 1) name.AppendFormat(" (%d)", n);
    name += ext;
    CString folded = name;
    folded.MakeLower();
    if (m_taken.count(folded)) continue;
    const Made made = make(name);
    if (made == kFailed) return CString();
    // Taken either way: by this save, or by something that was there before it.
    m_taken.insert(folded);
    if (made == kMade) return name;
  }
  return CString();
}

// ---- folders ----

FolderMaker::~FolderMaker() {
  CloseFrom(0);
  if (m_nDestination >= 0) ::close(m_nDestination);
}

void FolderMaker::CloseFrom(size_t depth) {
  while (m_vecOpen.size() > depth) {
    ::close(m_vecOpen.back().fd);
    m_vecOpen.pop_back();
  }
}

bool FolderMaker::Open(const CString& destination) {
  // The chosen folder itself is the user's: a link there is followed, as the picker did.
  m_nDestination = ::open(Native(destination).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  m_strDestination = destination;
  return m_nDestination >= 0;
}

bool FolderMaker::EnterFolder(const std::vector<FolderStep>& path) {
  if (m_nDestination < 0) return false;
  size_t keep = 0;
  while (keep < m_vecOpen.size() && keep < path.size() && m_vecOpen[keep].key == path[keep].key) ++keep;
  CloseFrom(keep);
  for (size_t i = keep; i < path.size(); ++i) {
    const int parent = CurrentFd();
    const void* key = path[i].key;
    CString name;
    auto made = m_mapMade.find(key);
    if (made != m_mapMade.end()) {
      name = made->second;
    } else {
      name = m_mapNames[i == 0 ? nullptr : path[i - 1].key].Take(
          FolderNameFor(path[i].label), CString(), [parent](const CString& candidate) {
            if (::mkdirat(parent, Native(candidate).c_str(), 0700) == 0) return NameSet::kMade;
            return errno == EEXIST ? NameSet::kExists : NameSet::kFailed;
          });
      if (name.IsEmpty()) return false;
      m_mapMade[key] = name;
      if (i == 0 && m_strTop.IsEmpty()) m_strTop = name;
    }
    const int fd = OpenFolderAt(parent, name);
    if (fd < 0) return false;
    m_vecOpen.push_back(Level{key, fd, name});
  }
  return true;
}

CString FolderMaker::AddFile(const CString& stem, const CString& ext, const CString& source) {
  const int folder = CurrentFd();
  if (folder < 0) return CString();
  int out = -1;
  // The stem is made safe here too: this is the one place files are made.
  const CString name = m_mapNames[m_vecOpen.empty() ? nullptr : m_vecOpen.back().key].Take(
      ItemStemFor(stem), ext, [folder, &out](const CString& candidate) {
        out = ::openat(folder, Native(candidate).c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (out >= 0) return NameSet::kMade;
        return errno == EEXIST ? NameSet::kExists : NameSet::kFailed;
      });
  if (name.IsEmpty()) return CString();
  const bool copied = CopyInto(out, source);
  const bool closed = ::close(out) == 0;
  if (copied && closed) return name;
  ::unlinkat(folder, Native(name).c_str(), 0);
  return CString();
}

CString FolderMaker::CurrentPath() const {
  CString path;
  for (const Level& level : m_vecOpen) path += (path.IsEmpty() ? CString() : CString("/")) + level.name;
  return path;
}

// ---- the save ----

INT64 CountItems(PstClass& reader, const CheckedFolder& folder) {
  INT64 count = 0;
  ForEachCandidate(reader, folder, [&](INT64) { return ++count, true; });
  return count;
}

SaveResult SaveCheckedFolders(PstClass& reader, const std::vector<CheckedFolder>& folders, const CString& destination,
                              const CString& staging, const SaveHooks& hooks) {
  SaveResult result;
  FolderMaker maker;
  if (!maker.Open(destination)) {
    result.end = SaveResult::kNoDestination;
    return result;
  }
  // Items are saved once, in the last checked folder that shows them: an Advanced run
  // without a root with children shows the root's items again under "Lost & Found".
  std::map<INT64, size_t> owner;
  for (size_t i = 0; i < folders.size(); ++i) owner[folders[i].deepHits ? -2 : folders[i].nodeIndex] = i;
  auto owns = [&](size_t i) {
    const INT64 key = folders[i].deepHits ? -2 : folders[i].nodeIndex;
    return (folders[i].deepHits || key >= 0) && owner[key] == i;
  };
  INT64 total = 0;
  for (size_t i = 0; i < folders.size(); ++i)
    if (owns(i)) total += CountItems(reader, folders[i]);
  INT64 done = 0;
  if (hooks.progress) hooks.progress(0, total);

  for (size_t i = 0; i < folders.size() && result.end == SaveResult::kCompleted; ++i) {
    const CheckedFolder& folder = folders[i];
    if (!hooks.running()) {
      result.end = SaveResult::kStopped;
      break;
    }
    if (folder.path.empty()) continue;
    if (!maker.EnterFolder(folder.path)) {
      result.end = SaveResult::kNoDestination;
      break;
    }
    result.topFolder = maker.TopPath();
    if (!owns(i)) continue;
    // Log lines are lines: text from the file brings no line break into them.
    const CString label(eml::OneLine(folder.path.back().label.ToUtf8()));
    if (hooks.folder) hooks.folder(label);
    hooks.log("Saving items of " + label + " folder....");
    ForEachCandidate(reader, folder, [&](INT64 index) {
      if (!hooks.running()) {
        result.end = SaveResult::kStopped;
        return false;
      }
      CString subject;
      const Outcome outcome = SaveOne(reader, folder, index, maker, staging, &subject);
      if (outcome == kSaved) ++result.saved;
      if (outcome == kIncomplete) {
        ++result.incomplete;
        hooks.log("Item \"" + CString(eml::OneLine(subject.ToUtf8())) + "\" of " + label +
                  " folder saved incomplete: a body or attachment of it could not be read.");
      }
      if (outcome == kFailed) {
        ++result.failed;
        hooks.log("Unable to save item \"" + CString(eml::OneLine(subject.ToUtf8())) + "\" of " + label +
                  " folder, item skipped.");
      }
      if (hooks.progress) hooks.progress(++done, total);
      return true;
    });
  }
  return result;
}

bool IsWritableFolder(const CString& path) {
  struct stat st {};
  const std::string native = Native(path);
  return !path.IsEmpty() && ::stat(native.c_str(), &st) == 0 && S_ISDIR(st.st_mode) &&
         ::access(native.c_str(), W_OK | X_OK) == 0;
}

CString ClosingText(const SaveResult& result) {
  const char* head = result.end == SaveResult::kCompleted ? "Saving process completed for selected folders."
                     : result.end == SaveResult::kStopped
                         ? "Saving process stopped for selected folders."
                         : "Saving process aborted, a folder could not be created in the selected location.";
  CString text;
  text.Format("%s Items saved: %lld, items saved incomplete: %lld, items failed: %lld.", head,
              static_cast<long long>(result.saved), static_cast<long long>(result.incomplete),
              static_cast<long long>(result.failed));
  return text;
}

}  // namespace savefolders

// ---- the Save command and its worker ----

namespace {

const char* const kWorkFolderUnusable = "Saving process aborted, the temporary folder cannot be used.";

// The checked folders in pre-order, each with the items on its way down from the top.
// The top item (the PST path) becomes a folder named after the file; the Deep
// "Lost & Found" loses its count.
std::vector<savefolders::CheckedFolder> CollectCheckedFolders(CXHtmlTree& tree) {
  std::vector<savefolders::CheckedFolder> folders;
  for (wxTreeItemId item = tree.GetFirstCheckedItem(); item.IsOk(); item = tree.GetNextCheckedItem(item)) {
    savefolders::CheckedFolder folder;
    if (const auto* data = dynamic_cast<const CFolderItemData*>(tree.GetItemData(item))) {
      folder.deepHits = data->m_pDeepHits != nullptr;
      folder.nodeIndex = folder.deepHits ? -1 : data->m_nNodeIndex;
    }
    for (wxTreeItemId at = item; at.IsOk() && at != tree.GetRootItem(); at = tree.GetItemParent(at))
      folder.path.insert(folder.path.begin(), savefolders::FolderStep{at.GetID(), FromWx(tree.GetItemText(at))});
    if (folder.path.empty()) continue;
    folder.path.front().label = savefolders::TopFolderNameFor(folder.path.front().label);
    if (folder.deepHits) folder.path.back().label = savefolders::LabelWithoutCount(folder.path.back().label);
    folders.push_back(std::move(folder));
  }
  return folders;
}

}  // namespace

void CMainFrame::OnRecoverySave() {
  ui::PathRequest request;
  request.kind = ui::PathRequest::kFolder;
  request.owner = this;
  request.title = "Select folder to save items of the checked folders";
  const CString destination = ui::PickPath(request);
  if (destination.IsEmpty()) return;
  if (!savefolders::IsWritableFolder(destination))
    return Refuse("Unable to save items in the selected folder, please select another folder.");
  // Tree items without a reader have nothing behind them to save.
  if (!m_pReader) return Refuse("Please select PST file to recover data.");
  auto job = std::make_shared<savefolders::SaveJob>();
  job->destination = destination;
  job->folders = CollectCheckedFolders(*GetFolderTree());
  m_pSaveJob = job;
  theApp.SetProcessRunning(1);
  SendMessage(GetSafeHwnd(), WM_SELECT_OUTPUT_TAB, 0, 0);
  ShowProgress(true);
  BeginWorker(SaveFoldersThreadProc);
}

void CMainFrame::SaveFoldersThreadProc(CMainFrame* frame) {
  const std::shared_ptr<savefolders::SaveJob> job = frame->m_pSaveJob;
  frame->AppendLog("Saving items of the checked folders in " + job->destination + "....");
  savefolders::SaveHooks hooks;
  hooks.running = [] { return theApp.IsProcessRunning() != 0; };
  hooks.log = [frame](const CString& line) { frame->AppendLog(line); };
  hooks.folder = [frame](const CString& label) { frame->ShowStatus("Saving items of " + label + " folder...."); };
  hooks.progress = [frame](INT64 done, INT64 total) {
    if (done == 0)
      SendMessage(frame->GetSafeHwnd(), WM_PROGRESS_SETRANGE, 0, static_cast<LPARAM>(total));
    else
      frame->SendProgressPos(done);
  };
  const CString work = theApp.GetWorkFolderPath();
  savefolders::SaveResult result;
  if (!work.IsEmpty())
    result = savefolders::SaveCheckedFolders(*frame->m_pReader, job->folders, job->destination, work + "SaveItem.tmp",
                                             hooks);
  frame->ShowProgress(false);
  theApp.SetProcessRunning(0);
  const CString text = work.IsEmpty() ? CString(kWorkFolderUnusable) : savefolders::ClosingText(result);
  frame->ShowStatus(text);
  if (!result.topFolder.IsEmpty()) {
    CString where = job->destination;
    if (where.GetAt(where.GetLength() - 1) != u'/') where += u'/';
    frame->AppendLog("Items are saved in " + where + result.topFolder + ".");
  }
  frame->AppendLog(text);
  frame->InformFromWorker(text);
}
