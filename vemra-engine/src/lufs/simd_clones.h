// Marks a hot loop to be built twice, for AVX2 and for the baseline, the loader picking one.
// Sanitizer builds instrument the ifunc resolver, which runs before their runtime is ready, so
// they get the baseline only. No FMA: the K-weighting keeps libebur128's rounding exactly.
#pragma once

#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
#define VEMRA_SIMD_CLONES
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || __has_feature(memory_sanitizer)
#define VEMRA_SIMD_CLONES
#endif
#endif

#ifndef VEMRA_SIMD_CLONES
#define VEMRA_SIMD_CLONES __attribute__((target_clones("avx2", "default")))
#endif
