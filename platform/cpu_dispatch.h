// Whether code for x86-64 instructions beyond the baseline can be built here and chosen
// when the program runs: GCC and clang compile single functions for other targets
// (__attribute__((target))) and tell what the processor has (__builtin_cpu_supports).
// Elsewhere only the portable forms are built.
#pragma once

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define PST_X86_DISPATCH 1
#include <immintrin.h>
#endif
