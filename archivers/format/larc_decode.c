/* LArc's -lz5- and -lzs- (see larc_decode.h).
 *
 * The output goes into a straight buffer whose first HISTORY bytes hold the ring as it stood before the
 * buffer's first new byte, so a match's ring position becomes a distance back (1 to the ring's size) and
 * the copy a plain forward copy. When the buffer is full its new bytes are handed on and its last HISTORY
 * bytes move to the front. Commands are decoded whole while the input holds a whole group of them (the fast
 * loops), one at a time with the input's end checked near the end (the careful loops). */
#include "larc_decode.h"
#include "le.h"

#include <string.h>

#define HISTORY 4096u /* the larger ring                                              */
#define OUT_CHUNK (128u * 1024)
#define OUT_SLACK 64u /* wide copies write up to 32 bytes past a match's end             */
#define IN_CHUNK (32u * 1024)
#define GROUP_OUT 144u /* most output of one -lz5- group (eight 18-byte matches)          */
#define GROUP_IN 17u   /* most input of one -lz5- group                                   */

typedef struct larc_work {
    uint8_t in[IN_CHUNK];
    uint8_t out[HISTORY + OUT_CHUNK + OUT_SLACK];
} larc_work;

typedef struct larc_state {
    const qm_lh_io* io;
    uint8_t* in;
    const uint8_t *p, *end;
    int eof, err;
    uint8_t* out;
    size_t pos;       /* where the next byte goes in out                               */
    unsigned ring_at; /* the ring position of out[pos] is (pos + ring_at) & mask        */
    unsigned mask;
    uint64_t left; /* bytes still to hand on                                        */
} larc_state;

size_t qm_larc_stream_size(void) {
    return sizeof(larc_work);
}

/* LArc's first ring contents for -lz5-: 13 of each byte value, 0..255, 255..0, 128 zeros, 110 spaces, and
 * 18 zeros. */
static uint8_t lz5_initial(unsigned r) {
    if (r < 3328) return (uint8_t)(r / 13);
    if (r < 3584) return (uint8_t)(r - 3328);
    if (r < 3840) return (uint8_t)(3839 - r);
    if (r >= 3968 && r < 4078) return ' ';
    return 0;
}

/* At least want bytes of input from p, unless the data ends first; returns how many there are. */
static size_t need(larc_state* s, size_t want) {
    size_t have = (size_t)(s->end - s->p);
    if (have >= want || s->eof) return have;
    memmove(s->in, s->p, have);
    s->p = s->in;
    while (have < want && !s->eof) {
        long n = s->io->read(s->io->ctx, s->in + have, IN_CHUNK - have);
        if (n > 0 && (size_t)n <= IN_CHUNK - have) {
            have += (size_t)n;
        } else {
            s->eof = 1;
            if (n != 0) s->err = QM_LH_ERR_READ;
        }
    }
    s->end = s->in + have;
    return have;
}

/* Hands on the new bytes (no more than are still wanted) and keeps the last HISTORY as history. */
static int flush(larc_state* s) {
    size_t n = s->pos - HISTORY;
    if (n > s->left) n = (size_t)s->left;
    if (n && s->io->write(s->io->ctx, s->out + HISTORY, n)) return QM_LH_ERR_WRITE;
    s->left -= n;
    s->ring_at = (unsigned)(s->ring_at + (s->pos - HISTORY)) & s->mask;
    memmove(s->out, s->out + s->pos - HISTORY, HISTORY);
    s->pos = HISTORY;
    return QM_LH_OK;
}

/* Copies len (at most 18) bytes from the ring position start to out[pos], as byte-by-byte ring writes do. */
static inline size_t match(larc_state* s, size_t pos, unsigned start, size_t len) {
    size_t dist = (size_t)((pos + s->ring_at - start) & s->mask);
    if (dist == 0) dist = s->mask + 1u;
    uint8_t* d = s->out + pos;
    const uint8_t* from = d - dist;
    if (dist >= 16) {
        /* Each 16-byte step reads only bytes written before it. */
        memcpy(d, from, 16);
        memcpy(d + 16, from + 16, 16);
    } else if (dist >= 8) {
        memcpy(d, from, 8);
        memcpy(d + 8, from + 8, 8);
        memcpy(d + 16, from + 16, 8);
    } else {
        for (size_t i = 0; i < len; i++)
            d[i] = from[i];
    }
    return pos + len;
}

/* Bytes produced since the buffer's last flush that are still wanted: decoding may stop. */
static int enough(const larc_state* s, size_t pos) {
    return pos - HISTORY >= s->left;
}

