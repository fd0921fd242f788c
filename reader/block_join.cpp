#include "reader/block_join.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "reader/pst_crc.h"

namespace blockjoin {

namespace {

// A place where the block's bytes may be joined: the distance, the first byte taken where it
// lies, and how many equal bytes d apart stand there (the evidence for it).
struct Point {
  size_t d = 0, from = 0, run = 0;
};

class Joiner {
 public:
  Joiner(const uint8_t* before, size_t have, uint8_t* block, size_t cb, uint32_t crc)
      : before_(before), have_(std::min(have, cb)), block_(block), cb_(cb), crc_(crc), joined_(cb) {}

  size_t have() const { return have_; }

  // The byte d bytes before the block's byte k: before[have - d + k] while that lies before
  // the block, else the block's own byte k - d.
  uint8_t Back(size_t d, size_t k) const { return k < d ? before_[have_ - d + k] : block_[k - d]; }

  // Calls point(Point) for each run of at least `least` equal bytes d apart (or one that
  // reaches the block's end, when the doubled stretch ends in the block's padding), while it
  // returns true and the comparisons stay within bounds.
  template <class F>
  bool Runs(size_t d, size_t least, F&& point) {
    // A run of at least d equal bytes holds one of every d places.
    for (size_t k = 0; k < cb_;) {
      if (Back(d, k) == block_[k]) {
        // Any point inside the run gives the same bytes: one at most d - 1 before k will do.
        size_t from = k, to = k + 1;
        while (from > 0 && k - from + 1 < least && Back(d, from - 1) == block_[from - 1]) --from;
        while (to < cb_ && to - from < least && Back(d, to) == block_[to]) ++to;
        looked_ += to - from;
        if ((to - from >= least || to == cb_) && !point(Point{d, from, to - from})) return false;
      }
      if (++looked_ >= kMostCompared) return false;
      // Every d-th place, and the last one.
      k = k + d < cb_ ? k + d : (k + 1 < cb_ ? cb_ - 1 : cb_);
    }
    return true;
  }

  // Whether the block's first `from` bytes read d bytes further back give the check value;
  // if so the block holds the joined bytes.
  bool Try(const Point& p) {
    ++tries_;
    for (size_t i = 0; i < p.from; ++i) joined_[i] = Back(p.d, i);
    std::memcpy(joined_.data() + p.from, block_ + p.from, cb_ - p.from);
    if (pstcrc::Compute(joined_.data(), cb_) != crc_) return false;
    std::memcpy(block_, joined_.data(), cb_);
    return true;
  }

  int tries() const { return tries_; }

 private:
  const uint8_t* before_;
  size_t have_;
  uint8_t* block_;
  size_t cb_;
  uint32_t crc_;
  std::vector<uint8_t> joined_;
  size_t looked_ = 0;  // bytes compared, bounded so that a block of one repeated byte costs little
  int tries_ = 0;
};

// Without a known distance, every distance is looked at first and the points tried after,
// those with the longest runs first: the stretch written twice leaves a run as long as the
// distance, while data that repeats itself (a table, an image) leaves many short runs at
// small distances, which would use up the tries before the true one.
size_t JoinAtAnyDistance(Joiner& j, size_t cb) {
  std::vector<Point> points;
  auto better = [](const Point& a, const Point& b) { return a.run != b.run ? a.run > b.run : a.d < b.d; };
  for (size_t d = 1; d < cb && d <= j.have(); ++d) {
    // Short runs are too common to try them all.
    const bool more = j.Runs(d, std::max(d, kLeastRun), [&](const Point& p) {
      points.push_back(p);
      // Only the best kMostTries are ever tried: the rest need not be kept.
      if (points.size() >= 4 * static_cast<size_t>(kMostTries)) {
        std::nth_element(points.begin(), points.begin() + kMostTries, points.end(), better);
        points.resize(kMostTries);
      }
      return true;
    });
    if (!more) break;
  }
  std::sort(points.begin(), points.end(), better);
  for (const Point& p : points) {
    if (j.tries() >= kMostTries) break;
    if (j.Try(p)) return p.d;
  }
  return 0;
}

}  // namespace

size_t JoinAcrossDoubledBytes(const uint8_t* before, size_t have, uint8_t* block, size_t cb, uint32_t crc,
                              size_t known) {
  if (cb < 2 || have == 0) return 0;
  Joiner j(before, have, block, cb, crc);
  if (!known) return JoinAtAnyDistance(j, cb);
  if (known >= cb || known > j.have()) return 0;
  size_t joined = 0;
  j.Runs(known, known, [&](const Point& p) {
    if (j.Try(p)) joined = known;
    return !joined && j.tries() < kMostTries;
  });
  return joined;
}

}  // namespace blockjoin
