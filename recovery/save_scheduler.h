// The order of a save's steps across its threads, apart from what a step is and how it is
// named or written.
//
// Every step goes through four states, in a ring of slots indexed by step modulo its size:
//
//   taken  -> kReady  the thread that took it made it ready (SetReady);
//   kReady -> kNamed  the namer named it and it has a file to write (Drive);
//          -> kDone   the namer named it and nothing is left to write (Drive);
//   kNamed -> kDone   its thread wrote it (SetDone);
//   kDone  -> free    the namer counted it (Drive).
//
// Steps are taken, named and counted strictly in step order, so that
//   counted <= turn <= taken <= steps, and taken <= counted + slots:
// below counted every step is counted; from counted to turn each is kNamed or kDone; from
// turn to taken each is free (being made ready) or kReady. One thread at a time is the
// namer (Drive): it names and counts without the lock, as the slots from counted up to the
// ready ones are its alone while it holds the namer's mutex; every other read or change of
// the order holds the lock, which the calls below ask for as a Locked. The rules are checked
// by assertions in debug builds.
#pragma once
#include <algorithm>
#include <cassert>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <utility>
#include <vector>

namespace savefolders {

enum class StepState : uint8_t { kFree, kReady, kNamed, kDone };

template <class Payload>
class SaveScheduler {
 public:
  struct Slot {
    StepState state = StepState::kFree;
    size_t at = SIZE_MAX;  // the step
    Payload data;
  };

  // The order's lock, held. The calls that read or change the order take one, so that they
  // are made under the lock; the calls that take the lock themselves take none.
  class Locked {
   public:
    explicit Locked(std::mutex& mutex) : m_lock(mutex) {}
    void unlock() { m_lock.unlock(); }
    void lock() { m_lock.lock(); }
    bool Holds(const std::mutex& mutex) const { return m_lock.owns_lock() && m_lock.mutex() == &mutex; }

   private:
    friend class SaveScheduler;
    std::unique_lock<std::mutex> m_lock;
  };

  // Before the threads start: the number of steps and of slots (steps taken but not counted).
  void Start(size_t steps, size_t slots) {
    m_steps = steps;
    m_slots.assign(slots, Slot());
  }

  Locked Lock() { return Locked(m_mutex); }

  bool Ended(const Locked& l) const { return Check(l), m_ended; }
  // No step is named after this; the threads waiting hear of it.
  void End(const Locked& l) {
    Check(l);
    m_ended = true;
    m_changed.notify_all();
  }
  // The first step not yet named.
  size_t Turn(const Locked& l) const { return Check(l), m_turn; }
  bool AllTaken(const Locked& l) const { return Check(l), m_taken >= m_steps; }
  // How many steps can be taken now: every one is taken once, and no more than the slots
  // hold are in flight.
  size_t Takeable(const Locked& l) const {
    Check(l);
    return m_taken >= m_steps ? 0 : std::min(m_steps - m_taken, m_counted + m_slots.size() - m_taken);
  }
  // The next step, now the caller's to make ready.
  size_t Take(const Locked& l) {
    Check(l);
    assert(Takeable(l) > 0);
    return m_taken++;
  }
  // A step taken is ready for its name.
  void SetReady(const Locked& l, size_t at, Payload&& data) {
    Check(l);
    assert(at >= m_turn && at < m_taken);
    Slot& slot = SlotOf(at);
    assert(slot.state == StepState::kFree);
    slot.state = StepState::kReady;
    slot.at = at;
    slot.data = std::move(data);
  }
  bool IsNamed(const Locked& l, size_t at) const {
    Check(l);
    const Slot& slot = SlotOf(at);
    return slot.at == at && slot.state == StepState::kNamed;
  }
  // A named step's data, its thread's to write until SetDone: the slot stays where it is.
  Payload& Named(const Locked& l, size_t at) {
    assert(IsNamed(l, at));
    (void)l;
    return SlotOf(at).data;
  }
  // A named step is written; change makes its data what its count needs.
  template <class Change>
  void SetDone(const Locked& l, size_t at, Change&& change) {
    assert(IsNamed(l, at));
    (void)l;
    Slot& slot = SlotOf(at);
    change(slot.data);
    slot.state = StepState::kDone;
  }
  // Until the order changes (a step named or counted, or the save ended).
  void Wait(Locked& l) {
    Check(l);
    ++m_waiting;
    m_changed.wait(l.m_lock);
    --m_waiting;
  }
  // Wait, given up at deadline: false when it came with no change heard.
  bool WaitUntil(Locked& l, std::chrono::steady_clock::time_point deadline) {
    Check(l);
    ++m_waiting;
    const bool heard = m_changed.wait_until(l.m_lock, deadline) == std::cv_status::no_timeout;
    --m_waiting;
    return heard;
  }

