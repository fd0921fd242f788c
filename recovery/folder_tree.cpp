#include "recovery/folder_tree.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
#include <unordered_set>

#include "platform/app_core.h"
#include "reader/item_summary.h"
#include "reader/pst_class.h"
#include "recovery/item_filter.h"
#include "recovery/row_marks.h"

const char* const kLostAndFoundLabel = "Lost & Found";

long long FolderTreeWalk::Fill(int64_t index, FolderTreeSink& sink) {
  const std::vector<NodeRecord>& nodes = m_reader.Nodes();
  const int64_t count = static_cast<int64_t>(nodes.size());
  if (index < 0 || index >= count) return 0;
  if (m_met.size() < nodes.size()) m_met.resize(nodes.size(), 0);
  m_met[static_cast<size_t>(index)] = 1;
  // A frame per folder being walked: its number, the next record of its chain and the
  // messages met directly in it. The record set bounds the stack.
  struct Frame {
    size_t number;
    int64_t next;
    long long messages;
  };
  std::vector<Frame> stack;
  stack.push_back(Frame{0, nodes[static_cast<size_t>(index)].FirstChild(), 0});
  size_t numbered = 0;
  long long topMessages = 0;
  while (!stack.empty()) {
    Frame& frame = stack.back();
    const int64_t child = frame.next;
    bool done = child < 0 || child >= count || !sink.Running();
    // A record met again is linked from a second parent, or its chain loops: the rest of
    // its chain was walked where it was first met.
    if (!done && m_met[static_cast<size_t>(child)]) {
      ++m_linksCut;
      done = true;
    }
    if (done) {
      const size_t number = frame.number;
      const long long messages = frame.messages;
      stack.pop_back();
      if (stack.empty()) topMessages = messages;
      if (messages > 0) sink.Messages(number, messages);
      continue;
    }
    m_met[static_cast<size_t>(child)] = 1;
    const NodeRecord& record = nodes[static_cast<size_t>(child)];
    frame.next = record.NextSibling();
    const UINT64 nid = record.nid;
    const DWORD type = PstClass::GetNidType(nid);
    if (type != 2 && type != 3) {
      if (type == 4) ++frame.messages;
      sink.Counted();
      continue;
    }
    CString name = m_reader.GetFolderName(nid);
    if (name.IsEmpty()) name.Format("Folder #%u", ++m_unnamed);
    if (name == "NID_TYPE_NORMAL_MESSAGE") {
      ++frame.messages;
      sink.Counted();
      continue;
    }
    if (IsSkippedTypeName(name)) continue;
    sink.Counted();
    if (name == "NID_TYPE_NORMAL_FOLDER") name.Format("Folder #%u", ++m_unnamed);
    name.TrimRight();
    FolderTreeEntry entry;
    entry.number = ++numbered;
    // The frame's folder is at this level below the filled item; a folder below the
    // deepest level goes under its ancestor there.
    const size_t level = stack.size() - 1;
    entry.deeper = level >= kDeepestFolderLevel;
    if (entry.deeper) ++m_listedDeeper;
    entry.under = stack[std::min(level, kDeepestFolderLevel)].number;
    entry.record = child;
    entry.name = name;
    sink.Folder(entry);
    stack.push_back(Frame{entry.number, record.FirstChild(), 0});
  }
  return topMessages;
}

FolderTreeShape FolderTreeShapeOf(const PstClass& reader, int recoveryMode) {
  const std::vector<NodeRecord>& nodes = reader.Nodes();
  auto isRoot = [&](size_t i) { return nodes[i].nid == static_cast<UINT64>(nodes[i].nidParent); };
  FolderTreeShape shape;
  if (recoveryMode != RECOVERY_MODE_ADVANCED) {
    for (size_t i = 0; i < nodes.size(); ++i) {
      if (nodes[i].nid == 0 || !isRoot(i)) continue;
      shape.store = static_cast<int64_t>(i);
      shape.fillStore = true;
      return shape;
    }
    return shape;
  }
  // The store's root folder with children, "Lost & Found" showing the nodes whose parent
  // was not found (record 0's children).
  for (size_t i = 0; i < nodes.size(); ++i) {
    if (nodes[i].nid == 0 || !isRoot(i) || nodes[i].FirstChild() == -1) continue;
    shape.store = static_cast<int64_t>(i);
    shape.fillStore = true;
    shape.lostAndFound = 0;
    return shape;
  }
  // Without one: the first root record of any NID, its children under "Lost & Found".
  for (size_t i = 0; i < nodes.size(); ++i) {
    if (!isRoot(i)) continue;
    shape.store = static_cast<int64_t>(i);
    shape.lostAndFound = static_cast<int64_t>(i);
    return shape;
  }
  return shape;
}

