#include "recovery/save_folders.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cassert>
#include <atomic>
#include <deque>
#include <exception>
#include <map>
#include <new>
#include <string>
#include <system_error>
#include <thread>
#include <unordered_set>
#include <utility>
#include <vector>

#include "export/message_writer.h"
#include "platform/file.h"
#include "reader/format.h"
#include "reader/pst_class.h"
#include "recovery/row_marks.h"
#include "recovery/save_cache.h"
#include "recovery/save_item.h"
#include "recovery/save_scheduler.h"
#include "recovery/save_spool.h"
#include "recovery/save_work.h"

namespace savefolders {

namespace {

// More threads than this gain nothing: the disk is the limit by then.
constexpr int kMaxThreads = 8;

// The candidates of a folder: its message nodes, or the Deep hits.
template <class Visit>
void ForEachCandidate(PstClass& reader, const CheckedFolder& folder, Visit&& visit) {
  if (folder.deepHits) {
    const DeepHitList& hits = reader.DeepHits();
    for (size_t k = 0; k < hits.size(); ++k)
      if (!visit(static_cast<INT64>(k))) return;
    return;
  }
  const std::vector<NodeRecord>& nodes = reader.Nodes();
  const INT64 count = static_cast<INT64>(nodes.size());
  if (folder.nodeIndex < 0 || folder.nodeIndex >= count) return;
  std::unordered_set<INT64> chain;  // a damaged sibling chain must not loop
  for (INT64 child = nodes[static_cast<size_t>(folder.nodeIndex)].FirstChild();
       child >= 0 && child < count && chain.insert(child).second;
       child = nodes[static_cast<size_t>(child)].NextSibling()) {
    if (PstClass::GetNidType(nodes[static_cast<size_t>(child)].nid) != kNidTypeMessage) continue;
    if (!visit(child)) return;
  }
}

// One step of a save, in the order one thread takes them: entering a checked folder
// (item < 0), or one of its candidates.
struct Step {
  size_t folder;
  INT64 item;
};

// What the threads of one save share. The steps are handed out in order and each thread
// makes its items ready on its own reader and holds each until its name is taken. Names
// are taken (file names reserved, folders entered) strictly in step order, and the
// results counted (progress, log lines) in step order again, by whichever thread finds
// the next steps ready: a thread never waits for another's turn, and any number of
// threads names, logs and counts what one thread does. The file itself is made (O_EXCL)
// and written by the thread that made the item ready, so that the directory operations
// run on all threads.
class SaveRun {
 public:
  SaveRun(const std::vector<CheckedFolder>& folders, const SaveOptions& options, RunContext& run)
      : m_folders(folders), m_options(options), m_run(run) {
    m_tuning.loadedHeld = options.loadedHeldPerThread;
  }

  bool Open(const CString& destination) { return m_maker.Open(destination); }

  // The steps of the checked folders are counted here and made one at a time as they are
  // taken (NextStep), so that no list of them grows with the file. The items are counted
  // once per record: an item is saved in the last checked folder that shows it (an
  // Advanced run without a root with children shows the root's items again under "Lost &
  // Found").
  void Plan(PstClass& reader) {
    m_nodes = reader.ShareNodes();
    std::map<INT64, size_t> owner;
    for (size_t i = 0; i < m_folders.size(); ++i) owner[Key(i)] = i;
    for (size_t i = 0; i < m_folders.size(); ++i) {
      const CheckedFolder& folder = m_folders[i];
      const bool owns = (folder.deepHits || folder.nodeIndex >= 0) && owner[Key(i)] == i;
      m_owns.push_back(owns && !folder.path.empty());
      size_t items = 0;
      if (owns) ForEachCandidate(reader, folder, [&items](INT64) { return ++items, true; });
      m_total += static_cast<INT64>(items);
      // A folder without a path gives no steps, but its items are counted all the same.
      m_items.push_back(folder.path.empty() ? 0 : items);
      m_stepCount += 1 + m_items.back();
    }
    m_unnamed = m_items;
    m_places.resize(m_folders.size());
  }

