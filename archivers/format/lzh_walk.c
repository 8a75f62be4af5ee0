#include "lzh_walk.h"

#include "lzh_reader.h"
#include "trailer.h"

#include <stdlib.h>
#include <string.h>

/* Slicing-by-8 tables: verifying a stored entry is one CRC pass over its data. */
static uint16_t crc16_table[8][256];
static int crc16_ready;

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

#if defined(__x86_64__) && defined(__GNUC__)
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
#if defined(__x86_64__) && defined(__GNUC__)
    crc16_fold512[0] = crc16_power(512 + 63);
    crc16_fold512[1] = crc16_power(512 - 1);
    crc16_fold128[0] = crc16_power(128 + 63);
    crc16_fold128[1] = crc16_power(128 - 1);
    crc16_clmul_ok = __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("sse2");
#endif
    crc16_ready = 1;
}

uint16_t qm_crc16_update(uint16_t crc, const void* data, size_t len) {
    if (!crc16_ready) crc16_init();
    const unsigned char* p = (const unsigned char*)data;
#if defined(__x86_64__) && defined(__GNUC__)
    if (len >= 256 && crc16_clmul_ok) return crc16_clmul(crc, p, len);
#endif
    return crc16_tables(crc, p, len);
}

static int is_method(const unsigned char* m) {
    return qm_lzh_is_method(m);
}

/* One header through the shared reader; work: what it cost (see QM_LZH_SEARCH_WORK_PER_BYTE). */
static int parse_header(const unsigned char* data, size_t limit, size_t off, qm_lzh_entry* e,
                        uint64_t* work) {
    if (off >= limit) return 0;
    size_t left = limit - off;
    uint32_t avail = left > 0xFFFFFFFFu ? 0xFFFFFFFFu : (uint32_t)left;
    qm_lzh_hdr h;
    uint32_t w = 0;
    enum qm_lzh_hdr_result r = qm_lzh_read_header(data + off, avail, &h, &w);
    *work += w;
    if (r != QM_LZH_HDR_OK) return 0;
    memset(e, 0, sizeof *e);
    memcpy(e->method, h.method, sizeof e->method);
    e->level = h.level;
    e->os = h.os;
    e->header_offset = off;
    e->header_length = h.header_size;
    e->data_offset = off + h.header_size;
    e->data_length = h.packed;
    e->original_length = h.original;
    e->has_crc = h.has_crc;
    e->crc = h.crc;
    if (h.dir_len) {
        e->dir_offset = off + h.dir_off;
        e->dir_length = h.dir_len;
    }
    if (h.name_len) {
        e->name_offset = off + h.name_off;
        e->name_length = h.name_len;
    }
    /* A sound header whose data the buffer does not hold: the archive is cut short. */
    if (e->data_length > limit - e->data_offset) return 2;
    return 1;
}

int qm_lzh_parse_header(const unsigned char* data, size_t limit, size_t off, qm_lzh_entry* e) {
    uint64_t work = 0;
    return parse_header(data, limit, off, e, &work);
}

/* Offsets of headers already seen on a chain that broke: a later candidate that reaches one of them would
 * break the same way, so locating stays linear on hostile files full of headers. */
typedef struct {
    size_t* slots; /* open addressing; 0 = empty, so offsets are stored plus one */
    size_t capacity, count;
} offset_set;

static size_t hash_offset(size_t v) {
    uint64_t x = (uint64_t)v * 0x9E3779B97F4A7C15ull;
    return (size_t)(x >> 17);
}

static int set_has(const offset_set* s, size_t off) {
    if (!s->capacity) return 0;
    for (size_t i = hash_offset(off) & (s->capacity - 1);; i = (i + 1) & (s->capacity - 1)) {
        if (s->slots[i] == 0) return 0;
        if (s->slots[i] == off + 1) return 1;
    }
}

static void set_add(offset_set* s, size_t off) {
    if ((s->count + 1) * 2 > s->capacity) {
        size_t cap = s->capacity ? s->capacity * 2 : 64;
        size_t* slots = (size_t*)calloc(cap, sizeof *slots);
        if (!slots) return; /* only an optimisation: without it the search is slower, not wrong */
        for (size_t i = 0; i < s->capacity; i++) {
            size_t v = s->slots[i];
            if (!v) continue;
            size_t j = hash_offset(v - 1) & (cap - 1);
            while (slots[j])
                j = (j + 1) & (cap - 1);
            slots[j] = v;
        }
        free(s->slots);
        s->slots = slots;
        s->capacity = cap;
    }
    size_t j = hash_offset(off) & (s->capacity - 1);
    while (s->slots[j]) {
        if (s->slots[j] == off + 1) return;
        j = (j + 1) & (s->capacity - 1);
    }
    s->slots[j] = off + 1;
    s->count++;
}

