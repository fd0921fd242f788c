// zlib's CRC-32 has the same polynomial but inverts before and after: the trailers' value
// is its complement, started from the complement. zlib's runs several words at a time,
// about three times the rate of a table per byte, and every block an item reads is checked.
// Where the processor multiplies without carries (PCLMULQDQ), long runs are folded 64 bytes
// at a time instead, several times faster again; zlib takes what is left over.
#include "reader/pst_crc.h"

#include <zlib.h>

#include "platform/cpu_dispatch.h"

namespace pstcrc {

uint32_t ComputePortable(const uint8_t* data, size_t size, uint32_t crc) {
  // Nothing to add (zlib reads a null buffer as a request for its starting value).
  if (size == 0) return crc;
  return ~static_cast<uint32_t>(crc32_z(~crc & 0xFFFFFFFFul, data, size));
}

#ifdef PST_X86_DISPATCH
namespace {

// The folding constants of the reflected polynomial, each x^n mod P bit-reflected and
// shifted up by one: n = 4*128+32 and 4*128-32 fold 64 bytes on by 64, n = 128+32 and
// 128-32 fold 16 bytes on by 16, n = 64 takes 96 bits down to 64. Then a Barrett
// reduction with P itself and floor(x^64 / P), both reflected over 33 bits.
constexpr uint64_t kFold64Low = 0x154442bd4, kFold64High = 0x1c6e41596;
constexpr uint64_t kFold16Low = 0x1751997d0, kFold16High = 0x0ccaa009e;
constexpr uint64_t kFold96 = 0x163cd6124;
constexpr uint64_t kPoly = 0x1db710641, kMu = 0x1f7011641;

#define PST_CRC_TARGET __attribute__((target("pclmul,sse4.1")))

// x's halves multiplied by k's and the products added to next: x carried 128 bits on.
PST_CRC_TARGET inline __m128i Fold(__m128i x, __m128i k, __m128i next) {
  const __m128i low = _mm_clmulepi64_si128(x, k, 0x00);
  const __m128i high = _mm_clmulepi64_si128(x, k, 0x11);
  return _mm_xor_si128(_mm_xor_si128(high, low), next);
}

// The CRC register after size bytes (a multiple of 16, at least 64), from crc.
PST_CRC_TARGET uint32_t Folded(const uint8_t* p, size_t size, uint32_t crc) {
  auto load = [](const uint8_t* at) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(at)); };
  __m128i x1 = _mm_xor_si128(load(p), _mm_cvtsi32_si128(static_cast<int>(crc)));
  __m128i x2 = load(p + 16), x3 = load(p + 32), x4 = load(p + 48);
  p += 64;
  size -= 64;
  const __m128i k64 = _mm_set_epi64x(static_cast<long long>(kFold64High), static_cast<long long>(kFold64Low));
  for (; size >= 64; p += 64, size -= 64) {
    x1 = Fold(x1, k64, load(p));
    x2 = Fold(x2, k64, load(p + 16));
    x3 = Fold(x3, k64, load(p + 32));
    x4 = Fold(x4, k64, load(p + 48));
  }
  const __m128i k16 = _mm_set_epi64x(static_cast<long long>(kFold16High), static_cast<long long>(kFold16Low));
  x1 = Fold(x1, k16, x2);
  x1 = Fold(x1, k16, x3);
  x1 = Fold(x1, k16, x4);
  for (; size >= 16; p += 16, size -= 16) x1 = Fold(x1, k16, load(p));

  // 128 bits to 96, then to 64.
  const __m128i low32 = _mm_setr_epi32(-1, 0, -1, 0);
  x1 = _mm_xor_si128(_mm_srli_si128(x1, 8), _mm_clmulepi64_si128(x1, k16, 0x10));
  const __m128i k96 = _mm_set_epi64x(0, static_cast<long long>(kFold96));
  x1 = _mm_xor_si128(_mm_srli_si128(x1, 4), _mm_clmulepi64_si128(_mm_and_si128(x1, low32), k96, 0x00));

  // Barrett: the quotient by floor(x^64 / P), times P, taken away.
  const __m128i barrett = _mm_set_epi64x(static_cast<long long>(kMu), static_cast<long long>(kPoly));
  __m128i q = _mm_clmulepi64_si128(_mm_and_si128(x1, low32), barrett, 0x10);
  q = _mm_clmulepi64_si128(_mm_and_si128(q, low32), barrett, 0x00);
  return static_cast<uint32_t>(_mm_extract_epi32(_mm_xor_si128(x1, q), 1));
}

bool HaveFolding() {
  static const bool have = __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("sse4.1");
  return have;
}

}  // namespace
#endif

uint32_t Compute(const uint8_t* data, size_t size, uint32_t crc) {
#ifdef PST_X86_DISPATCH
  // The register is the trailers' value itself: no inversion either side.
  if (size >= 64 && HaveFolding()) {
    const size_t folded = size & ~size_t{15};
    crc = Folded(data, folded, crc);
    data += folded;
    size -= folded;
  }
#endif
  return ComputePortable(data, size, crc);
}

}  // namespace pstcrc