  void Run(PstClass& reader) {
    m_run.ProgressRange(m_total);
    // The files written leave the cache as they are closed where it may not hold the PST beside
    // them, so that they do not push out the PST's pages before those are read.
    m_dropWritten = savecache::CacheTooSmallFor(reader.PstFile().GetLength());
    const int threads = std::clamp(m_options.threads, 1, kMaxThreads);
    // The readers are opened from the given one before any of them loads an item: loads
    // may add to a reader's block index.
    std::vector<std::unique_ptr<PstClass>> readers;
    for (int t = 1; t < threads && m_options.openReader; ++t) {
      try {
        if (std::unique_ptr<PstClass> own = m_options.openReader()) readers.push_back(std::move(own));
      } catch (const CFileException&) {
        // That thread does not run.
      } catch (const std::bad_alloc&) {}
    }
    m_threads = readers.size() + 1;
    m_parkedAtMost = ParkedAtMost(kStepsInFlightPerThread * m_threads);
    m_order.Start(m_stepCount, kStepsInFlightPerThread * m_threads);
    std::vector<std::thread> others;
    for (std::unique_ptr<PstClass>& own : readers) {
      PstClass* ownReader = own.get();
      try {
        others.push_back(StartThread([this, ownReader] { WorkOrEnd(*ownReader); }));
      } catch (const std::system_error& e) {
        // The save fails; the threads started end once their named steps are written.
        SaveScheduler<StepData>::Locked l = m_order.Lock();
        if (m_threadFailed.empty()) m_threadFailed = e.what();
        m_order.End(l);
        break;
      }
    }
    WorkOrEnd(reader);
    for (std::thread& t : others) t.join();
    // A fault of the program on any thread reaches the caller, once every thread is done.
    if (m_fault) std::rethrow_exception(m_fault);
    Drive();
    // The last group's folders whose items all came earlier, or that hold none.
    if (m_result.end == SaveResult::kCompleted && m_fileLost.empty() && m_threadFailed.empty())
      AnnounceUpTo(m_folders.size());
    m_result.spooled = m_spooled;
    m_result.spooledBytes = m_spooledBytes;
    m_result.parked = m_parked;
    m_result.parkedBytes = m_parkedBytes;
    if (!m_fileLost.empty()) {
      m_result.end = SaveResult::kFileLost;
      m_result.fileLost = m_fileLost;
    }
    if (!m_threadFailed.empty()) {
      m_result.end = SaveResult::kThreadFailed;
      m_result.threadFailed = m_threadFailed;
    }
  }

  SaveResult Result() const { return m_result; }
  INT64 Total() const { return m_total; }

 private:
  // A thread's named items whose files it makes one after the other, at most.
  static constexpr size_t kMadeTogether = 8;
  // Steps taken but not yet counted, per thread: bounds the items held in memory while an
  // earlier step is still being made ready, say an item with a large attachment on a
  // thread the system does not run for a while.
  // Most of them wait written out (Spool), not loaded: a thread may run far ahead.
  static constexpr size_t kStepsInFlightPerThread = 256;
  // Folders whose items are read together in file order: each holds a descriptor open
  // until its items are named.
  static constexpr size_t kFoldersMergedAtOnce = 64;
  // Steps a thread takes at once: consecutive items, which mostly lie together, so that
  // fewer of one thread's reads take in bytes another thread reads as well. More than 8
  // lets a thread the system does not run hold up the names of all on a busy machine.
  static constexpr size_t kStepsTakenAtOnce = 8;
  // The read windows a thread keeps for its held items, at most, in bytes.
  static constexpr size_t kKeptWindowBytes = 256 * 1024;

  // What a step contributes to the counts.
  enum Tally : uint8_t { kNothing, kFolderStarts, kSaved, kIncomplete, kFailed, kNotAnItem };

  // What the order keeps of a step: what naming and counting it need, and once named, the
  // file its thread makes.
  struct StepData {
    Tally tally = kNothing;
    Prepared::Outcome outcome = Prepared::kFailed;  // of making the item ready
    bool incomplete = false;
    Step step{0, -1};
    size_t damaged = 0;
    CString subject;
    const char* ext = nullptr;
    FolderMaker::NewFile file;  // named: the file the item goes into, its name reserved
  };
  using Order = SaveScheduler<StepData>;
  using Locked = Order::Locked;

  // An item this thread made ready, waiting for its name: loaded, or written ahead into
  // a parked file of its own or into the thread's spool (then only what its counts need is
  // kept).
  struct Held {
    ~Held() {
      if (spool) spool->Release(offset, length);
      if (parked.fd >= 0) ::close(parked.fd);  // unnamed: nothing of it stays
      if (parkedOpen) parkedOpen->fetch_sub(1, std::memory_order_relaxed);
    }
    bool Loaded() const { return !spool && !parkedOpen; }
    size_t at;
    Prepared item;
    BlockReadWindow window;  // the bytes its load read, for its write
    size_t windowBytes = 0;  // what window holds, or will once copied (Worker::KeepWindow)
    Spool* spool = nullptr;  // set: its bytes are there
    UINT64 offset = 0, length = 0;
    plat::PendingFile parked;                   // its own file, written, to be named (FolderMaker::Park)
    std::atomic<size_t>* parkedOpen = nullptr;  // set with parked: the save's count of them
    bool written = false;                       // what writing it gave
  };

  // A named item whose file this thread makes and writes, and what its count needs once
  // written.
  struct Making {
    std::unique_ptr<Held> held;
    FolderMaker::NewFile file;
    bool made = false;
    size_t at = 0;
    Tally tally = kFailed;
    bool incomplete = false;
    size_t damaged = 0;
  };

