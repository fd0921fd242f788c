// Damage helpers for recovery tests: each one breaks a built PST image in one
// precise, documented way.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tests/support/pst_builder.h"

namespace pstbuild {

// Offset where DisplacePages inserts or removes bytes: the first AMap page.
constexpr uint64_t kDisplaceAt = 0x4400;
// The Unicode header's size; nothing between it and kDisplaceAt is used.
constexpr uint64_t kMaxHeaderSize = 564;

// Shifts everything from kDisplaceAt on by n bytes while the header stays at 0:
// n > 0 inserts n zero bytes at kDisplaceAt, n < 0 removes the |n| padding bytes
// just before kDisplaceAt (at most kDisplaceAt - kMaxHeaderSize). Every page and
// block offset recorded in the file is then wrong by n, and every page is whole.
// Returns false (image unchanged) if the image is too short or n too negative.
bool DisplacePages(std::vector<uint8_t>& img, int64_t n);

// Zeroes [off, off+len), clipped to the image. Returns the bytes zeroed.
size_t ZeroRange(std::vector<uint8_t>& img, uint64_t off, uint64_t len);

// Zeroes the whole HEADER (564 bytes, or the image if shorter). The ANSI header is
// shorter but zeroing 564 bytes only touches zero padding beyond it.
void ZeroHeader(std::vector<uint8_t>& img);

// Zeroes one page (pageSize bytes from off).
size_t ZeroPage(std::vector<uint8_t>& img, uint64_t off, size_t pageSize = 512);

// Cuts (or zero-extends) the image to newSize bytes.
void Truncate(std::vector<uint8_t>& img, uint64_t newSize);

// Damage as failing media leaves it, each a pure function of the image and the seed.
// Overwrites `count` bytes at a random place in every `pageSize` bytes (the header's
// page too) with random bytes.
void NoiseEveryPage(std::vector<uint8_t>& img, size_t pageSize, size_t count, uint32_t seed);
// Flips one random bit in every `span` bytes.
void FlipBits(std::vector<uint8_t>& img, size_t span, uint32_t seed);
// Flips one random bit in one 512-byte page of every `span` bytes from the first AMap page
// on, sparing the pages that carry a page trailer of the file's maps and B-trees (their
// type twice, at the ANSI or the Unicode place): the data blocks fail their checks while
// the B-trees still list every node and block.
void FlipBitsOutsidePages(std::vector<uint8_t>& img, size_t span, uint32_t seed);
// Zeroes a run of `sectors` 512-byte sectors at a random sector of every `span` bytes,
// as a drive that gives back zeros for sectors it cannot read; the first 64 KiB are spared
// when spareHead is set.
void ZeroSectorRuns(std::vector<uint8_t>& img, size_t sectors, size_t span, uint32_t seed, bool spareHead);

// Removes the BBTENTRY for `bid` from its BBT leaf page: later entries move up,
// the freed slot is zeroed, cEnt decremented and the page CRC rewritten. The
// leaf is found by walking the BBT from the root named in the header. Returns
// false when the BID is not found.
bool DropBlockFromBbt(std::vector<uint8_t>& img, uint64_t bid, Format format);

// Points the BBTENTRY for `bid` at offset ib (the bytes stay where they are) and rewrites
// its page's CRC; found as DropBlockFromBbt finds it. False when the BID is not found.
bool MoveBlockInBbt(std::vector<uint8_t>& img, uint64_t bid, uint64_t ib, Format format);

// Removes the NBTENTRY of `nid` from its NBT leaf page, as DropBlockFromBbt removes a block's
// entry (the tree is walked from the root the header names). False when it is not found.
bool DropNodeFromNbt(std::vector<uint8_t>& img, uint64_t nid, Format format);

// Writes a block of another file over the bytes at `place` (512-byte-page formats): cb
// bytes of data, then a trailer that ties `bid` to that place and whose CRC holds, the
// whole filling 64-byte units.
void WriteBlockAt(std::vector<uint8_t>& img, Format format, uint64_t place, uint64_t bid, uint16_t cb);

// Swaps the runs of `run` bytes at a and b (both within the image, not overlapping): the
// pieces of a file that a carving tool put back in another order. Every byte stays.
void SwapRuns(std::vector<uint8_t>& img, uint64_t a, uint64_t b, uint64_t run);

// Shifts everything from `at` on by n bytes, as a copy resumed at the wrong point or a disk
// image that lost bytes leaves it: n > 0 writes the n bytes before `at` a second time
// (clipped to the image's start), n < 0 drops the |n| bytes from `at` on (clipped to its end).
void ShiftBytes(std::vector<uint8_t>& img, uint64_t at, int64_t n);

// Sets the header's next-BID counter (bidNextB) and the highest index given out for one
// NID type (rgnid[nidType]) and rewrites the header's CRCs: a file whose counters stop
// below the IDs of data that another file left in it.
void SetHeaderCounters(std::vector<uint8_t>& img, Format format, uint64_t bidNextB, unsigned nidType,
                       uint32_t nidIndex);

std::vector<uint8_t> ReadFile(const std::string& path);
bool WriteFile(const std::string& path, const std::vector<uint8_t>& img);

}  // namespace pstbuild
