// The two block encodings of MS-PST: NDB_CRYPT_PERMUTE ("compressible") and
// NDB_CRYPT_CYCLIC ("high"), decoding direction only: the reader never writes blocks.
#pragma once
#include <cstddef>
#include <cstdint>

namespace pstcrypt {

// The three 256-byte tables of the MS-PST mpbbCrypt array.
extern const uint8_t mpbbR[256];
extern const uint8_t mpbbS[256];
extern const uint8_t mpbbI[256];

// Uses the processor's byte permutes where it has them (AVX-512 VBMI), table lookups
// elsewhere; PermuteDecodePortable always looks up.
void PermuteDecode(uint8_t* data, size_t size);
void PermuteDecodePortable(uint8_t* data, size_t size);
// key: the low 32 bits of the block's BID.
void CyclicDecode(uint8_t* data, size_t size, uint32_t key);

}  // namespace pstcrypt
