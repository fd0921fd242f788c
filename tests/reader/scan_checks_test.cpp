// The record a block scan keeps of the blocks it found: the same answers whether it holds
// everything in memory or has moved most of it into the work folder.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "reader/scan_checks.h"

namespace {

// What a scan adds, in the order it adds it: sound blocks (a key found twice at one
// offset, and stale copies of a key at other offsets among them) and internal blocks (a
// key found twice keeps the entries found first), with the answers they must give.
struct Findings {
  std::vector<std::pair<UINT64, UINT64>> sound;
  std::vector<std::pair<UINT64, std::vector<UINT64>>> internals;

  Findings(size_t blocks, bool ascending) {
    std::mt19937 random(static_cast<unsigned>(blocks * 2 + ascending));
    for (size_t i = 0; i < blocks; ++i) {
      const UINT64 key = 4 * (i + 1);
      sound.emplace_back(key, 0x4400 + 64 * i);
      if (i % 5 == 0) sound.emplace_back(key, 0x4400 + 64 * i);     // found again at its place
      if (i % 7 == 0) sound.emplace_back(key, 0x900000 + 512 * i);  // a stale copy
      if (i % 3 == 0) {
        std::vector<UINT64> children(i % 11);
        for (size_t k = 0; k < children.size(); ++k) children[k] = random() % 2 ? 4 * (k + i + 2) : 0;
        internals.emplace_back(key | 2, children);
        if (i % 9 == 0) internals.emplace_back(key | 2, std::vector<UINT64>{8, 12});  // found again
      }
    }
    if (!ascending) {
      std::shuffle(sound.begin(), sound.end(), random);
      std::shuffle(internals.begin(), internals.end(), random);
    }
  }

  void AddTo(ScanBlockChecks* checks) const {
    for (const auto& s : sound) checks->AddSound(s.first, s.second);
    for (const auto& i : internals) checks->AddInternal(i.first, i.second);
    checks->Seal();
  }

  // Every question the checks (or a thread's lookups in them) answer about these findings,
  // and the answers a plain set and map of the first entries give.
  template <class Checks>
  void ExpectAnswers(Checks& checks) const {
    const std::set<std::pair<UINT64, UINT64>> found(sound.begin(), sound.end());
    for (const auto& s : sound) {
      EXPECT_TRUE(checks.Sound(s.first, s.second)) << s.first << " at " << s.second;
      for (const UINT64 other : {s.second + 64, s.second - 64, UINT64{0}})
        EXPECT_EQ(checks.Sound(s.first, other), found.count({s.first, other}) != 0) << s.first << " at " << other;
      EXPECT_FALSE(checks.Sound(s.first + 2, s.second));
    }
    std::map<UINT64, std::vector<UINT64>> first;
    for (const auto& i : internals) first.emplace(i.first, i.second);
    std::vector<UINT64> children{99};
    auto expectChildren = [&](const std::pair<const UINT64, std::vector<UINT64>>& i) {
      EXPECT_TRUE(checks.Children(i.first, &children)) << i.first;
      EXPECT_EQ(children, i.second) << i.first;
    };
    for (const auto& i : first) {
      expectChildren(i);
      EXPECT_FALSE(checks.Children(i.first + 4 * 1000000, &children));
      EXPECT_TRUE(children.empty());
    }
    // Against the order they were added as well: the entries read back come from before.
    std::for_each(first.rbegin(), first.rend(), expectChildren);
  }
};

}  // namespace

// Whatever the bound past which the records move to the work folder (0: never), and in
// file order or not, the checks answer as the findings say.
TEST(ScanBlockChecks, AnswersTheSameWhereverTheRecordsWait) {
  const struct {
    size_t spillAt, blocks;
    bool ascending;
  } cases[] = {{0, 300, true},
               {0, 300, false},
               {1, 40, true},
               {3, 300, false},
               {64, 3000, true},
               {64, 3000, false},
               {BlockIndex::kDefaultSpillAt, 5000, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.spillAt) + " " + std::to_string(c.blocks) +
                 (c.ascending ? " in order" : " shuffled"));
    const Findings findings(c.blocks, c.ascending);
    auto checks = std::make_shared<ScanBlockChecks>(c.spillAt);
    findings.AddTo(checks.get());
    findings.ExpectAnswers(static_cast<const ScanBlockChecks&>(*checks));
    ScanBlockChecks::Lookup lookup(checks);
    EXPECT_TRUE(lookup.For(checks.get()));
    findings.ExpectAnswers(lookup);
  }
}

// The copies of a reader that share the checks ask from their own threads at once, each
// walking the records from another place.
TEST(ScanBlockChecks, ThreadsAskingAtOnceGetTheSameAnswers) {
  const Findings findings(4000, false);
  auto shared = std::make_shared<ScanBlockChecks>(32);
  findings.AddTo(shared.get());
  const ScanBlockChecks& checks = *shared;
  std::vector<std::thread> threads;
  std::vector<size_t> wrong(6, 0);
  // The first threads ask the checks themselves, the others each through lookups of their own.
  for (size_t t = 0; t < wrong.size(); ++t)
    threads.emplace_back([&, t] {
      std::vector<UINT64> children;
      ScanBlockChecks::Lookup lookup(shared);
      const bool own = t >= 3;
      for (size_t k = 0; k < findings.sound.size(); ++k) {
        const auto& s = findings.sound[(k + t * 997) % findings.sound.size()];
        wrong[t] += !(own ? lookup.Sound(s.first, s.second) : checks.Sound(s.first, s.second));
      }
      for (const auto& i : findings.internals)
        wrong[t] += !(own ? lookup.Children(i.first, &children) : checks.Children(i.first, &children));
    });
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(wrong, std::vector<size_t>(wrong.size(), 0));
}
