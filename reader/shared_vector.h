// A vector that the readers of other threads can hold once. Its contents are either its
// own (a plain vector, changed in place) or frozen: an array no one changes any more,
// which every copy made from it holds too. Share() freezes the contents and gives a copy;
// a copy of a frozen vector holds the same array, a copy of one that is not frozen its own.
// A change to a frozen vector first takes the array as its own again, so that what a copy
// reads never changes under it.
// Kept over a plain std::vector per reader for the Save's memory: the 1 GB sample's Save
// with 8 threads peaked at 24.4 MiB, and at 51.8 MiB with a node list copied per thread
// (export_bench --save-only, medians of nine alternated runs).
#pragma once
#include <atomic>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

namespace shared_vector_detail {
// Stamps are unique in the process: two lists with the same stamp hold the same array.
inline uint64_t NewStamp() {
  static std::atomic<uint64_t> next{1};
  return next.fetch_add(1, std::memory_order_relaxed);
}
}  // namespace shared_vector_detail

template <class T>
class SharedVector {
 public:
  using value_type = T;
  using const_iterator = typename std::vector<T>::const_iterator;

  SharedVector() = default;
  SharedVector(std::vector<T> v) { Assign(std::move(v)); }  // NOLINT: a vector converts
  SharedVector& operator=(std::vector<T> v) {
    Assign(std::move(v));
    return *this;
  }

  // ---- reads ----
  const std::vector<T>& Get() const { return m_frozen ? *m_frozen : m_own; }
  operator const std::vector<T>&() const { return Get(); }  // NOLINT: reads as the vector
  size_t size() const { return Get().size(); }
  bool empty() const { return Get().empty(); }
  const T& operator[](size_t i) const { return Get()[i]; }
  const T& at(size_t i) const { return Get().at(i); }
  const T& front() const { return Get().front(); }
  const T& back() const { return Get().back(); }
  const T* data() const { return Get().data(); }
  const_iterator begin() const { return Get().begin(); }
  const_iterator end() const { return Get().end(); }
  // Changes with every change of the contents; equal stamps mean equal contents.
  uint64_t Stamp() const { return m_stamp; }
  bool Frozen() const { return m_frozen != nullptr; }
  bool operator==(const SharedVector& o) const { return Get() == o.Get(); }
  bool operator!=(const SharedVector& o) const { return !(*this == o); }

  // ---- sharing ----
  // Freezes the contents: copies made from now on hold the same array.
  void Freeze() {
    if (m_frozen) return;
    m_frozen = std::make_shared<const std::vector<T>>(std::move(m_own));
    std::vector<T>().swap(m_own);
  }
  // Freezes the contents and gives a copy, which holds the same array.
  SharedVector Share() {
    Freeze();
    return *this;
  }

  // ---- changes ----
  // The array to change in place: the frozen one copied first when this vector holds one.
  std::vector<T>& Edit() {
    if (m_frozen) {
      m_own = *m_frozen;
      m_frozen.reset();
    }
    m_stamp = shared_vector_detail::NewStamp();
    return m_own;
  }
  void push_back(const T& v) { Edit().push_back(v); }
  // Gives back the room that growth left, where it is more than an eighth of what is
  // filled: the contents are copied to give it back, and both copies are held meanwhile.
  // The contents stay as they are (so does the stamp); a frozen array has no room.
  void ShrinkToFit() {
    if (!m_frozen && m_own.capacity() - m_own.size() > m_own.size() / 8) m_own.shrink_to_fit();
  }
  void reserve(size_t n) { Edit().reserve(n); }
  void clear() {
    m_frozen.reset();
    std::vector<T>().swap(m_own);
    m_stamp = shared_vector_detail::NewStamp();
  }

 private:
  void Assign(std::vector<T> v) {
    m_frozen.reset();
    m_own = std::move(v);
    m_stamp = shared_vector_detail::NewStamp();
  }

  // At most one of the two holds the contents: the frozen array, shared with the copies
  // made from it and never changed, or this vector's own.
  std::shared_ptr<const std::vector<T>> m_frozen;
  std::vector<T> m_own;
  uint64_t m_stamp = 0;
};