  // What one thread keeps between its turns.
  struct Worker {
    explicit Worker(PstClass& r, const CString& work) : reader(r), spool(work) {}
    PstClass& reader;
    std::string encoded;  // this thread's messages, one at a time
    Spool spool;
    INT64 spooled = 0;
    UINT64 spooledBytes = 0;
    bool canPark = true;  // the chosen folder's file system makes unnamed files
    INT64 parked = 0;
    UINT64 parkedBytes = 0;
    std::deque<std::pair<size_t, Step>> taken;  // taken by this thread, not yet made ready
    std::vector<Making> making;                 // named, their files being made and written

    // The items held, in step order: names are taken from the front. They come and go
    // through Hold and Unhold, which keep the two sums below, so that a thread holding many
    // does not go through them all for each item it loads.
    const std::deque<std::unique_ptr<Held>>& Holding() const { return held; }
    void Hold(std::unique_ptr<Held> h) {
      loadedHeld += h->Loaded() ? 1 : 0;
      heldWindowBytes += h->windowBytes;
      held.push_back(std::move(h));
    }
    std::unique_ptr<Held> Unhold() {
      std::unique_ptr<Held> h = std::move(held.front());
      held.pop_front();
      loadedHeld -= h->Loaded() ? 1 : 0;
      heldWindowBytes -= h->windowBytes;
      return h;
    }
    size_t LoadedHeld() const { return loadedHeld; }  // held loaded, not written ahead
    size_t HeldWindowBytes() const { return heldWindowBytes; }

    // The item at step `at` keeps the bytes its load read, which the reader holds now. They
    // are copied into it only once the reader is about to read for another item
    // (KeepWindow): the item written next is mostly this one, whose write then finds them in
    // the reader as they are, with no copy made and none given back.
    void WindowStaysFor(size_t at) { windowOf = at; }
    // True when the reader still holds the window of the item at step `at` as its own: its
    // write reads through it as it stands.
    bool TakeWindowInReader(size_t at) {
      if (windowOf != at) return false;
      windowOf = kNoWindow;
      return true;
    }
    // The reader reads for another item next: the item whose window it still holds (held,
    // or named and waiting in `making`) takes its copy now.
    void KeepWindow() {
      if (windowOf == kNoWindow) return;
      const size_t at = std::exchange(windowOf, kNoWindow);
      for (auto it = held.rbegin(); it != held.rend(); ++it)
        if ((*it)->at == at) {
          (*it)->window = reader.ReadWindow();
          return;
        }
      for (Making& m : making)
        if (m.held && m.held->at == at) {
          m.held->window = reader.ReadWindow();
          return;
        }
    }

   private:
    static constexpr size_t kNoWindow = SIZE_MAX;
    std::deque<std::unique_ptr<Held>> held;
    size_t loadedHeld = 0;
    size_t heldWindowBytes = 0;
    size_t windowOf = kNoWindow;  // the step whose window the reader holds, not copied yet
  };

  std::thread StartThread(std::function<void()> body) {
    return m_options.startThread ? m_options.startThread(std::move(body)) : std::thread(std::move(body));
  }

  // The group a folder's items are taken in (NextStep): consecutive folders, at most
  // kFoldersMergedAtOnce in each.
  static size_t GroupOf(size_t folder) { return folder / kFoldersMergedAtOnce; }

  INT64 Key(size_t i) const { return m_folders[i].deepHits ? -2 : m_folders[i].nodeIndex; }

