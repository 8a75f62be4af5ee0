/* Folding a reflected CRC of up to 32 bits over long runs by carry-less multiplication (x86-64 with
 * PCLMULQDQ): the LZH CRC-16 (crc16.c) and the trailer's CRC-32 (trailer.c) take this one routine with
 * their own constants, and their own tables for what is left.
 *
 * The data is folded 64 bytes at a time into four 16-byte lanes, the lanes into one. A 16-byte block
 * stored little-endian holds, at bit i, the coefficient of x^(127-i); folding it D bits forward multiplies
 * its halves by x^(D+63) and x^(D-1) mod P, bit-reversed into 64-bit words (the product of two reversed
 * operands comes out one place short, which the -1 makes up). The one lane left is a message of 16 bytes
 * whose CRC, from a zero register, continued over the tail, is the CRC of the whole run.
 *
 * Included by the two CRC files only where they fold (static functions). */
#ifndef QM_CRC_FOLD_H
#define QM_CRC_FOLD_H

#include <cpuid.h>
#include <immintrin.h>
#include <stddef.h>
#include <stdint.h>

/* For the functions that fold: built for the instructions folding uses, whatever the file is built for. */
#define QM_FOLD_TARGET __attribute__((target("pclmul,sse2")))

/* The folding constants of one polynomial. */
typedef struct qm_fold_keys {
    long long by64[2]; /* four lanes forward: 512 bits */
    long long by16[2]; /* one lane forward: 128 bits   */
} qm_fold_keys;

/* x^n mod P, P of `width` bits given in full (its x^width term included, not reflected: 0x18005 for the
 * CRC-16's 0xA001), bit-reversed into the top `width` bits of 64. */
static inline long long qm_fold_power(unsigned n, unsigned width, uint64_t poly) {
    uint64_t r = 1, top = (uint64_t)1 << width;
    while (n--) {
        r <<= 1;
        if (r & top) r ^= poly;
    }
    uint64_t v = 0;
    for (unsigned k = 0; k < width; k++)
        if (r >> k & 1) v |= (uint64_t)1 << (63 - k);
    return (long long)v;
}

static inline void qm_fold_keys_init(qm_fold_keys* k, unsigned width, uint64_t poly) {
    k->by64[0] = qm_fold_power(512 + 63, width, poly);
    k->by64[1] = qm_fold_power(512 - 1, width, poly);
    k->by16[0] = qm_fold_power(128 + 63, width, poly);
    k->by16[1] = qm_fold_power(128 - 1, width, poly);
}

/* Whether the processor folds (PCLMULQDQ and SSE2). */
static inline int qm_fold_supported(void) {
    unsigned a, b, c, d;
    return __get_cpuid(1, &a, &b, &c, &d) && (c & bit_PCLMUL) && (d & bit_SSE2);
}

QM_FOLD_TARGET static inline __m128i qm_fold_step(__m128i x, __m128i k) {
    return _mm_xor_si128(_mm_clmulepi64_si128(x, k, 0x00), _mm_clmulepi64_si128(x, k, 0x11));
}

/* Folds the first bytes of the len >= 64 at p, the register reg entering XORed into its first bytes, into
 * the 16 bytes of last. Returns the bytes left after them (fewer than 16, at p + len - returned). */
QM_FOLD_TARGET static inline size_t qm_fold(uint32_t reg, const unsigned char* p, size_t len,
                                            const qm_fold_keys* keys, unsigned char last[16]) {
    const __m128i k4 = _mm_set_epi64x(keys->by64[1], keys->by64[0]);
    const __m128i k1 = _mm_set_epi64x(keys->by16[1], keys->by16[0]);
    __m128i x0 = _mm_xor_si128(_mm_loadu_si128((const __m128i*)p), _mm_cvtsi32_si128((int)reg));
    __m128i x1 = _mm_loadu_si128((const __m128i*)(p + 16));
    __m128i x2 = _mm_loadu_si128((const __m128i*)(p + 32));
    __m128i x3 = _mm_loadu_si128((const __m128i*)(p + 48));
    p += 64;
    len -= 64;
    while (len >= 64) {
        x0 = _mm_xor_si128(qm_fold_step(x0, k4), _mm_loadu_si128((const __m128i*)p));
        x1 = _mm_xor_si128(qm_fold_step(x1, k4), _mm_loadu_si128((const __m128i*)(p + 16)));
        x2 = _mm_xor_si128(qm_fold_step(x2, k4), _mm_loadu_si128((const __m128i*)(p + 32)));
        x3 = _mm_xor_si128(qm_fold_step(x3, k4), _mm_loadu_si128((const __m128i*)(p + 48)));
        p += 64;
        len -= 64;
    }
    x1 = _mm_xor_si128(qm_fold_step(x0, k1), x1);
    x2 = _mm_xor_si128(qm_fold_step(x1, k1), x2);
    x3 = _mm_xor_si128(qm_fold_step(x2, k1), x3);
    while (len >= 16) {
        x3 = _mm_xor_si128(qm_fold_step(x3, k1), _mm_loadu_si128((const __m128i*)p));
        p += 16;
        len -= 16;
    }
    _mm_storeu_si128((__m128i*)last, x3);
    return len;
}

#endif
