// What a thread of the Save does next, and whether an item it made ready waits in its
// work file: the rules in one place, from what the thread holds and what the order of
// the steps says, so that each can be tested alone.
#pragma once
#include <cstddef>

namespace savefolders {

// The tuning of the Save's threads.
struct WorkTuning {
  // Threads making a file at once, past which another one makes its next item ready
  // first: one at work in the folder and one waiting to follow (more only spin).
  int makingAtOnce = 2;
  // Names are taken in step order: with other threads at work, a thread holding one of the
  // next this many steps to be named, not yet made ready, makes it ready before it makes
  // or writes files, so that the naming (and the others' files after it) does not wait
  // for this thread's writes.
  size_t namedSoon = 16;
  // Items a thread keeps loaded while they wait (SaveOptions::loadedHeldPerThread).
  size_t loadedHeld = 16;
};

// What one thread knows when it chooses its next work, under the order's lock.
struct WorkState {
  bool holding = false;       // it holds items made ready
  bool frontNamed = false;    // its first held item is named
  bool frontPassed = false;   // the naming has passed its first held item without naming it
  size_t loadedHeld = 0;      // held items still loaded (not in the work file)
  bool holdsTaken = false;    // it took steps not yet made ready
  size_t takenAhead = 0;      // how far its first taken step lies past the next to be named
  bool canTake = false;       // steps are left to take
  bool allTaken = false;      // every step is taken
  bool ended = false;         // no more names are taken
  bool otherThreads = false;  // other threads are at work
  int making = 0;             // threads making files now
};

enum class WorkChoice {
  kDropUnnamed,   // its first held item will never be named: let it go
  kWriteNamed,    // make and write the files of its named items
  kEnd,           // the save has ended: what it holds is never named
  kTakeAndReady,  // take the next steps, and make the first ready
  kMakeReady,     // make its first taken step ready
  kFinish,        // nothing left for it
  kWait,          // wait for the order to change
};

// The rules, in the order they are tried:
// 1. A held item the naming passed by is let go.
// 2. Named items are written unless one of the thread's taken steps is named soon (with
//    other threads at work, the naming waits for it): when fewer than makingAtOnce threads
//    make files, when the save has ended, when the thread has nothing else to do, or when it
//    holds as many loaded items as it may (writing frees them; the work file is for items
//    that wait on another thread's step, not for named ones).
// 3. Past the end, the thread stops.
// 4. Taken steps are made ready first; without any, the next steps are taken.
// 5. With nothing held and nothing left to take, the thread is done; else it waits.
inline WorkChoice NextWork(const WorkState& s, const WorkTuning& t) {
  if (s.holding && s.frontPassed && !s.frontNamed) return WorkChoice::kDropUnnamed;
  const bool namedSoon = s.otherThreads && !s.ended && s.holdsTaken && s.takenAhead < t.namedSoon;
  if (s.holding && s.frontNamed && !namedSoon &&
      (s.making < t.makingAtOnce || s.ended || (!s.holdsTaken && !s.canTake) || s.loadedHeld >= t.loadedHeld))
    return WorkChoice::kWriteNamed;
  if (s.ended) return WorkChoice::kEnd;
  if (s.holdsTaken) return WorkChoice::kMakeReady;
  if (s.canTake) return WorkChoice::kTakeAndReady;
  if (!s.holding && s.allTaken) return WorkChoice::kFinish;
  return WorkChoice::kWait;
}

// Whether an item just made ready goes into the thread's work file instead of staying
// loaded. Only when the thread holds as many loaded items as it may and the first of them
// waits for a name (another thread's step comes first): then the file lets the thread go on
// instead of waiting. Behind a named item the thread writes what it holds first (NextWork),
// and the work file would only copy the item's bytes twice. A limit of 0 sends every item
// through the work file (the path is then always taken, as tests want it).
inline bool GoesToWorkFile(size_t loadedHeld, bool frontNamed, const WorkTuning& t) {
  return t.loadedHeld == 0 || (loadedHeld >= t.loadedHeld && !frontNamed);
}

}  // namespace savefolders