  // The steps go on in groups of consecutive folders, at most kFoldersMergedAtOnce in a
  // group: first each folder of the group is entered, then the group's items are taken in
  // the order they lie in the file (by the offset of each item's first block), each
  // folder's own in the order ForEachCandidate gives. As a folder's own order may run down
  // the file as well as up (a chain newest first), the next item is the folder's next one
  // that lies nearest to the item taken last, so that the folders' items are taken in one
  // pass either way, not one folder after the other. A folder's names depend only on the
  // order of its own items, so they are the names a folder-by-folder save gives; and where
  // a folder's items lie between other folders' (mail filed as it came), each part of the
  // file is read once, while it is in the page cache, not once for each folder. A folder's
  // chain is followed without a set of the nodes met, as only as many candidates are taken
  // as Plan counted, which all come before the chain would meet a node again. Under the
  // order's lock, which hands the steps out; reader is the calling thread's.
  Step NextStep(PstClass& reader, const Locked&) {
    if (m_nextEntered < m_groupEnd) return Step{m_nextEntered++, -1};
    size_t next = m_groupEnd;
    UINT64 nearest = 0;
    for (size_t i = m_groupStart; i < m_groupEnd; ++i) {
      const Cursor& c = m_cursors[i - m_groupStart];
      if (c.left == 0) continue;
      const UINT64 distance = c.at == UINT64_MAX ? UINT64_MAX : c.at > m_lastAt ? c.at - m_lastAt : m_lastAt - c.at;
      if (next == m_groupEnd || distance < nearest) {
        next = i;
        nearest = distance;
      }
    }
    if (next == m_groupEnd) {
      // The group is done: the next one starts with its first folder entered.
      if (m_groupEnd >= m_folders.size()) return Step{0, -1};  // past the counted steps: never taken
      m_groupStart = m_groupEnd;
      m_groupEnd = std::min(m_folders.size(), m_groupStart + kFoldersMergedAtOnce);
      assert(GroupOf(m_groupStart) == GroupOf(m_groupEnd - 1));
      m_cursors.assign(m_groupEnd - m_groupStart, Cursor());
      for (size_t i = m_groupStart; i < m_groupEnd; ++i) {
        Cursor& c = m_cursors[i - m_groupStart];
        c.left = m_items[i];
        if (c.left == 0) continue;
        c.item =
            m_folders[i].deepHits ? 0 : NextMessage(m_nodes[static_cast<size_t>(m_folders[i].nodeIndex)].FirstChild());
        c.at = OffsetOf(reader, m_folders[i], c.item);
      }
      m_nextEntered = m_groupStart + 1;
      return Step{m_groupStart, -1};
    }
    Cursor& c = m_cursors[next - m_groupStart];
    const Step step{next, c.item};
    if (c.at != UINT64_MAX) m_lastAt = c.at;
    if (--c.left > 0) {
      c.item = m_folders[next].deepHits ? c.item + 1 : NextMessage(m_nodes[static_cast<size_t>(c.item)].NextSibling());
      c.at = OffsetOf(reader, m_folders[next], c.item);
    }
    return step;
  }

  // The first message node from child on along its sibling chain (Plan counted it there).
  INT64 NextMessage(INT64 child) const {
    while (PstClass::GetNidType(m_nodes[static_cast<size_t>(child)].nid) != kNidTypeMessage)
      child = m_nodes[static_cast<size_t>(child)].NextSibling();
    return child;
  }

  // Where a candidate's first block lies in the file, for the order its group is read in;
  // a node whose block the index does not know goes last (its load fails without reads).
  UINT64 OffsetOf(PstClass& reader, const CheckedFolder& folder, INT64 item) const {
    if (folder.deepHits) {
      const DeepHitList& hits = reader.DeepHits();
      return static_cast<size_t>(item) < hits.size() ? hits[static_cast<size_t>(item)].ib : UINT64_MAX;
    }
    const std::optional<BlockDescriptor> block = reader.FindBlock(m_nodes[static_cast<size_t>(item)].bidData);
    return block ? block->ib : UINT64_MAX;
  }

  // The file no longer reads as it was scanned: the save ends, as a failure; steps named
  // already are written and counted, no later one is named. Under the order's lock.
  void NoteFileLost(const Locked& l, const PstClass& reader) {
    if (m_fileLost.empty()) m_fileLost = reader.FileLost();
    m_order.End(l);
  }

  // A thread's top: the read errors a damaged file causes are handled where they arise, so
  // what comes here is a fault of the program. The save ends (no more names are taken and
  // the other threads stop) and the first fault is kept for the caller.
  void WorkOrEnd(PstClass& reader) {
    try {
      Work(reader);
    } catch (...) {
      Locked l = m_order.Lock();
      if (!m_fault) m_fault = std::current_exception();
      m_order.End(l);
    }
  }

  // What the thread knows of its own work and of the order's, for NextWork.
  WorkState StateOf(const Worker& w, const Locked& l) const {
    WorkState s;
    s.holding = !w.Holding().empty();
    if (s.holding) {
      const size_t front = w.Holding().front()->at;
      s.frontNamed = m_order.IsNamed(l, front);
      s.frontPassed = front < m_order.Turn(l);
    }
    s.loadedHeld = w.LoadedHeld();
    s.holdsTaken = !w.taken.empty();
    if (s.holdsTaken) {
      const size_t turn = m_order.Turn(l), first = w.taken.front().first;
      s.takenAhead = first > turn ? first - turn : 0;
    }
    s.canTake = m_order.Takeable(l) > 0;
    s.allTaken = m_order.AllTaken(l);
    s.ended = m_order.Ended(l);
    s.otherThreads = m_threads > 1;
    s.making = m_making.load(std::memory_order_relaxed);
    return s;
  }

