// Bounded little-endian access to bytes read from a PST file. Every read checks offset
// and length against the buffer; a read past the end yields no value, never memory
// outside the buffer.
#pragma once
#include <cstddef>
#include <cstdint>
#include <optional>

class ByteView {
 public:
  ByteView() = default;
  ByteView(const uint8_t* data, size_t size) : m_data(data), m_size(data ? size : 0) {}

  const uint8_t* data() const { return m_data; }
  size_t size() const { return m_size; }
  bool Has(size_t off, size_t len) const { return off <= m_size && len <= m_size - off; }

  std::optional<uint8_t> U8(size_t off) const {
    if (!Has(off, 1)) return std::nullopt;
    return m_data[off];
  }
  std::optional<uint16_t> U16(size_t off) const {
    if (!Has(off, 2)) return std::nullopt;
    return static_cast<uint16_t>(m_data[off] | (m_data[off + 1] << 8));
  }
  std::optional<uint32_t> U32(size_t off) const {
    if (!Has(off, 4)) return std::nullopt;
    return static_cast<uint32_t>(m_data[off]) | (static_cast<uint32_t>(m_data[off + 1]) << 8) |
           (static_cast<uint32_t>(m_data[off + 2]) << 16) | (static_cast<uint32_t>(m_data[off + 3]) << 24);
  }
  std::optional<uint64_t> U64(size_t off) const {
    auto lo = U32(off);
    auto hi = U32(off + 4);
    if (!lo || !hi) return std::nullopt;
    return static_cast<uint64_t>(*lo) | (static_cast<uint64_t>(*hi) << 32);
  }
  // A sub-view of [off, off + len), or an empty view when it does not fit.
  ByteView Sub(size_t off, size_t len) const { return Has(off, len) ? ByteView(m_data + off, len) : ByteView(); }

 private:
  const uint8_t* m_data = nullptr;
  size_t m_size = 0;
};

// Little-endian field access for fixed-size records; callers pass buffers whose size
// the record's layout fixes, so these do no checking of their own.
namespace le {
inline uint16_t Get16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
inline uint32_t Get32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
         (static_cast<uint32_t>(p[3]) << 24);
}
inline uint64_t Get64(const uint8_t* p) {
  return static_cast<uint64_t>(Get32(p)) | (static_cast<uint64_t>(Get32(p + 4)) << 32);
}
inline void Put16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}
inline void Put32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
inline void Put64(uint8_t* p, uint64_t v) {
  for (int i = 0; i < 8; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
}  // namespace le
