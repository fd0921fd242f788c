// A block that a doubled stretch of bytes cut in two: a copy resumed at the wrong point
// writes some bytes twice, and everything behind them lies that many bytes further on. A
// block across that point has its head where it was written and its tail (with its
// trailer) further on; no byte of it is lost.
#pragma once
#include <cstddef>
#include <cstdint>

namespace blockjoin {

// The most tries of a check value one block gets: each costs a pass over the block.
constexpr int kMostTries = 32;
// The most byte comparisons one block gets in the search for the point.
constexpr size_t kMostCompared = size_t{1} << 22;
// The shortest run of equal bytes tried where the distance is not known.
constexpr size_t kLeastRun = 64;

// `block` holds the cb data bytes read where the block's trailer lies; `before` holds the
// cb bytes that lie just before them in the file (fewer at the start of the file: `have`
// of them, the last ones). Finds a distance d and a point k such that the block's first k
// bytes read d bytes further back, followed by its bytes from k on where they are, give the
// check value crc. Where the stretch written twice lies, the bytes d apart are equal: the
// point lies in a run of at least d equal bytes (or one that ends at the block's end).
// A known distance (the trailer found that far from where the index places the block) is
// the only one tried; else every distance is looked at, with runs of kLeastRun bytes at
// least, and the points with the longest runs are tried first.
// On success the block's bytes are replaced by the joined ones and d is returned; else 0.
size_t JoinAcrossDoubledBytes(const uint8_t* before, size_t have, uint8_t* block, size_t cb, uint32_t crc,
                              size_t known = 0);

}  // namespace blockjoin