  // Names the ready steps that are next in order and counts the done ones, unless another
  // thread is doing so: that one then finds what this thread added. Called without the lock.
  // name(data, &ended) names a step: true when it has a file to write (kNamed), false when
  // it is done; ended set: no later step is named. count(data) counts a done step.
  template <class Name, class Count>
  void Drive(Name&& name, Count&& count) {
    for (;;) {
      std::unique_lock<std::mutex> namer(m_namer, std::try_to_lock);
      if (!namer.owns_lock()) return;
      Locked l = Lock();
      for (;;) {
        size_t ready = 0;
        while (!m_ended && m_turn + ready < m_taken && SlotOf(m_turn + ready).state == StepState::kReady) ++ready;
        size_t done = 0;
        while (m_counted + done < m_turn && SlotOf(m_counted + done).state == StepState::kDone) ++done;
        if (ready == 0 && done == 0) break;
        l.unlock();
        // The slots from m_counted to m_turn + ready are this thread's alone now, except for
        // the named ones' data, which their threads take under the lock once it is kNamed.
        size_t counted = m_counted;
        for (; counted < m_counted + done; ++counted) count(SlotOf(counted).data);
        size_t named = 0;
        bool ended = false;
        m_toWrite.assign(ready, false);
        while (named < ready && !ended) {
          const size_t at = m_turn + named;
          Slot& slot = SlotOf(at);
          assert(slot.at == at && slot.state == StepState::kReady);
          m_toWrite[named] = name(slot.data, &ended);
          ++named;
          // A step done when named is counted before the next is named, as one thread does.
          if (!m_toWrite[named - 1] && counted == at) count(SlotOf(counted++).data);
        }
        l.lock();
        for (size_t k = 0; k < named; ++k)
          SlotOf(m_turn + k).state = m_toWrite[k] ? StepState::kNamed : StepState::kDone;
        for (size_t k = m_counted; k < counted; ++k) SlotOf(k) = Slot();
        m_turn += named;
        m_counted = counted;
        m_ended = m_ended || ended;
        CheckOrder();
        if (m_waiting > 0) m_changed.notify_all();
      }
      l.unlock();
      namer.unlock();
      // What another thread added while this one held the namer's mutex is taken up here.
      l.lock();
      const bool more = (!m_ended && m_turn < m_taken && SlotOf(m_turn).state == StepState::kReady) ||
                        (m_counted < m_turn && SlotOf(m_counted).state == StepState::kDone);
      if (!more) return;
    }
  }

 private:
  Slot& SlotOf(size_t at) { return m_slots[at % m_slots.size()]; }
  const Slot& SlotOf(size_t at) const { return m_slots[at % m_slots.size()]; }

  void Check(const Locked& l) const {
    assert(l.Holds(m_mutex));
    (void)l;
  }
  // The rules of the order, under the lock.
  void CheckOrder() const {
#ifndef NDEBUG
    assert(m_counted <= m_turn && m_turn <= m_taken && m_taken <= m_steps);
    assert(m_taken <= m_counted + m_slots.size());
    for (size_t at = m_counted; at < m_turn; ++at)
      assert(SlotOf(at).at == at && (SlotOf(at).state == StepState::kNamed || SlotOf(at).state == StepState::kDone));
    for (size_t at = m_turn; at < m_taken; ++at)
      assert(SlotOf(at).state == StepState::kFree || (SlotOf(at).at == at && SlotOf(at).state == StepState::kReady));
#endif
  }

  // Held by the namer: the steps from m_counted to the ready ones after m_turn are its.
  std::mutex m_namer;
  std::vector<bool> m_toWrite;  // the namer's: which steps it named have a file to write
  // Guards what follows.
  std::mutex m_mutex;
  std::condition_variable m_changed;
  int m_waiting = 0;  // threads waiting for m_changed
  std::vector<Slot> m_slots;
  size_t m_steps = 0;
  size_t m_taken = 0;  // steps below were handed out
  size_t m_turn = 0;   // ... named
  size_t m_counted = 0;
  bool m_ended = false;
};

}  // namespace savefolders