  void Work(PstClass& reader) {
    Worker w(reader, m_options.work);
    Locked l = m_order.Lock();
    for (bool done = false; !done;) {
      switch (NextWork(StateOf(w, l), m_tuning)) {
        case WorkChoice::kDropUnnamed: w.Unhold(); break;
        case WorkChoice::kWriteNamed: WriteNamed(w, l); break;
        case WorkChoice::kTakeAndReady: {
          // Steps are taken a few at a time, so that each thread loads items that lie
          // together in the file, as one thread would, and its reads take in several of them.
          const size_t n = std::min(kStepsTakenAtOnce, m_order.Takeable(l));
          for (size_t k = 0; k < n; ++k) {
            const size_t at = m_order.Take(l);
            w.taken.push_back({at, NextStep(w.reader, l)});
          }
          MakeReady(w, l);
          break;
        }
        case WorkChoice::kMakeReady: MakeReady(w, l); break;
        case WorkChoice::kWait: m_order.Wait(l); break;
        case WorkChoice::kEnd:
        case WorkChoice::kFinish: done = true; break;
      }
    }
    l.unlock();
    while (!w.Holding().empty()) w.Unhold();
    m_spooled += w.spooled;
    m_spooledBytes += w.spooledBytes;
    m_parked += w.parked;
    m_parkedBytes += w.parkedBytes;
  }

  // This thread's named items at the front are made together, then written: the folder's
  // entries come one after the other while its blocks are at hand. Called and left with
  // the lock held; it is let go meanwhile.
  void WriteNamed(Worker& w, Locked& l) {
    do {
      Making m;
      m.held = w.Unhold();
      m.at = m.held->at;
      m.file = std::exchange(m_order.Named(l, m.at).file, {});
      w.making.push_back(std::move(m));
    } while (w.making.size() < kMadeTogether && !w.Holding().empty() && m_order.IsNamed(l, w.Holding().front()->at));
    l.unlock();
    m_making.fetch_add(1, std::memory_order_relaxed);
    for (Making& m : w.making) m.made = m.held->parked.fd >= 0 || FolderMaker::Make(m.file);
    m_making.fetch_sub(1, std::memory_order_relaxed);
    // A fault of the program thrown while they are written leaves none of them behind.
    struct Unfinished {
      std::vector<Making>& making;
      ~Unfinished() {
        for (Making& m : making) FolderMaker::Finish(m.file, false);
      }
    } unfinished{w.making};
    PstClass& reader = w.reader;
    for (Making& m : w.making) {
      std::unique_ptr<Held>& h = m.held;
      FolderMaker::NewFile& file = m.file;
      if (!w.TakeWindowInReader(m.at)) {
        w.KeepWindow();
        reader.UseReadWindow(h->window);
      }
      // Attachments read while the item is written may meet the file gone bad.
      const bool written =
          h->parked.fd >= 0
              ? h->written && reader.FileLost().empty() && FolderMaker::FinishParked(file, h->parked, m_dropWritten)
              : m.made &&
                    (h->spool ? h->written && h->spool->CopyOut(h->offset, h->length, file.pending.fd, &w.encoded)
                              : WriteInto(reader, h->item, file.pending.fd, file.name, &w.encoded)) &&
                    reader.FileLost().empty() && FolderMaker::Finish(file, true, m_dropWritten);
      if (m.made && !written) FolderMaker::Finish(file, false);
      m.tally = !written ? kFailed : h->item.incomplete || !h->item.damaged.empty() ? kIncomplete : kSaved;
      // Its row stays marked when its folder is listed again.
      if (m.tally == kIncomplete) NoteRowDamaged(reader, h->item.rowKey);
      // The write may find an attachment incomplete or damaged: its log line follows
      // what was written.
      m.incomplete = h->item.incomplete;
      m.damaged = h->item.damaged.size();
      h.reset();
    }
    // The order hears of the whole batch at once: one turn of its lock, not one an item.
    l.lock();
    if (!reader.FileLost().empty()) NoteFileLost(l, reader);
    for (const Making& m : w.making)
      m_order.SetDone(l, m.at, [&m](StepData& data) {
        data.incomplete = m.incomplete;
        data.damaged = m.damaged;
        data.tally = m.tally;
      });
    l.unlock();
    w.making.clear();
    Drive();
    l.lock();
  }

