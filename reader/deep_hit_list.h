// The Deep scan's hits: the property-context heaps it found, in file order (each at an
// offset above the one before). A row of the Deep listing is a hit's place in this list.
// Past a chunk the hits wait in the work folder (SpooledSortedList): memory holds the
// offset of each page of hits and the few pages last read back, so that a file of any
// size lists in the same memory. Copies of a list share its hits.
#pragma once
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <memory>
#include <stdexcept>
#include <vector>

#include "reader/records.h"
#include "reader/spooled_list.h"

class DeepHitList {
  struct HitOffset {
    uint64_t operator()(const DeepScanHit& h) const { return h.ib; }
  };
  using Spool = SpooledSortedList<DeepScanHit, HitOffset>;
  // Hits per page read back, and the pages kept: the rows a listing's threads and the
  // Save's threads read lie near one another, a few regions at a time.
  static constexpr size_t kPage = 64;
  static constexpr size_t kCachedPages = 32;

 public:
  static constexpr size_t kDefaultChunk = size_t{1} << 16;

  // Takes hits in file order, then hands the list over (Build).
  class Builder {
   public:
    explicit Builder(size_t chunk = kDefaultChunk) : m_chunk(chunk) {}
    // Appends the hit; false (and it is dropped) when it does not lie above the last one.
    bool push_back(const DeepScanHit& hit) { return m_spool->push_back(hit); }
    size_t size() const { return m_spool->size(); }
    // The list of the hits taken; the builder is empty again.
    DeepHitList Build() {
      m_spool->ShrinkToFit();
      DeepHitList list(std::move(m_spool));
      m_spool = std::make_unique<Spool>(m_chunk, kPage, kCachedPages);
      return list;
    }

   private:
    size_t m_chunk;
    std::unique_ptr<Spool> m_spool = std::make_unique<Spool>(m_chunk, kPage, kCachedPages);
  };

  DeepHitList() = default;
  // A list of these hits; false in *inOrder (when given) if one did not lie above the one
  // before it (it is dropped).
  static DeepHitList Of(const std::vector<DeepScanHit>& hits, bool* inOrder = nullptr) {
    Builder b;
    bool ordered = true;
    for (const DeepScanHit& h : hits) ordered = b.push_back(h) && ordered;
    if (inOrder) *inOrder = ordered;
    return b.Build();
  }

  size_t size() const { return m_spool ? m_spool->size() : 0; }
  bool empty() const { return size() == 0; }
  // The hit at place k; an empty hit (no bytes) past the end or when the work folder's
  // file cannot be read back.
  DeepScanHit operator[](size_t k) const {
    if (!m_spool) return DeepScanHit();
    return m_spool->At(k).value_or(DeepScanHit());
  }
  DeepScanHit at(size_t k) const {
    if (k >= size()) throw std::out_of_range("no Deep hit at this place");
    return (*this)[k];
  }
  // The place of the first hit at offset ib or above; size() when there is none.
  size_t LowerBound(uint64_t ib) const { return m_spool ? m_spool->LowerBound(ib) : 0; }
  // The place of the hit at offset ib; size() when there is none.
  size_t Find(uint64_t ib) const {
    const size_t k = LowerBound(ib);
    return k < size() && (*this)[k].ib == ib ? k : size();
  }
  // Hands every hit, in order, to f; false when the work folder's file could not be read back.
  template <class F>
  bool ForEach(F&& f) const {
    return !m_spool || m_spool->ForEach(std::forward<F>(f));
  }
  // Every hit in one vector (for a small list: tests, a check).
  std::vector<DeepScanHit> Gathered() const {
    std::vector<DeepScanHit> out;
    out.reserve(size());
    ForEach([&out](const DeepScanHit& h) { out.push_back(h); });
    return out;
  }

  // The hits in order, by value.
  class const_iterator {
   public:
    using iterator_category = std::input_iterator_tag;
    using value_type = DeepScanHit;
    using difference_type = std::ptrdiff_t;
    using pointer = const DeepScanHit*;
    using reference = DeepScanHit;
    const_iterator(const DeepHitList* list, size_t k) : m_list(list), m_k(k) {}
    DeepScanHit operator*() const { return (*m_list)[m_k]; }
    const_iterator& operator++() {
      ++m_k;
      return *this;
    }
    bool operator==(const const_iterator& o) const { return m_k == o.m_k; }
    bool operator!=(const const_iterator& o) const { return m_k != o.m_k; }
    size_t index() const { return m_k; }

   private:
    const DeepHitList* m_list;
    size_t m_k;
  };
  const_iterator begin() const { return const_iterator(this, 0); }
  const_iterator end() const { return const_iterator(this, size()); }

 private:
  explicit DeepHitList(std::unique_ptr<Spool> spool) : m_spool(std::move(spool)) {}
  std::shared_ptr<const Spool> m_spool;  // none: no hits
};

// Some hits of a list picked out (those another file's bytes may hold): a bit per hit of
// the list, asked by a hit's offset, so that they take a bit each, not a hashed entry.
// Copies share the bits and the list.
class DeepHitMarks {
 public:
  DeepHitMarks() = default;
  // marked[k] picks out the hit at place k of hits; none picked out leaves the marks empty.
  DeepHitMarks(const DeepHitList& hits, std::vector<bool> marked) {
    if (std::find(marked.begin(), marked.end(), true) == marked.end()) return;
    marked.resize(hits.size());
    m_hits = hits;
    m_marked = std::make_shared<const std::vector<bool>>(std::move(marked));
  }
  bool empty() const { return !m_marked; }
  void clear() { *this = DeepHitMarks(); }
  // Whether the hit at offset ib is picked out: false when no hit lies there.
  bool Contains(uint64_t ib) const {
    if (!m_marked) return false;
    const size_t k = m_hits.Find(ib);
    return k < m_marked->size() && (*m_marked)[k];
  }

 private:
  DeepHitList m_hits;
  std::shared_ptr<const std::vector<bool>> m_marked;  // none: no hit picked out
};
