// Two marks for the DSP's hot loops, so that GCC vectorises them.
//
// HN_DISJOINT_LOOP, before a loop whose iterations read and write disjoint
// memory (separate arrays, or separate parts of one) although GCC cannot prove
// it: it then vectorises the loop instead of giving up on a possible overlap.
//
// HN_WIDE_VECTORS, before a function: on x86-64 it is also built for AVX2 (four
// doubles a vector instead of SSE2's two), and the loader picks the build the
// processor runs. The AVX2 build has no FMA, so both builds round every
// operation alike and give the same results. Not under ThreadSanitizer: the
// loader runs the picking code before the sanitizer's runtime is up.
#pragma once

#if defined(__GNUC__) && !defined(__clang__)
#define HN_DISJOINT_LOOP _Pragma("GCC ivdep")
#else
#define HN_DISJOINT_LOOP
#endif

#if defined(__GNUC__) && !defined(__clang__) && defined(__x86_64__) && defined(__linux__) && \
    !defined(__SANITIZE_THREAD__)
#define HN_WIDE_VECTORS __attribute__((target_clones("avx2", "default")))
#else
#define HN_WIDE_VECTORS
#endif