  // The first step this thread took is made ready: its item loaded (and written into the
  // spool when the thread holds many), then handed to the order. Called and left with the
  // lock held; it is let go meanwhile.
  void MakeReady(Worker& w, Locked& l) {
    const size_t at = w.taken.front().first;
    const Step step = w.taken.front().second;
    w.taken.pop_front();
    l.unlock();
    PstClass& reader = w.reader;
    auto h = std::make_unique<Held>();
    h->at = at;
    w.KeepWindow();
    if (step.item >= 0) h->item = PrepareWhileReadable(reader, m_folders[step.folder], step.item, m_options.work);
    // An item held loaded is written once named, and its write reads its deferred parts
    // (bodies, attachments) again unless the bytes its load read are kept with it. Where
    // they no longer fit the thread's share beside the items it holds, the item is written
    // now, from the bytes the reader still holds, into a parked file of its own that is
    // named later without a copy: no byte of the file is read twice and the memory kept
    // stays bounded. The first item held keeps its bytes whatever their size (at most the
    // window's two spans): it is mostly the next one written.
    const bool windowKept =
        w.Holding().empty() || w.HeldWindowBytes() + reader.ReadWindow().HeldBytes() <= kKeptWindowBytes;
    const bool loaded = step.item >= 0 && h->item.outcome == Prepared::kReady;
    if (loaded && ((!windowKept && CanPark(w)) || ((CanPark(w) || w.spool.Usable()) && WaitsLong(w, l))) &&
        WriteAhead(w, *h)) {
      h->item.document = eml::ComposedMessage();
      h->item.item.reset();
      // Its write happened now: its reads may have met the file gone bad.
      if (!reader.FileLost().empty()) h->item.outcome = Prepared::kFileLost;
    }
    StepData ready;
    ready.step = step;
    ready.outcome = h->item.outcome;
    ready.damaged = h->item.damaged.size();
    ready.subject = std::move(h->item.subject);  // only the name and the log lines need it
    ready.ext = h->item.ext;
    ready.incomplete = h->item.incomplete;
    const bool keep = step.item >= 0 && h->item.outcome == Prepared::kReady;
    if (!keep) h.reset();
    if (keep && h->Loaded() && windowKept) {
      h->windowBytes = reader.ReadWindow().HeldBytes();
      w.WindowStaysFor(at);
    }
    l.lock();
    if (ready.outcome == Prepared::kFileLost) NoteFileLost(l, reader);
    m_order.SetReady(l, at, std::move(ready));
    if (keep) w.Hold(std::move(h));
    l.unlock();
    Drive();
    l.lock();
  }

  // Parked files stay open until they are named: the process's descriptors bound how many
  // the threads hold together (inFlight: the steps they may hold at most), with room left
  // for everything else the process opens.
  static size_t ParkedAtMost(size_t inFlight) {
    constexpr rlim_t kKeptFree = 256;
    struct rlimit limit {};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur <= kKeptFree) return 0;
    const rlim_t spare = limit.rlim_cur == RLIM_INFINITY ? rlim_t{1} << 20 : limit.rlim_cur - kKeptFree;
    return static_cast<size_t>(std::min<rlim_t>(inFlight, spare / 2));
  }

  bool CanPark(const Worker& w) const {
    return m_options.writeAheadUnnamed && w.canPark && m_parkedOpen.load(std::memory_order_relaxed) < m_parkedAtMost;
  }

  // Writes a held item ahead of its name: into a parked file of its own, which is named
  // later without a copy, else into the thread's spool. False when neither took it: it
  // stays loaded (its read budget as it was).
  bool WriteAhead(Worker& w, Held& h) {
    if (CanPark(w)) {
      if (!m_maker.Park(&h.parked)) {
        w.canPark = false;  // the spool serves from now on
      } else {
        bool threw = false;
        UINT64 bytes = 0;
        h.written = savefolders::WriteAhead(w.reader, h.item, h.parked.fd, &w.encoded, &bytes, &threw);
        if (!threw) {
          // The pages go on to the disk now, not when the file is named.
          if (m_dropWritten) ::posix_fadvise(h.parked.fd, 0, 0, POSIX_FADV_DONTNEED);
          h.parkedOpen = &m_parkedOpen;
          m_parkedOpen.fetch_add(1, std::memory_order_relaxed);
          ++w.parked;
          w.parkedBytes += bytes;
          return true;
        }
        ::close(std::exchange(h.parked, plat::PendingFile()).fd);
        return false;
      }
    }
    if (!w.spool.Usable() || !w.spool.Put(w.reader, h.item, &w.encoded, &h.offset, &h.length, &h.written)) return false;
    h.spool = &w.spool;
    ++w.spooled;
    w.spooledBytes += h.length;
    return true;
  }

  // Whether an item just made ready goes into the thread's work file (GoesToWorkFile).
  // Called without the lock; it is taken only when the thread holds as many as it may.
  bool WaitsLong(const Worker& w, Locked& l) {
    if (w.LoadedHeld() < m_tuning.loadedHeld) return false;
    l.lock();
    const bool frontNamed = !w.Holding().empty() && m_order.IsNamed(l, w.Holding().front()->at);
    l.unlock();
    return GoesToWorkFile(w.LoadedHeld(), frontNamed, m_tuning);
  }

  // Names the ready steps next in order and counts the done ones (SaveScheduler::Drive).
  void Drive() {
    m_order.Drive(
        [this](StepData& data, bool* ended) {
          data.tally = data.step.item < 0 ? EnterFolder(data.step.folder, ended) : TakeName(data, ended);
          // A folder's descriptor is let go once its last item is named (its files hold it).
          if (data.step.item >= 0 && --m_unnamed[data.step.folder] == 0) m_places[data.step.folder] = {};
          return !data.file.name.IsEmpty();
        },
        [this](const StepData& data) { Count(data); });
  }

