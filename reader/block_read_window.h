// The bytes of the file a reader holds for its block reads, so that blocks that lie
// together come from one read of the file instead of one each.
#pragma once

#include <cstddef>
#include <memory>

#include "platform/types.h"

// Two ways fill it:
//  - planned: the blocks an item reads next, known from the block index, are read as the
//    one span they cover when the first of them is read. A later plan for the same item
//    (its subnodes' blocks, once its subnode list is read) reads only what the window does
//    not hold yet, and a block of the item outside its plans only that block: no byte is
//    read twice for one item and none past what it uses. The leaves of a data tree that
//    lie together are planned the same way and held apart, beside the item's blocks.
//  - unplanned: reads near each other form a run; the next run's first read takes in as
//    much around it as the run before needed around its own, so that rows of a table that
//    lie together come from one read and scattered reads stay one read per block.
// Copied whole: an item written after others were read takes its copy back, and its reads
// go on as if none had come between.
class BlockReadWindow {
 public:
  // Reads at most size bytes of the file at offset into buf; the bytes delivered.
  using ReadFile = UINT (*)(void* file, UINT64 offset, void* buf, UINT size);

  // The most one read through the window takes; larger blocks are read on their own.
  static constexpr size_t kMaxBytes = 256 * 1024;

  // The span of blocks that lie together, grown a block at a time.
  struct Together {
    UINT64 lo = UINT64_MAX, hi = 0, stored = 0;
    // Takes in the size bytes at `at` while the span stays within kMaxBytes and three
    // quarters of it are its blocks'; false (the span as it was) when it would not.
    bool Add(UINT64 at, UINT64 size);
  };

  // Gives size bytes of the file at offset (what the file does not deliver reads as
  // zeros), from the window where it holds them, else through `read`. fileSize: the file's
  // size as measured (0: unknown); the window reads nothing past it.
  void Read(UINT64 offset, void* buf, UINT size, UINT64 fileSize, ReadFile read, void* file);

  // The next reads are an item's blocks, all within [lo, hi): the first of them that the
  // window lacks takes in the whole span at once. An empty or too wide span plans nothing.
  void Plan(UINT64 lo, UINT64 hi);
  // The same for the leaves of a data tree that lie together (up to kMaxBytes): they are
  // read as the item's planned blocks are, but say nothing of where the item lies.
  void PlanData(UINT64 lo, UINT64 hi);
  void ClearPlan() { m_planLo = m_planHi = 0; }

  // Forgets the bytes held and what the runs taught (the file opened again).
  void Reset() { *this = BlockReadWindow(); }
  size_t HeldBytes() const { return m_item.size + m_data.size; }

 private:
  // A span of the file's bytes held: the first `size` bytes of its room. A window that
  // reads makes its room once (kMaxBytes, not zero-filled) and keeps it when the span is
  // dropped, so that a span read after a smaller one costs no filling. A copy (an item's
  // bytes kept for its write) makes a room of only the bytes held, and copying into a room
  // that holds them makes none: a window kept per item costs no allocation of the whole
  // room, whose freeing would make the heap gather its free lists each time.
  struct Held {
    UINT64 at = 0;
    size_t size = 0;
    size_t roomBytes = 0;
    std::unique_ptr<BYTE[]> room;

    Held() = default;
    Held(const Held& other) { *this = other; }
    Held& operator=(const Held& other);
    Held(Held&& other) noexcept { *this = std::move(other); }
    Held& operator=(Held&& other) noexcept;

    void Clear() { size = 0; }
    BYTE* Room();  // kMaxBytes, made (or grown, keeping the bytes held) on a read
    bool Holds(UINT64 offset, UINT want) const;
    // Copies what it holds of [offset, offset + want) to buf, zeros for the rest.
    void CopyOut(UINT64 offset, void* buf, UINT want) const;
    // Whether [at, end) meets the span (or lies a read unit from it) and fits with it.
    bool Joins(UINT64 from, UINT64 end) const;
    // Makes the span [at, end), joined to the bytes held where it Joins them: only the
    // bytes it lacks are read.
    void Take(UINT64 from, UINT64 end, ReadFile read, void* file);
  };
  void NoteRun(UINT64 offset, UINT size, bool near);
  // A read outside every plan: the block with the reach learnt around it (missed...: a
  // miss within the run, before or after the one before it).
  void ReadAround(UINT64 offset, UINT size, UINT64 fileSize, bool missedBack, bool missedAhead, ReadFile read,
                  void* file, void* buf);

  Held m_item;  // the item's blocks, or the run's
  Held m_data;  // a data tree's leaves
  // The current run of reads near each other: its first read and the span of them all.
  UINT64 m_runAt = 0, m_runAtEnd = 0, m_runLo = 0, m_runHi = 0;
  bool m_runPlanned = false;  // a planned item's run: it teaches no reach
  UINT64 m_lastMissAt = 0;
  size_t m_reachBack = 0, m_reachAhead = 0;
  // The span Plan set, until a read takes it in (empty: none).
  UINT64 m_planLo = 0, m_planHi = 0;
  bool m_planData = false;
  // The span of the planned item's blocks so far (empty: the reads are no planned item's).
  UINT64 m_itemLo = 0, m_itemHi = 0;
};