namespace {

// The tree as the window builds it: each folder with its children in the order they were
// shown below it.
struct ShownFolder {
  FolderTreeLine line;
  std::vector<size_t> children;
};

class CollectingSink : public FolderTreeSink {
 public:
  CollectingSink(std::vector<ShownFolder>& folders, size_t top, FolderTreeSink* progress)
      : m_folders(folders), m_byNumber{top}, m_progress(progress) {}
  bool Running() override { return !m_progress || m_progress->Running(); }
  void Counted() override {
    if (m_progress) m_progress->Counted();
  }
  void Folder(const FolderTreeEntry& f) override {
    ShownFolder shown;
    shown.line.name = f.name;
    shown.line.record = f.record;
    shown.line.deeper = f.deeper;
    m_folders.push_back(std::move(shown));
    const size_t at = m_folders.size() - 1;
    m_folders[m_byNumber[f.under]].children.push_back(at);
    if (m_byNumber.size() <= f.number) m_byNumber.resize(f.number + 1);
    m_byNumber[f.number] = at;
  }
  void Messages(size_t number, long long count) override { m_folders[m_byNumber[number]].line.count = count; }

 private:
  std::vector<ShownFolder>& m_folders;
  std::vector<size_t> m_byNumber;
  FolderTreeSink* m_progress;
};

}  // namespace

std::vector<FolderTreeLine> ShownFolderTree(PstClass& reader, int recoveryMode, const CString& storeLabel,
                                            FolderTreeCounts* walkCounts, FolderTreeSink* progress) {
  std::vector<FolderTreeLine> lines;
  const FolderTreeShape shape = FolderTreeShapeOf(reader, recoveryMode);
  if (shape.store < 0) return lines;
  std::vector<ShownFolder> folders(1);
  folders[0].line.name = storeLabel;
  // A store's item that is not filled lists nothing: its record's children are "Lost &
  // Found"'s, and a message shows in one folder only.
  folders[0].line.record = shape.fillStore ? shape.store : -1;
  FolderTreeWalk walk(reader);
  if (shape.fillStore) {
    CollectingSink sink(folders, 0, progress);
    folders[0].line.count = walk.Fill(shape.store, sink);
  }
  if (shape.lostAndFound >= 0) {
    // Shown first below the store's item: it is inserted after the store's folders.
    ShownFolder lost;
    lost.line.name = kLostAndFoundLabel;
    lost.line.record = shape.lostAndFound;
    lost.line.lostAndFound = true;
    folders.push_back(std::move(lost));
    const size_t at = folders.size() - 1;
    folders[0].children.push_back(at);
    CollectingSink sink(folders, at, progress);
    const long long messages = walk.Fill(shape.lostAndFound, sink);
    folders[at].line.count = messages;
  }
  if (walkCounts) {
    walkCounts->linksCut = walk.LinksCut();
    walkCounts->listedDeeper = walk.ListedDeeper();
  }
  // Display order: each folder, then its children, the last shown first. The display
  // nests no deeper than one level below the deepest level.
  lines.reserve(folders.size());
  struct Step {
    size_t folder;
    int depth;
  };
  std::vector<Step> pending{{0, 0}};
  while (!pending.empty()) {
    const Step step = pending.back();
    pending.pop_back();
    FolderTreeLine line = std::move(folders[step.folder].line);
    line.depth = step.depth;
    lines.push_back(std::move(line));
    for (size_t child : folders[step.folder].children) pending.push_back(Step{child, step.depth + 1});
  }
  return lines;
}