  // Naming: makes the folder's path and makes it current.
  Tally EnterFolder(size_t index, bool* ended) {
    const CheckedFolder& folder = m_folders[index];
    if (!m_run.Running()) return End(SaveResult::kStopped, ended);
    if (folder.path.empty()) return kNothing;
    if (!m_maker.EnterFolder(folder.path)) return End(SaveResult::kNoDestination, ended);
    // Held until its last item is named: other folders of its group are entered meanwhile.
    if (m_items[index] > 0) m_places[index] = m_maker.CurrentPlace();
    m_result.topFolder = m_maker.TopPath();
    return m_owns[index] ? kFolderStarts : kNothing;
  }

  // Naming: the item's file name reserved (data.file); its thread makes the file.
  Tally TakeName(StepData& data, bool* ended) {
    if (!m_run.Running()) return End(SaveResult::kStopped, ended);
    if (data.outcome != Prepared::kReady) return data.outcome == Prepared::kNotAnItem ? kNotAnItem : kFailed;
    data.file = m_maker.ReserveFileIn(m_places[data.step.folder], data.subject, CString(data.ext));
    return data.file.name.IsEmpty() ? kFailed : kNothing;
  }

  Tally End(SaveResult::End end, bool* ended) {
    m_result.end = end;
    *ended = true;
    return kNothing;
  }

  // Log lines are lines: text from the file brings no line break into them.
  static CString OneLine(const CString& text) { return CString(eml::OneLine(text.ToUtf8())); }
  CString Label(size_t index) const { return OneLine(m_folders[index].path.back().label); }

  void Log(const CString& line) { m_run.Log(line.ToUtf8().c_str()); }

  // A folder's line is logged once its first item is counted, so that the log reads each
  // folder before its own items although a group's folders are all entered before any of
  // its items is taken. The lines come in folder order: a folder before the item's (one
  // without items, or whose items lie later in the file) is logged with it, and the rest of
  // a group once the next group starts or the save completes. The status names the folder
  // of the item counted.
  void AnnounceUpTo(size_t index) {
    while (!m_unannounced.empty() && m_unannounced.front() <= index) {
      const size_t folder = m_unannounced.front();
      m_unannounced.pop_front();
      Log(FolderLine(folder));
      ShowFolder(folder);
    }
  }

  // Made once a folder: the status follows the items counted, which alternate between the
  // folders of a group where their mail lies interleaved in the file.
  const CString& FolderLine(size_t index) {
    if (m_folderLines.size() != m_folders.size()) m_folderLines.resize(m_folders.size());
    CString& line = m_folderLines[index];
    if (line.IsEmpty()) line = "Saving items of " + Label(index) + " folder....";
    return line;
  }

  void ShowFolder(size_t index) {
    if (index == m_shown) return;
    m_shown = index;
    m_run.Status(FolderLine(index));
  }

  void Count(const StepData& slot) {
    const size_t index = slot.step.folder;
    if (slot.tally == kNothing) return;
    if (slot.tally == kFolderStarts) {
      // A new group: the folders of the one before are all announced.
      if (!m_unannounced.empty() && GroupOf(m_unannounced.back()) != GroupOf(index)) AnnounceUpTo(index);
      m_unannounced.push_back(index);
      return;
    }
    AnnounceUpTo(index);
    ShowFolder(index);
    switch (slot.tally) {
      case kNothing:
      case kFolderStarts: return;
      case kSaved: ++m_result.saved; break;
      case kIncomplete:
        ++m_result.incomplete;
        if (slot.incomplete)
          Log("Item \"" + OneLine(slot.subject) + "\" of " + Label(index) +
              " folder saved incomplete: a body or attachment of it could not be read.");
        if (slot.damaged) {
          ++m_result.damaged;
          CString blocks;
          blocks.Format("%lld", static_cast<long long>(slot.damaged));
          Log("Item \"" + OneLine(slot.subject) + "\" of " + Label(index) + " folder saved with damaged data: " +
              blocks + " block(s) of it failed their check or could not be read; it was saved as read.");
        }
        break;
      case kFailed:
        ++m_result.failed;
        Log("Unable to save item \"" + OneLine(slot.subject) + "\" of " + Label(index) + " folder, item skipped.");
        break;
      case kNotAnItem: break;
    }
    m_run.Progress(++m_done);
  }

