// The Save's choice of a thread's next work, and of the items that wait in its work file.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "recovery/save_work.h"

namespace savefolders {
namespace {

const char* Name(WorkChoice w) {
  switch (w) {
    case WorkChoice::kDropUnnamed: return "drop";
    case WorkChoice::kWriteNamed: return "write";
    case WorkChoice::kEnd: return "end";
    case WorkChoice::kTakeAndReady: return "take";
    case WorkChoice::kMakeReady: return "ready";
    case WorkChoice::kFinish: return "finish";
    case WorkChoice::kWait: return "wait";
  }
  return "?";
}

// A thread among others that holds one named item and nothing else, with room to load more.
WorkState Holding() {
  WorkState s;
  s.holding = true;
  s.frontNamed = true;
  s.loadedHeld = 1;
  s.canTake = true;
  s.otherThreads = true;
  return s;
}

TEST(SaveWork, EachRuleInTheOrderItIsTried) {
  const WorkTuning t;  // two threads making files at once, named soon within 16, 16 loaded
  struct Case {
    const char* what;
    WorkState state;
    WorkChoice want;
  };
  std::vector<Case> cases;
  {
    WorkState s = Holding();
    s.frontNamed = false;
    s.frontPassed = true;
    cases.push_back({"a held item the naming passed by is let go", s, WorkChoice::kDropUnnamed});
  }
  cases.push_back({"a named item is written while few threads make files", Holding(), WorkChoice::kWriteNamed});
  {
    WorkState s = Holding();
    s.making = 2;
    cases.push_back({"with two threads making files, the next step is taken instead", s, WorkChoice::kTakeAndReady});
    s.canTake = false;
    s.allTaken = true;
    cases.push_back({"but with nothing else to do the item is written", s, WorkChoice::kWriteNamed});
  }
  {
    WorkState s = Holding();
    s.making = 2;
    s.loadedHeld = 16;
    cases.push_back({"a thread that holds as many loaded items as it may writes", s, WorkChoice::kWriteNamed});
  }
  {
    WorkState s = Holding();
    s.holdsTaken = true;
    s.takenAhead = 3;
    cases.push_back({"a taken step named soon is made ready before any write", s, WorkChoice::kMakeReady});
    s.takenAhead = 16;
    cases.push_back({"one further off is not", s, WorkChoice::kWriteNamed});
    s.takenAhead = 3;
    s.otherThreads = false;
    cases.push_back({"alone, no step waits on another thread's writes", s, WorkChoice::kWriteNamed});
  }
  {
    WorkState s = Holding();
    s.ended = true;
    s.making = 5;
    s.holdsTaken = true;
    cases.push_back({"past the end the named items are still written", s, WorkChoice::kWriteNamed});
    s.frontNamed = false;
    cases.push_back({"and what is never named ends the thread", s, WorkChoice::kEnd});
  }
  {
    WorkState s;
    s.holdsTaken = true;
    s.canTake = true;
    cases.push_back({"taken steps are made ready before more are taken", s, WorkChoice::kMakeReady});
    s.holdsTaken = false;
    cases.push_back({"without any, the next are taken", s, WorkChoice::kTakeAndReady});
    s.canTake = false;
    cases.push_back({"with none to take and others' steps open, the thread waits", s, WorkChoice::kWait});
    s.allTaken = true;
    cases.push_back({"with every step taken and nothing held, it is done", s, WorkChoice::kFinish});
    s.holding = true;
    cases.push_back({"but an unnamed held item keeps it waiting", s, WorkChoice::kWait});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_STREQ(Name(NextWork(c.state, t)), Name(c.want));
  }
}

TEST(SaveWork, OnlyItemsWaitingOnAnotherThreadsStepGoToTheWorkFile) {
  WorkTuning t;
  t.loadedHeld = 4;
  struct Case {
    size_t loaded;
    bool frontNamed;
    bool want;
  };
  const Case cases[] = {
      {3, false, false},  // room to hold it loaded
      {4, false, true},   // at the limit, the first held waits for a name
      {9, false, true},
      {4, true, false},  // at the limit behind a named item: the named ones are written first
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.loaded) + (c.frontNamed ? " named" : " waiting"));
    EXPECT_EQ(GoesToWorkFile(c.loaded, c.frontNamed, t), c.want);
  }
  // A limit of 0 sends every item to the work file.
  t.loadedHeld = 0;
  EXPECT_TRUE(GoesToWorkFile(0, false, t));
  EXPECT_TRUE(GoesToWorkFile(0, true, t));
}

}  // namespace
}  // namespace savefolders
