/* CRC-16 of the LZH format (polynomial 0xA001, reflected, starting at 0): the one implementation the
 * libraries, the walker and the extractor modules use. */
#include "crc16.h"

/* Long runs by carry-less multiplication where the processor has it; the extractor modules build with
 * QM_CRC16_TABLES_ONLY, as that path would add its size to every program made. */
#if defined(__x86_64__) && defined(__GNUC__) && !defined(QM_CRC16_TABLES_ONLY)
#define QM_CRC16_CLMUL 1
#endif

/* Slicing-by-8 tables: verifying a stored entry is one CRC pass over its data. */
static uint16_t crc16_table[8][256];
static int crc16_state; /* 0: not built, 1: being built, 2: ready */

static uint16_t crc16_tables(uint16_t crc, const unsigned char* p, size_t len) {
    while (len >= 8) {
        unsigned c = crc ^ (unsigned)(p[0] | (p[1] << 8));
        crc = (uint16_t)(crc16_table[7][c & 0xFF] ^ crc16_table[6][c >> 8] ^ crc16_table[5][p[2]] ^
                         crc16_table[4][p[3]] ^ crc16_table[3][p[4]] ^ crc16_table[2][p[5]] ^
                         crc16_table[1][p[6]] ^ crc16_table[0][p[7]]);
        p += 8;
        len -= 8;
    }
    while (len--)
        crc = (uint16_t)(crc16_table[0][(crc ^ *p++) & 0xFF] ^ (crc >> 8));
    return crc;
}

#ifdef QM_CRC16_CLMUL
/* Long runs by carry-less multiplication, where the processor has it. The data is folded 64 bytes at a
 * time into four 16-byte lanes, the lanes into one, and that one's CRC (with the tail) comes from the
 * tables. A 16-byte block stored little-endian holds, at bit i, the coefficient of x^(127-i); folding it
 * D bits forward multiplies its halves by x^(D+63) and x^(D-1) mod P, bit-reversed into 64-bit words (the
 * product of two reversed operands comes out one place short, which the -1 makes up). */
#include <immintrin.h>

static int crc16_clmul_ok;
static long long crc16_fold512[2], crc16_fold128[2];

/* x^n mod P (P = x^16 + x^15 + x^2 + 1, the polynomial 0xA001 reflects), bit-reversed into 64 bits. */
static long long crc16_power(unsigned n) {
    uint32_t r = 1;
    while (n--) {
        r <<= 1;
        if (r & 0x10000) r ^= 0x18005;
    }
    uint64_t v = 0;
    for (int k = 0; k < 16; k++)
        if (r >> k & 1) v |= (uint64_t)1 << (63 - k);
    return (long long)v;
}

__attribute__((target("pclmul,sse2"))) static inline __m128i crc16_fold(__m128i x, __m128i k) {
    return _mm_xor_si128(_mm_clmulepi64_si128(x, k, 0x00), _mm_clmulepi64_si128(x, k, 0x11));
}

__attribute__((target("pclmul,sse2"))) static uint16_t crc16_clmul(uint16_t crc, const unsigned char* p,
                                                                   size_t len) {
    const __m128i k4 = _mm_set_epi64x(crc16_fold512[1], crc16_fold512[0]);
    const __m128i k1 = _mm_set_epi64x(crc16_fold128[1], crc16_fold128[0]);
    /* The running CRC enters as the first two message bytes XORed with it. */
    __m128i x0 = _mm_xor_si128(_mm_loadu_si128((const __m128i*)p), _mm_cvtsi32_si128(crc));
    __m128i x1 = _mm_loadu_si128((const __m128i*)(p + 16));
    __m128i x2 = _mm_loadu_si128((const __m128i*)(p + 32));
    __m128i x3 = _mm_loadu_si128((const __m128i*)(p + 48));
    p += 64;
    len -= 64;
    while (len >= 64) {
        x0 = _mm_xor_si128(crc16_fold(x0, k4), _mm_loadu_si128((const __m128i*)p));
        x1 = _mm_xor_si128(crc16_fold(x1, k4), _mm_loadu_si128((const __m128i*)(p + 16)));
        x2 = _mm_xor_si128(crc16_fold(x2, k4), _mm_loadu_si128((const __m128i*)(p + 32)));
        x3 = _mm_xor_si128(crc16_fold(x3, k4), _mm_loadu_si128((const __m128i*)(p + 48)));
        p += 64;
        len -= 64;
    }
    x1 = _mm_xor_si128(crc16_fold(x0, k1), x1);
    x2 = _mm_xor_si128(crc16_fold(x1, k1), x2);
    x3 = _mm_xor_si128(crc16_fold(x2, k1), x3);
    while (len >= 16) {
        x3 = _mm_xor_si128(crc16_fold(x3, k1), _mm_loadu_si128((const __m128i*)p));
        p += 16;
        len -= 16;
    }
    unsigned char last[16];
    _mm_storeu_si128((__m128i*)last, x3);
    return crc16_tables(crc16_tables(0, last, sizeof last), p, len);
}
#endif

static void crc16_init(void) {
    for (unsigned i = 0; i < 256; i++) {
        unsigned c = i;
        for (int k = 0; k < 8; k++)
            c = (c & 1) ? 0xA001u ^ (c >> 1) : c >> 1;
        crc16_table[0][i] = (uint16_t)c;
    }
    for (unsigned i = 0; i < 256; i++)
        for (int t = 1; t < 8; t++)
            crc16_table[t][i] =
                (uint16_t)((crc16_table[t - 1][i] >> 8) ^ crc16_table[0][crc16_table[t - 1][i] & 0xFF]);
#ifdef QM_CRC16_CLMUL
    crc16_fold512[0] = crc16_power(512 + 63);
    crc16_fold512[1] = crc16_power(512 - 1);
    crc16_fold128[0] = crc16_power(128 + 63);
    crc16_fold128[1] = crc16_power(128 - 1);
    crc16_clmul_ok = __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("sse2");
#endif
}

/* The tables are built once, by the first caller; a caller on another thread meanwhile waits the few
 * microseconds that takes. */
static void crc16_once(void) {
    int none = 0;
    if (__atomic_compare_exchange_n(&crc16_state, &none, 1, 0, __ATOMIC_ACQUIRE, __ATOMIC_ACQUIRE)) {
        crc16_init();
        __atomic_store_n(&crc16_state, 2, __ATOMIC_RELEASE);
        return;
    }
    while (__atomic_load_n(&crc16_state, __ATOMIC_ACQUIRE) != 2) {
    }
}

uint16_t qm_crc16_update(uint16_t crc, const void* data, size_t len) {
    if (__atomic_load_n(&crc16_state, __ATOMIC_ACQUIRE) != 2) crc16_once();
    const unsigned char* p = (const unsigned char*)data;
#ifdef QM_CRC16_CLMUL
    if (len >= 256 && crc16_clmul_ok) return crc16_clmul(crc, p, len);
#endif
    return crc16_tables(crc, p, len);
}
