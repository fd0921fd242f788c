// A vector whose copies share one array until one of them is changed. Readers made for
// other threads copy the loaded node list this way: they only read it, so the copy costs
// neither time nor memory. Reads never copy; every change goes through a mutating member,
// which first makes the array this object's own when another copy holds it too.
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
  const std::vector<T>& Get() const { return m_data ? *m_data : Empty(); }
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
  bool operator==(const SharedVector& o) const { return Get() == o.Get(); }
  bool operator!=(const SharedVector& o) const { return !(*this == o); }

  // ---- changes ----
  // The array to change in place, made this object's own first.
  std::vector<T>& Edit() {
    if (!m_data)
      m_data = std::make_shared<std::vector<T>>();
    else if (m_data.use_count() > 1)
      m_data = std::make_shared<std::vector<T>>(*m_data);
    m_stamp = shared_vector_detail::NewStamp();
    return *m_data;
  }
  void push_back(const T& v) { Edit().push_back(v); }
  void reserve(size_t n) { Edit().reserve(n); }
  void clear() {
    m_data.reset();
    m_stamp = shared_vector_detail::NewStamp();
  }

 private:
  static const std::vector<T>& Empty() {
    static const std::vector<T> empty;
    return empty;
  }
  void Assign(std::vector<T> v) {
    m_data = std::make_shared<std::vector<T>>(std::move(v));
    m_stamp = shared_vector_detail::NewStamp();
  }

  std::shared_ptr<std::vector<T>> m_data;
  uint64_t m_stamp = 0;
};
