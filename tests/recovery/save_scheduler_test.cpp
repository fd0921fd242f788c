// The order of a save's steps across threads, on its own: whatever the threads and the
// timing, steps are named in step order and counted in step order, each once, and a step
// with a file to write is counted only after its thread wrote it.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "recovery/save_scheduler.h"

namespace {

using savefolders::SaveScheduler;

struct Data {
  size_t step = SIZE_MAX;
  bool written = false;
};
using Order = SaveScheduler<Data>;

// What the namer did, in its order (the namer is one thread at a time).
struct Seen {
  std::vector<size_t> named, counted;
  bool countedUnwritten = false;
  // A thread that waited past the deadline and gave up: the order lost a wake-up.
  std::atomic<bool> stuck{false};
};

// Long enough for a machine under heavy load; a lost wake-up ends the test, not CI.
std::chrono::steady_clock::time_point Deadline() { return std::chrono::steady_clock::now() + std::chrono::minutes(2); }

// Every third step has a file to write; the others are done when named.
bool HasFile(size_t step) { return step % 3 == 0; }

void DriveOnce(Order& order, Seen& seen) {
  order.Drive(
      [&seen](Data& d, bool*) {
        seen.named.push_back(d.step);
        return HasFile(d.step);
      },
      [&seen](const Data& d) {
        if (HasFile(d.step) && !d.written) seen.countedUnwritten = true;
        seen.counted.push_back(d.step);
      });
}

// A thread's turn: take a step, make it ready, drive; write its named step once named.
void Worker(Order& order, Seen& seen) {
  const auto deadline = Deadline();
  auto wait = [&](Order::Locked& l) {
    if (order.WaitUntil(l, deadline)) return true;
    seen.stuck = true;
    return false;
  };
  for (;;) {
    Order::Locked l = order.Lock();
    if (order.Takeable(l) == 0) {
      if (order.AllTaken(l) || !wait(l)) return;
      continue;
    }
    const size_t at = order.Take(l);
    l.unlock();
    std::this_thread::yield();
    l.lock();
    order.SetReady(l, at, Data{at, false});
    l.unlock();
    DriveOnce(order, seen);
    if (!HasFile(at)) continue;
    l.lock();
    while (!order.IsNamed(l, at))
      if (!wait(l)) return;
    order.SetDone(l, at, [](Data& d) { d.written = true; });
    l.unlock();
    DriveOnce(order, seen);
  }
}

std::vector<size_t> Steps(size_t n) {
  std::vector<size_t> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = i;
  return v;
}

}  // namespace

TEST(SaveScheduler, StepsAreNamedAndCountedInOrderWhateverTheThreads) {
  const struct { size_t threads, steps, slots; } cases[] = {{1, 50, 4}, {2, 500, 2}, {4, 2000, 8}, {8, 2000, 3}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.threads) + " threads, " + std::to_string(c.slots) + " slots");
    Order order;
    order.Start(c.steps, c.slots);
    Seen seen;
    std::vector<std::thread> threads;
    for (size_t t = 0; t < c.threads; ++t) threads.emplace_back([&] { Worker(order, seen); });
    for (std::thread& t : threads) t.join();
    DriveOnce(order, seen);
    EXPECT_EQ(seen.named, Steps(c.steps));
    EXPECT_EQ(seen.counted, Steps(c.steps));
    EXPECT_FALSE(seen.countedUnwritten);
    EXPECT_FALSE(seen.stuck);
  }
}

TEST(SaveScheduler, NoStepIsNamedOnceTheOrderEnded) {
  Order order;
  order.Start(10, 10);
  Seen seen;
  Order::Locked l = order.Lock();
  for (size_t k = 0; k < 4; ++k) order.SetReady(l, order.Take(l), Data{k, false});
  l.unlock();
  // The namer ends the order at step 1: steps 2 and 3 stay unnamed and uncounted.
  order.Drive(
      [&seen](Data& d, bool* ended) {
        seen.named.push_back(d.step);
        if (d.step == 1) *ended = true;
        return false;
      },
      [&seen](const Data& d) { seen.counted.push_back(d.step); });
  l.lock();
  EXPECT_TRUE(order.Ended(l));
  EXPECT_EQ(order.Turn(l), 2u);
  EXPECT_FALSE(order.IsNamed(l, 2));
  l.unlock();
  EXPECT_EQ(seen.named, (std::vector<size_t>{0, 1}));
  EXPECT_EQ(seen.counted, (std::vector<size_t>{0, 1}));
}
