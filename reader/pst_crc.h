// The CRC-32 that block and page trailers store (dwCRC): the reflected 0xEDB88320
// polynomial, started at 0 and not inverted at the end.
#pragma once
#include <cstddef>
#include <cstdint>

namespace pstcrc {

// The check value of size bytes, continuing from crc (0 to start). Long runs are folded
// with carry-less multiplies where the processor has them; ComputePortable never does.
uint32_t Compute(const uint8_t* data, size_t size, uint32_t crc = 0);
uint32_t ComputePortable(const uint8_t* data, size_t size, uint32_t crc = 0);

}  // namespace pstcrc