  const std::vector<CheckedFolder>& m_folders;
  const SaveOptions& m_options;
  RunContext& m_run;
  std::vector<bool> m_owns;     // per folder: its items are saved here
  std::vector<size_t> m_items;  // per folder: its steps after the one that enters it
  size_t m_stepCount = 0;
  // Where NextStep goes on (under the order's lock): the folders of the group, the next
  // of them to enter and, for each, the items left to take and the next one.
  struct Cursor {
    size_t left = 0;
    INT64 item = -1;  // a node, or a Deep hit's number
    UINT64 at = 0;    // where its first block lies
  };
  SharedVector<NodeRecord> m_nodes;  // the reader's, shared
  size_t m_groupStart = 0, m_groupEnd = 0;
  size_t m_nextEntered = 0;
  UINT64 m_lastAt = 0;  // where the first block of the item taken last lies
  std::vector<Cursor> m_cursors;
  // The namer's: the folders entered whose items are still to be named, each held open,
  // and how many of their steps are left to name.
  std::vector<FolderMaker::Place> m_places;
  std::vector<size_t> m_unnamed;
  INT64 m_total = 0;
  // Threads making a file now (FolderMaker::Make): a hint for NextWork, read without order.
  std::atomic<int> m_making{0};
  WorkTuning m_tuning;
  bool m_dropWritten = false;  // the files written leave the page cache (savecache::CacheTooSmallFor)
  size_t m_threads = 1;        // threads at work, set before they start
  // The namer's (SaveScheduler::Drive): the maker, the result, m_done and the run's reports.
  FolderMaker m_maker;
  SaveResult m_result;
  INT64 m_done = 0;
  std::deque<size_t> m_unannounced;    // folders entered, their lines not yet logged (AnnounceUpTo)
  size_t m_shown = SIZE_MAX;           // the folder the status names
  std::vector<CString> m_folderLines;  // each folder's status and log line, once made
  Order m_order;
  // Under the order's lock.
  std::string m_fileLost;      // why the file could no longer be read, when so
  std::string m_threadFailed;  // why a thread could not be started, when so
  std::exception_ptr m_fault;  // the first fault of the program on any thread
  std::atomic<INT64> m_spooled{0};
  std::atomic<UINT64> m_spooledBytes{0};
  std::atomic<INT64> m_parked{0};
  std::atomic<UINT64> m_parkedBytes{0};
  size_t m_parkedAtMost = 0;            // set before the threads start (ParkedAtMost)
  std::atomic<size_t> m_parkedOpen{0};  // parked files held by the threads, each open
};

}  // namespace

SaveResult SaveCheckedFolders(PstClass& reader, const std::vector<CheckedFolder>& folders, const CString& destination,
                              const SaveOptions& options, RunContext& progress) {
  SaveRun run(folders, options, progress);
  if (!run.Open(destination)) {
    SaveResult result;
    result.end = SaveResult::kNoDestination;
    return result;
  }
  // A file cut short or failing since the scan gives nothing to save.
  std::string why;
  if (!reader.StillReadable(&why)) {
    SaveResult result;
    result.end = SaveResult::kFileLost;
    result.fileLost = why;
    return result;
  }
  run.Plan(reader);
  // No item listed where part of the index could not be read is no completed save.
  if (run.Total() == 0 && reader.IndexPagesLost()) {
    SaveResult result;
    result.end = SaveResult::kNothingListed;
    return result;
  }
  run.Run(reader);
  return run.Result();
}

int SaveThreadCount() {
  const unsigned cores = std::thread::hardware_concurrency();
  return std::clamp(static_cast<int>(cores ? cores : 1), 1, kMaxThreads);
}

bool IsWritableFolder(const CString& path) {
  struct stat st {};
  const std::string native = plat::NativePath(path);
  return !path.IsEmpty() && ::stat(native.c_str(), &st) == 0 && S_ISDIR(st.st_mode) &&
         ::access(native.c_str(), W_OK | X_OK) == 0;
}

CString ClosingText(const SaveResult& result) {
  std::string head = result.end == SaveResult::kCompleted ? "Saving process completed for selected folders."
                     : result.end == SaveResult::kStopped
                         ? "Saving process stopped for selected folders."
                         : "Saving process aborted, a folder could not be created in the selected location.";
  if (result.end == SaveResult::kFileLost)
    head = "Saving process failed for selected folders, the PST file can no longer be read: " + result.fileLost + ".";
  if (result.end == SaveResult::kNothingListed)
    head =
        "Saving process found no items in selected folders, part of the index of the pst file could not be read; "
        "select Advanced recovery mode to recover the email items below it.";
  if (result.end == SaveResult::kThreadFailed)
    head = "Saving process failed for selected folders, a saving thread could not be started: " + result.threadFailed +
           ".";
  CString text;
  text.Format("%s Items saved: %lld, items saved incomplete: %lld, items failed: %lld.", head.c_str(),
              static_cast<long long>(result.saved), static_cast<long long>(result.incomplete),
              static_cast<long long>(result.failed));
  if (result.damaged > 0) {
    // Among the incomplete ones; named apart only when there are any.
    CString damaged;
    damaged.Format(" Items saved incomplete with damaged data: %lld.", static_cast<long long>(result.damaged));
    text += damaged;
  }
  return text;
}

}  // namespace savefolders