namespace {

// Folders with fewer rows are listed on the caller's reader alone: opening copies of the
// reader costs more than they save there.
constexpr size_t kRowsForCopies = 2048;
// Copies of the reader that summarise a large folder's rows; the caller's thread only
// hands the rows on, in order.
constexpr unsigned kMostCopies = 4;
// Rows a copy takes at a time, and how many such batches the copies may run ahead of the
// rows handed on, so that a stopped or slow listing holds few summaries (2,048 rows). The
// caller's thread hands rows on faster than the copies summarise them and so waits for
// nearly every batch: a batch of 256 rows makes that wait, and the wake that ends it, a
// quarter as frequent as one of 64 did (the Advanced listing of a damaged 1 GB file made
// about 1,300 such waits and wakes with 64).
constexpr size_t kBatchRows = 256;
constexpr size_t kBatchesAhead = 8;

// The records of the folder's child chain, in chain order; a chain that meets a record
// again ends there.
std::vector<int64_t> ChildChain(const PstClass& reader, int64_t folder) {
  std::vector<int64_t> chain;
  const std::vector<NodeRecord>& nodes = reader.Nodes();
  const int64_t count = static_cast<int64_t>(nodes.size());
  if (folder < 0 || folder >= count) return chain;
  std::unordered_set<int64_t> met;  // a damaged sibling chain must not loop
  for (int64_t child = nodes[static_cast<size_t>(folder)].FirstChild();
       child >= 0 && child < count && met.insert(child).second; child = nodes[static_cast<size_t>(child)].NextSibling())
    chain.push_back(child);
  return chain;
}

struct SummarisedRow {
  bool listed = false;
  ItemSummary summary;
  bool scanFoundDamage = false;  // ScanFoundDamageOfRow, asked on the copy
};

// One batch of rows as a copy summarised them.
struct SummarisedBatch {
  std::vector<SummarisedRow> rows;
  std::exception_ptr failed;  // what the summary of the row after the last one threw
  bool ready = false;
};

// A large folder's rows summarised on copies of the reader, each copy on a thread of its
// own taking the next batch of rows, handed to listed in chain order on the caller's
// thread. Opening the copies freezes the reader's node list (its array moves): the chain
// was taken before, and no reference into the list is held across it.
class CopiesListing {
 public:
  CopiesListing(const std::vector<int64_t>& chain, const std::function<bool()>& running)
      : m_chain(chain), m_running(running), m_batches((chain.size() + kBatchRows - 1) / kBatchRows) {}
  ~CopiesListing() { StopAll(); }
  CopiesListing(const CopiesListing&) = delete;
  CopiesListing& operator=(const CopiesListing&) = delete;

  // Opens the copies and starts their threads; false when none could be opened or started
  // (nothing is listed then).
  bool Start(PstClass& reader) {
    const unsigned cores = std::thread::hardware_concurrency();
    const unsigned wanted = std::max(1u, std::min(kMostCopies, cores > 1 ? cores - 1 : 1u));
    m_reader = &reader;
    for (unsigned i = 0; i < wanted; ++i) {
      // A copy that fails to open (the file gone while its names are read, no memory) is
      // one copy fewer; without any, the reader lists alone and meets the fault itself.
      try {
        std::unique_ptr<PstClass> copy = reader.OpenCopy();
        if (!copy) break;
        m_copies.push_back(std::move(copy));
      } catch (const CFileException&) {
        break;
      } catch (const std::bad_alloc&) {
        break;
      }
    }
    for (std::unique_ptr<PstClass>& copy : m_copies) {
      try {
        m_threads.emplace_back([this, c = copy.get()] { Summarise(*c); });
      } catch (const std::system_error&) {
        break;  // the threads that did start do the work
      }
    }
    return !m_threads.empty();
  }

  void HandOn(const std::function<void(int64_t, const ItemSummary&)>& listed) {
    using namespace std::chrono_literals;
    for (size_t b = 0; b < m_batches.size(); ++b) {
      SummarisedBatch batch;
      {
        std::unique_lock<std::mutex> lock(m_lock);
        // Waits a little at a time, so that the user's Stop is heard while a copy reads.
        while (!m_batches[b].ready)
          if (!m_ready.wait_for(lock, 50ms, [&] { return m_batches[b].ready; }) && m_running && !m_running()) return;
        batch = std::move(m_batches[b]);
        m_batches[b] = SummarisedBatch();
        m_handedOn = b + 1;
      }
      m_room.notify_all();
      for (size_t i = 0; i < batch.rows.size(); ++i) {
        if (m_running && !m_running()) return;
        if (!batch.rows[i].listed) continue;
        const int64_t record = m_chain[b * kBatchRows + i];
        ItemSummary& summary = batch.rows[i].summary;
        summary.m_bDamaged = ListedRowDamaged(*m_reader, record, summary, batch.rows[i].scanFoundDamage);
        listed(record, summary);
      }
      if (batch.failed) {
        if (m_running && !m_running()) return;
        StopAll();
        std::rethrow_exception(batch.failed);
      }
    }
  }

