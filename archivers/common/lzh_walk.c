#include "lzh_walk.h"

#include "sfx_trailer.h"

#include <stdlib.h>
#include <string.h>

static uint16_t get16(const unsigned char* p) {
    return (uint16_t)(p[0] | (p[1] << 8));
}
static uint32_t get32(const unsigned char* p) {
    return get16(p) | ((uint32_t)get16(p + 2) << 16);
}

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

/* "-lh?-", "-lz?-", "-pm?-": the method ids a header can carry. */
static int is_method(const unsigned char* m) {
    if (m[0] != '-' || m[4] != '-') return 0;
    if (!((m[1] == 'l' && (m[2] == 'h' || m[2] == 'z')) || (m[1] == 'p' && m[2] == 'm'))) return 0;
    unsigned char c = m[3];
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

/* Reads one extended header's contents: the folder name, the file name and the header CRC. */
static void note_extension(const unsigned char* data, size_t pos, size_t body, qm_lzh_entry* e,
                           size_t* crc_at) {
    unsigned char type = data[pos];
    if (type == 0x00 && body >= 2) *crc_at = pos + 1;
    if (type == 0x01) {
        e->name_offset = pos + 1;
        e->name_length = body;
    }
    if (type == 0x02) {
        e->dir_offset = pos + 1;
        e->dir_length = body;
    }
}

/* Level 2 and 3 headers: a chain of extended headers inside [pos, hend). wide: 4-byte size fields. */
static int walk_extensions(const unsigned char* data, size_t pos, size_t hend, size_t next, int wide,
                           qm_lzh_entry* e, size_t* crc_at, uint64_t* work) {
    size_t field = wide ? 4 : 2;
    while (next != 0) {
        *work += QM_LZH_EXT_WORK;
        if (next < 1 + field || next > hend - pos) return 0;
        note_extension(data, pos, next - 1 - field, e, crc_at);
        pos += next;
        next = wide ? get32(data + pos - field) : get16(data + pos - field);
    }
    return 1;
}

static int check_header_crc(const unsigned char* data, size_t off, size_t hlen, size_t crc_at) {
    uint16_t want = get16(data + crc_at);
    uint16_t zero = 0;
    uint16_t crc = qm_crc16_update(0, data + off, crc_at - off);
    crc = qm_crc16_update(crc, &zero, 2);
    crc = qm_crc16_update(crc, data + crc_at + 2, off + hlen - crc_at - 2);
    return crc == want;
}

/* work: what the parse cost is added to it (see QM_LZH_SEARCH_WORK_PER_BYTE). */
static int parse_header(const unsigned char* data, size_t limit, size_t off, qm_lzh_entry* e,
                        uint64_t* work) {
    *work += 22;
    if (off >= limit || limit - off < 22 || data[off] == 0) return 0;
    const unsigned char* h = data + off;
    if (!is_method(h + 2)) return 0;
    memset(e, 0, sizeof *e);
    memcpy(e->method, h + 2, 5);
    e->level = h[20];
    e->header_offset = off;
    e->original_length = get32(h + 11);
    uint32_t packed = get32(h + 7);
    size_t avail = limit - off;

    if (e->level == 0 || e->level == 1) {
        size_t hlen = (size_t)h[0] + 2;
        size_t namelen = h[21];
        if (hlen > avail || hlen < 22 + namelen) return 0;
        *work += hlen;
        unsigned sum = 0;
        for (size_t i = 2; i < hlen; i++)
            sum += h[i];
        if ((sum & 0xFF) != h[1]) return 0;
        e->name_offset = off + 22;
        e->name_length = namelen;
        size_t after_name = 22 + namelen;
        if (e->level == 0) {
            /* Early archivers wrote no CRC: the header then ends right after the name. */
            if (hlen >= after_name + 2) {
                e->has_crc = 1;
                e->crc = get16(h + after_name);
            }
            e->header_length = hlen;
            e->data_offset = off + hlen;
            e->data_length = packed;
        } else {
            /* CRC, OS id, then the size of the first extended header as the base header's last bytes. */
            if (hlen < after_name + 5) return 0;
            e->has_crc = 1;
            e->crc = get16(h + after_name);
            size_t pos = off + hlen;
            size_t next = get16(h + hlen - 2);
            size_t ext_total = 0;
            size_t crc_at = 0;
            while (next != 0) {
                *work += QM_LZH_EXT_WORK;
                if (next < 3 || next > limit - pos) return 0;
                note_extension(data, pos, next - 3, e, &crc_at);
                ext_total += next;
                pos += next;
                next = get16(data + pos - 2);
            }
            /* The packed size counts the extended headers. */
            if (ext_total > packed) return 0;
            e->header_length = pos - off;
            e->data_offset = pos;
            e->data_length = packed - ext_total;
        }
    } else if (e->level == 2) {
        if (avail < 26) return 0;
        size_t hlen = get16(h);
        if (hlen < 26 || hlen > avail) return 0;
        e->has_crc = 1;
        e->crc = get16(h + 21);
        size_t crc_at = 0;
        if (!walk_extensions(data, off + 26, off + hlen, get16(h + 24), 0, e, &crc_at, work)) return 0;
        *work += crc_at ? hlen : 0;
        if (crc_at && !check_header_crc(data, off, hlen, crc_at)) return 0;
        e->header_length = hlen;
        e->data_offset = off + hlen;
        e->data_length = packed;
    } else if (e->level == 3) {
        if (avail < 32 || get16(h) != 4) return 0;
        size_t hlen = get32(h + 24);
        if (hlen < 32 || hlen > avail) return 0;
        e->has_crc = 1;
        e->crc = get16(h + 21);
        size_t crc_at = 0;
        if (!walk_extensions(data, off + 32, off + hlen, get32(h + 28), 1, e, &crc_at, work)) return 0;
        *work += crc_at ? hlen : 0;
        if (crc_at && !check_header_crc(data, off, hlen, crc_at)) return 0;
        e->header_length = hlen;
        e->data_offset = off + hlen;
        e->data_length = packed;
    } else {
        return 0;
    }
    /* A folder entry has no data. */
    if (memcmp(e->method, "-lhd-", 5) == 0 && e->data_length != 0) return 0;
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
     * damaged, and what was found is the rest of it. */
    if (found && best.start > 0 && size >= 22 && is_method(data + 2)) {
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
