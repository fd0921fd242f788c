// Links every object of the reader library and nothing above it (no items/ or export/):
// a reader made here, whose item and export members are never called, opens real samples,
// loads them as a Standard listing does and lists their folders.
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "reader/pst_class.h"
#include "support/test_paths.h"

namespace {

struct Sample {
  const char* file;
  bool ansi;
  // The folders under the root as the folder tree shows them, two spaces per level.
  std::vector<std::string> folders;
};

// The folder records below index, each child chain shown last child first as the folder
// tree does; messages and system nodes are not folders.
void ListFolders(PstClass& r, int64_t index, int depth, std::vector<std::string>* out) {
  const std::vector<NodeRecord>& nodes = r.Nodes();
  std::vector<int64_t> chain;
  for (int64_t c = nodes[static_cast<size_t>(index)].FirstChild();
       c >= 0 && static_cast<size_t>(c) < nodes.size() && chain.size() < nodes.size();
       c = nodes[static_cast<size_t>(c)].NextSibling())
    chain.push_back(c);
  for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
    const UINT64 nid = nodes[static_cast<size_t>(*it)].nid;
    const DWORD type = PstClass::GetNidType(nid);
    if (type != 2 && type != 3) continue;
    CString name = r.GetFolderName(nid);
    if (name.Left(9) == "NID_TYPE_") continue;
    name.TrimRight();
    out->push_back(std::string(2 * static_cast<size_t>(depth), ' ') + name.ToUtf8());
    if (depth < 64) ListFolders(r, *it, depth + 1, out);
  }
}

// Loads the sample and compares its folder list; an empty string when they agree.
std::string Check(const Sample& s) {
  const std::string path = testpaths::SharedPstDir() + "/" + s.file;
  std::unique_ptr<PstClass> r = MakePstReader(s.ansi);
  if (!r->Open(CString(path))) return "cannot open " + path;
  if (!r->CheckHeader()) return "not a PST file";
  const int version = r->DetectFileVersion();
  if (version != (s.ansi ? PST_VERSION_ANSI : PST_VERSION_UNICODE)) return "unexpected format";
  const BYTE encryption = r->DetectEncryption(version);
  r->SetPstType(s.ansi ? PST_TYPE_ANSI : PST_TYPE_UNICODE);
  r->SetEncryption(encryption);
  if (!r->ReadHeader(encryption)) return "header read failed";
  if (!r->LoadNodeBTree()) return "node B-tree load failed";
  char spill[] = "/tmp/reader_alone_XXXXXX";
  const int fd = mkstemp(spill);
  if (fd < 0) return "no spill file";
  close(fd);
  const bool spillOpen = r->OpenSpill(CString(spill));
  std::string error;
  if (!spillOpen)
    error = "no spill file";
  else if (!r->LoadBlockBTree())
    error = "block B-tree load failed";
  else if (r->LoadNamedPropertyMap() == -1)
    error = "named-property map load failed";
  if (spillOpen) r->CloseSpill();
  std::remove(spill);
  if (!error.empty()) return error;
  r->SetNodes(r->BuildFolderTree());
  r->ReadFileContext();

  std::vector<std::string> folders;
  for (size_t i = 0; i < r->Nodes().size(); ++i) {
    const NodeRecord& n = r->Nodes()[i];
    if (n.nid == 0 || n.nid != static_cast<UINT64>(n.nidParent)) continue;
    ListFolders(*r, static_cast<int64_t>(i), 0, &folders);
    break;
  }
  r->Close();
  if (folders == s.folders) return std::string();
  std::string got = "folders differ; listed:";
  for (const std::string& f : folders) got += "\n  [" + f + "]";
  return got;
}

}  // namespace

int main() {
  const Sample samples[] = {
      {"PstReader__hughbe_Outlook.pst",
       false,
       {"SPAM Search Folder 2",
        "Top of Personal Folders",
        "  Deleted Items",
        "  Inbox",
        "  Outbox",
        "  Sent Items",
        "  Calendar",
        "  Contacts",
        "  Journal",
        "  Notes",
        "  Tasks",
        "  Drafts",
        "  RSS Feeds",
        "  Junk E-mail",
        "Search Root",
        "  All Messages",
        "  Unread Mail",
        "  For Follow Up",
        "  Name",
        "IPM_VIEWS",
        "IPM_COMMON_VIEWS",
        "Freebusy Data",
        "Reminders",
        "To-Do Search",
        "ItemProcSearch",
        "Tracked Mail Processing"}},
      {"go-pst__32-bit.pst", true, {"Top of Personal Folders", "  Deleted Items", "  Calendar", "Search Root"}},
  };
  int failed = 0;
  for (const Sample& s : samples) {
    std::string error;
    try {
      error = Check(s);
    } catch (const std::exception& e) {
      error = e.what();
    }
    if (!error.empty()) {
      std::fprintf(stderr, "%s: %s\n", s.file, error.c_str());
      ++failed;
    }
  }
  // The class's own helpers still answer without a file.
  if (PstClass::GetNidTypeName(2) != "NID_TYPE_NORMAL_FOLDER") {
    std::fprintf(stderr, "unexpected NID type name\n");
    ++failed;
  }
  return failed ? 1 : 0;
}