static int lz5(larc_state* s) {
    for (;;) {
        if (s->pos + GROUP_OUT > HISTORY + OUT_CHUNK) {
            int rc = flush(s);
            if (rc) return rc;
        }
        if (enough(s, s->pos)) return QM_LH_OK;
        size_t pos = s->pos;
        size_t have = need(s, GROUP_IN);
        const uint8_t* p = s->p;
        if (have >= GROUP_IN) {
            unsigned flags = *p++;
            for (unsigned bit = 0; bit < 8; bit++, flags >>= 1) {
                if (flags & 1) {
                    s->out[pos++] = *p++;
                } else {
                    unsigned start = (unsigned)p[0] | ((unsigned)p[1] & 0xF0) << 4;
                    pos = match(s, pos, start, (p[1] & 0x0Fu) + 3);
                    p += 2;
                }
            }
        } else {
            /* Near the end of the data: each command must be whole, unless enough came out before it. */
            if (have == 0) return s->err ? s->err : QM_LH_ERR_TRUNCATED;
            unsigned flags = *p++;
            for (unsigned bit = 0; bit < 8 && !enough(s, pos); bit++, flags >>= 1) {
                size_t rest = (size_t)(s->end - p);
                if (flags & 1) {
                    if (rest < 1) return s->err ? s->err : QM_LH_ERR_TRUNCATED;
                    s->out[pos++] = *p++;
                } else {
                    if (rest < 2) return s->err ? s->err : QM_LH_ERR_TRUNCATED;
                    unsigned start = (unsigned)p[0] | ((unsigned)p[1] & 0xF0) << 4;
                    pos = match(s, pos, start, (p[1] & 0x0Fu) + 3);
                    p += 2;
                }
            }
        }
        s->p = p;
        s->pos = pos;
    }
}

/* The next n bits of the buffer (first at bit 63), consumed. */
#define TAKE(n, out)                                                                                         \
    do {                                                                                                     \
        (out) = (unsigned)(bb >> (64 - (n)));                                                                \
        bb <<= (n);                                                                                          \
        bc -= (n);                                                                                           \
    } while (0)

static int lzs(larc_state* s) {
    uint64_t bb = 0; /* next bits, first at bit 63 */
    unsigned bc = 0; /* valid bits in bb           */
    for (;;) {
        if (s->pos + 3 * 17 > HISTORY + OUT_CHUNK) {
            int rc = flush(s);
            if (rc) return rc;
        }
        if (enough(s, s->pos)) return QM_LH_OK;
        size_t pos = s->pos;
        size_t have = need(s, 8);
        if (have >= 8) {
            /* 56 bits or more: three commands of at most 16 bits each. */
            bb |= qm_be64(s->p) >> bc;
            s->p += (63 - bc) >> 3;
            bc |= 56;
            for (int k = 0; k < 3; k++) {
                unsigned v;
                if (bb >> 63) {
                    TAKE(9, v);
                    s->out[pos++] = (uint8_t)v;
                } else {
                    TAKE(16, v);
                    pos = match(s, pos, v >> 4 & 0x7FF, (v & 0xF) + 2);
                }
            }
        } else {
            /* Near the end: take the last bytes one by one, and each command only when it is whole. */
            while (bc <= 56 && s->p < s->end) {
                bb |= (uint64_t)*s->p++ << (56 - bc);
                bc += 8;
            }
            while (bc >= 9 && !enough(s, pos) && pos + 17 <= HISTORY + OUT_CHUNK) {
                unsigned v;
                if (bb >> 63) {
                    TAKE(9, v);
                    s->out[pos++] = (uint8_t)v;
                } else if (bc >= 16) {
                    TAKE(16, v);
                    pos = match(s, pos, v >> 4 & 0x7FF, (v & 0xF) + 2);
                } else {
                    break;
                }
            }
            if (!enough(s, pos) && s->p == s->end && s->eof && (bc < 9 || (!(bb >> 63) && bc < 16))) {
                s->pos = pos;
                return s->err ? s->err : QM_LH_ERR_TRUNCATED;
            }
        }
        s->pos = pos;
    }
}

#undef TAKE

int qm_larc_decode_stream(int method, uint64_t out_len, const qm_lh_io* io, void* work) {
    if (method != 1 && method != 2) return QM_LH_ERR_METHOD;
    if (out_len == 0) return QM_LH_OK;
    larc_work* w = work;
    larc_state s;
    memset(&s, 0, sizeof s);
    s.io = io;
    s.in = w->in;
    s.p = s.end = w->in;
    s.out = w->out;
    s.pos = HISTORY;
    s.left = out_len;
    unsigned size = method == 1 ? 4096u : 2048u;
    s.mask = size - 1;
    /* Writing starts 18 (-lz5-) or 17 (-lzs-) bytes before the ring's end: out[HISTORY] is there, and the
     * history before it is the ring's first contents in ring order. */
    s.ring_at = (size - (method == 1 ? 18u : 17u) - HISTORY) & s.mask;
    for (unsigned j = 0; j < HISTORY; j++) {
        unsigned r = (j + s.ring_at) & s.mask;
        s.out[j] = method == 1 ? lz5_initial(r) : (uint8_t)' ';
    }
    int rc = method == 1 ? lz5(&s) : lzs(&s);
    if (rc == QM_LH_OK && s.left) rc = flush(&s);
    return rc;
}
