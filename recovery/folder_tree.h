// The folder tree a Standard or Advanced run shows, and the walk of one folder's items,
// without a window. The main window fills its tree and its grid from these walks and
// pst-probe prints them, so that what the tests and benchmarks see through the probe is
// what the window shows.
#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "platform/cstring.h"

class PstClass;
struct ItemSummary;

// The item under the store's item that holds the nodes whose parent was not found.
extern const char* const kLostAndFoundLabel;

// One folder as the walk meets it.
struct FolderTreeEntry {
  size_t number = 0;    // from 1, in the order the walk meets folders; 0 is the item filled
  size_t under = 0;     // the number of the folder it is shown under
  int64_t record = -1;  // its record in the reader's node list
  CString name;         // as shown
  bool deeper = false;  // nested too deep: shown under the deepest folder above it
};

// What the walk tells its user, on the walking thread.
class FolderTreeSink {
 public:
  virtual ~FolderTreeSink() = default;
  // Asked before each record; false ends the walk.
  virtual bool Running() { return true; }
  // One more folder or message record met (for the progress bar).
  virtual void Counted() {}
  // A folder to show, met after the folder it is shown under. The user shows each one
  // as the first child of that folder, so that siblings show in reverse order of meeting.
  virtual void Folder(const FolderTreeEntry& folder) = 0;
  // The message records met directly in folder `number`, when there are some, once the
  // walk of that folder has ended.
  virtual void Messages(size_t /*number*/, long long /*count*/) {}
};

// The walk of a run's folder records, in pre-order with a stack of its own, so that a
// chain of any depth costs no call depth. Each record is met once in the whole tree: a
// link to a record already met (a second parent, or a chain that loops) ends that chain
// and is counted as cut. Folders below kDeepestFolderLevel are shown under their ancestor
// at that level. One walk per tree: the records met, the "Folder #N" numbers and the
// counts go on from one Fill to the next.
class FolderTreeWalk {
 public:
  explicit FolderTreeWalk(PstClass& reader) : m_reader(reader) {}

  // Walks the folders below record `index`, numbering them from 1 below the item
  // numbered 0; returns the message records directly in `index`.
  long long Fill(int64_t index, FolderTreeSink& sink);

  long long LinksCut() const { return m_linksCut; }
  long long ListedDeeper() const { return m_listedDeeper; }

 private:
  PstClass& m_reader;
  std::vector<uint8_t> m_met;  // by record: met by this walk
  unsigned m_unnamed = 0;
  long long m_linksCut = 0;
  long long m_listedDeeper = 0;
};

// Where a mode's tree starts. Standard: the store's item, its folders below it. Advanced:
// the same with "Lost & Found" (record 0's children) as the store's first child, filled
// after the store; without a store record that has children, the first root record's
// children under "Lost & Found". No store: no tree.
struct FolderTreeShape {
  int64_t store = -1;         // the store's item's record; -1: no tree
  bool fillStore = false;     // its folders are filled below it
  int64_t lostAndFound = -1;  // "Lost & Found" is filled from this record; -1: none
};
FolderTreeShape FolderTreeShapeOf(const PstClass& reader, int recoveryMode);

// One line of the tree as shown, in display order.
struct FolderTreeLine {
  int depth = 0;  // 0 for the store's item
  CString name;
  long long count = 0;        // message records directly in the folder
  int64_t record = -1;        // the folder's record (the store's, or "Lost & Found"'s source); -1: lists nothing
  bool deeper = false;        // shown under the deepest folder above it
  bool lostAndFound = false;  // the "Lost & Found" item
};

// The whole tree of a Standard or Advanced run in display order, the store's item
// labelled storeLabel: the one place that decides the order of the folders and where
// "Lost & Found" goes. The window inserts the lines as they come, each as the last child
// of the line before it at one level less; pst-probe prints them. The walk's counts go to
// *walkCounts when given; progress, when given, hears Running and Counted as the walk
// goes (its Folder and Messages are not called).
struct FolderTreeCounts {
  long long linksCut = 0;
  long long listedDeeper = 0;
};
std::vector<FolderTreeLine> ShownFolderTree(PstClass& reader, int recoveryMode, const CString& storeLabel,
                                            FolderTreeCounts* walkCounts = nullptr, FolderTreeSink* progress = nullptr);

// The folder listing's walk: calls listed(record, summary) for each node of folder
// `folder`'s child chain that the listing shows (IsListedNode), in chain order, with its
// summary read once (valid until the next call). A chain that meets a record again ends
// there. Ends early when running() turns false. A large folder's summaries are read on
// copies of the reader (OpenCopy) on threads of their own, which moves the reader's node
// list: the caller holds no reference into it across the call. Without copies the reader
// reads them itself.
void ForEachListedChild(PstClass& reader, int64_t folder, const std::function<bool()>& running,
                        const std::function<void(int64_t record, const ItemSummary& summary)>& listed);