 private:
  void Summarise(PstClass& copy) {
    const std::vector<NodeRecord>& nodes = copy.Nodes();
    for (;;) {
      size_t b = 0;
      {
        std::unique_lock<std::mutex> lock(m_lock);
        m_room.wait(lock, [&] { return m_stop || m_next >= m_batches.size() || m_next < m_handedOn + kBatchesAhead; });
        if (m_stop || m_next >= m_batches.size()) return;
        b = m_next++;
      }
      SummarisedBatch batch;
      const size_t end = std::min(m_chain.size(), (b + 1) * kBatchRows);
      try {
        batch.rows.reserve(end - b * kBatchRows);
        for (size_t i = b * kBatchRows; i < end && !m_stopping.load(std::memory_order_relaxed); ++i) {
          const UINT64 nid = nodes[static_cast<size_t>(m_chain[i])].nid;
          const ItemSummary* summary = copy.GetItemSummary(nid);
          SummarisedRow row{IsListedNode(copy, nid, *summary), *summary, false};
          // Asked here, beside the row's own reads, rather than on the caller's thread: the
          // blocks it looks up are those the summary just looked up.
          if (row.listed) row.scanFoundDamage = ScanFoundDamageOfRow(copy, nid, row.summary);
          batch.rows.push_back(std::move(row));
        }
      } catch (...) {
        batch.failed = std::current_exception();
      }
      batch.ready = true;
      bool awaited = false;
      {
        std::lock_guard<std::mutex> lock(m_lock);
        m_batches[b] = std::move(batch);
        awaited = b == m_handedOn;
      }
      // Only the batch the caller's thread hands on next wakes it: the others it finds
      // ready when it comes to them.
      if (awaited) m_ready.notify_one();
    }
  }

  void StopAll() {
    m_stopping.store(true, std::memory_order_relaxed);
    {
      std::lock_guard<std::mutex> lock(m_lock);
      m_stop = true;
    }
    m_room.notify_all();
    for (std::thread& t : m_threads) t.join();
    m_threads.clear();
    // A file lost to a copy is lost to the reader: the caller asks the reader.
    for (const std::unique_ptr<PstClass>& copy : m_copies) m_reader->TakeFileLost(*copy);
  }

  const std::vector<int64_t>& m_chain;
  const std::function<bool()>& m_running;
  PstClass* m_reader = nullptr;
  std::vector<std::unique_ptr<PstClass>> m_copies;
  std::vector<std::thread> m_threads;
  std::mutex m_lock;
  std::condition_variable m_ready;  // a batch is ready: the caller's thread waits for it
  std::condition_variable m_room;   // a batch was handed on, or the copies stop
  // Under m_lock: the batches, the next batch to take, the batches handed on, the stop.
  std::vector<SummarisedBatch> m_batches;
  size_t m_next = 0;
  size_t m_handedOn = 0;
  bool m_stop = false;
  std::atomic<bool> m_stopping{false};  // read between a batch's rows
};

}  // namespace

void ForEachListedChild(PstClass& reader, int64_t folder, const std::function<bool()>& running,
                        const std::function<void(int64_t, const ItemSummary&)>& listed) {
  const std::vector<int64_t> chain = ChildChain(reader, folder);
  if (chain.size() >= kRowsForCopies) {
    CopiesListing copies(chain, running);
    if (copies.Start(reader)) {
      copies.HandOn(listed);
      return;
    }
  }
  for (const int64_t child : chain) {
    if (running && !running()) return;
    const UINT64 nid = reader.Nodes()[static_cast<size_t>(child)].nid;
    ItemSummary* summary = reader.GetItemSummary(nid);
    if (!IsListedNode(reader, nid, *summary)) continue;
    summary->m_bDamaged = ListedRowDamaged(reader, child, *summary);
    listed(child, *summary);
  }
}