static int walk_chain(const unsigned char* data, size_t limit, size_t off, qm_lzh_entry_fn fn, void* context,
                      qm_lzh_span* span, offset_set* dead, uint64_t* work) {
    memset(span, 0, sizeof *span);
    span->start = off;
    size_t pos = off;
    qm_lzh_entry e;
    for (;;) {
        if (pos == limit) {
            if (span->entries == 0) return QM_LZH_NONE;
            span->end = pos;
            return QM_LZH_FOUND;
        }
        if (data[pos] == 0) {
            if (span->entries == 0) return QM_LZH_NONE;
            span->end = pos + 1;
            span->has_end_byte = 1;
            return QM_LZH_FOUND;
        }
        int parsed = (dead && set_has(dead, pos)) ? 0 : parse_header(data, limit, pos, &e, work);
        if (parsed != 1) {
            span->bad_offset = pos;
            return span->entries == 0 && parsed == 0 ? QM_LZH_NONE : QM_LZH_DAMAGED;
        }
        if (dead) set_add(dead, pos);
        if (fn && fn(&e, context)) return QM_LZH_STOPPED;
        span->entries++;
        pos = e.data_offset + e.data_length;
    }
}

int qm_lzh_walk(const unsigned char* data, size_t limit, size_t off, qm_lzh_entry_fn fn, void* context,
                qm_lzh_span* span) {
    uint64_t work = 0;
    return walk_chain(data, limit, off, fn, context, span, NULL, &work);
}

int qm_lzh_locate(const unsigned char* data, size_t size, qm_lzh_span* span) {
    qm_lzh_span s;
    size_t ts, te;
    uint64_t work = 0;
    if (qm_sfx_trailer_payload(data, size, QM_SFX_KIND_LZH, &ts, &te) &&
        walk_chain(data, te, ts, NULL, NULL, &s, NULL, &work) == QM_LZH_FOUND) {
        *span = s;
        span->work = work;
        return QM_LZH_FOUND;
    }
    const uint64_t budget = (uint64_t)size * QM_LZH_SEARCH_WORK_PER_BYTE + QM_LZH_SEARCH_WORK_BASE;
    offset_set dead = {0, 0, 0};
    int damaged = 0, found = 0, bounded = 0;
    qm_lzh_span first_damaged, best, broken;
    memset(&first_damaged, 0, sizeof first_damaged);
    memset(&best, 0, sizeof best);
    memset(&broken, 0, sizeof broken);
    /* A candidate is a '-' two bytes into a header that starts a method id. */
    const unsigned char* p = data + (size > 2 ? 2 : size);
    const unsigned char* stop = size >= 22 ? data + size - 20 : data;
    while (p < stop) {
        p = (const unsigned char*)memchr(p, '-', (size_t)(stop - p));
        if (!p) break;
        if (work > budget) {
            bounded = 1;
            break;
        }
        if (is_method(p)) {
            size_t off = (size_t)(p - data) - 2;
            int r = walk_chain(data, size, off, NULL, NULL, &s, &dead, &work);
            if (r == QM_LZH_FOUND) {
                /* The archive reaching the end of the file wins; else the one of most bytes. */
                if (!found || (s.end == size && best.end != size) ||
                    (best.end != size && s.end - s.start > best.end - best.start)) {
                    best = s;
                    best.broken_start = broken.broken_start;
                    best.broken_bad_offset = broken.broken_bad_offset;
                    best.broken_entries = broken.broken_entries;
                }
                found = 1;
                memset(&broken, 0, sizeof broken);
                if (s.end == size) break;
                /* Nothing inside an archive is a candidate of its own. */
                p = data + s.end + 2;
                continue;
            }
            if (r == QM_LZH_DAMAGED && !damaged) {
                damaged = 1;
                first_damaged = s;
            }
            /* The first chain of sound entries that broke since the last archive found: it goes with the
             * next archive found, which may be the rest of it. */
            if (r == QM_LZH_DAMAGED && s.entries > 0 && !broken.broken_entries) {
                broken.broken_start = s.start;
                broken.broken_bad_offset = s.bad_offset;
                broken.broken_entries = s.entries;
            }
        }
        p++;
    }
    free(dead.slots);
    /* A file that starts as an archive does but whose archive was found further in: its first header is
     * damaged, and what was found is the rest of it. (PMarc's self-extractors start with the mark
     * "-pms-", which is no method.) */
    if (found && best.start > 0 && size >= 22 && is_method(data + 2) && memcmp(data + 2, "-pms-", 5) != 0) {
        if (damaged && first_damaged.start == 0)
            *span = first_damaged;
        else
            memset(span, 0, sizeof *span);
        span->work = work;
        return QM_LZH_DAMAGED;
    }
    if (found) {
        *span = best;
        span->work = work;
        return QM_LZH_FOUND;
    }
    if (bounded) {
        memset(span, 0, sizeof *span);
        span->work = work;
        return QM_LZH_BOUNDED;
    }
    if (damaged) {
        *span = first_damaged;
        span->work = work;
        return QM_LZH_DAMAGED;
    }
    memset(span, 0, sizeof *span);
    span->work = work;
    return QM_LZH_NONE;
}
