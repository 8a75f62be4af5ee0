/* MSZIP folders decoded by an inflater of our own, in place of libmspack's and of zlib's general streaming
 * one: on MSZIP's blocks of at most 32 KB it spends less per symbol and copies the output once.
 *
 * libmspack's CAB decompressor reaches its MSZIP decoder through three functions (mszipd_init,
 * mszipd_decompress, mszipd_free) and touches nothing inside the decoder's state. This file defines
 * those three, so a static link takes them from here and never pulls libmspack's inflate in; cabd still
 * reads the folder's data blocks (checksums, sizes, reserved fields) and hands us their contents back to
 * back. Each block there is "CK" and a deflate stream that ends with a final block; the streams of a
 * folder share one 32 KB history. A block never expands to more than 32 KB: more is damage.
 *
 * Decoding: bits least significant first from a 64-bit buffer refilled by one 8-byte load; lookups in
 * two-level tables (the primary indexed by the next 10 bits for literals and lengths, 8 for distances).
 * Output goes to one buffer that keeps the folder's last 32 KB before the block being decoded, so matches
 * are plain copies inside it. What the inflater refuses is what zlib refuses: over-subscribed or
 * incomplete codes (one code of one bit excepted), a missing end-of-block code, symbols 286/287 and
 * distances 30/31, repeats of nothing or past the lengths, stored lengths that disagree, and distances
 * before the folder's first byte. Compressed data is taken from cabd 4 KB at a time, so damage in a later
 * data block is met only when the decoding reaches it. */
#include <mspack.h>
#include <stdint.h>
#include <string.h>

#define HISTORY 32768u
#define BLOCK_MAX 32768u
#define OUT_ROOM (256u * 1024) /* decoded bytes kept after the history before it is moved down */
#define OUT_SLACK 320u         /* wide copies may write past the block's end                 */
#define IN_SIZE 8192u
#define READ_STEP 4096u
#define IN_SLACK 16u /* zero bytes after the input, so that 8-byte loads stay inside */
#define IN_BEHIND 8u /* bytes kept before the unread input: the bit buffer may hand them back */

#define L_BITS 10
#define D_BITS 8
#define L_ENTRIES ((1u << L_BITS) + 288u * (1u << (15 - L_BITS)))
#define D_ENTRIES ((1u << D_BITS) + 32u * (1u << (15 - D_BITS)))

/* A table entry: bits 0-7 the bits to drop, bits 8-15 the kind (below) or the extra bits of a length or
 * distance, bits 16-31 the literal or symbol, the base value, or the subtable's offset. */
#define K_LITERAL 0x80u
#define K_END 0x81u
#define K_LINK 0x82u
#define K_BAD 0x83u
#define ENTRY(bits, kind, value) ((uint32_t)(bits) | (uint32_t)(kind) << 8 | (uint32_t)(value) << 16)
#define KIND(e) (((e) >> 8) & 0xFFu)

enum { CODE_LENGTHS, LITERALS, DISTANCES };

struct mszipd_stream {
    struct mspack_system* sys;
    struct mspack_file* input;
    struct mspack_file* output;
    int error;
    uint64_t decoded; /* bytes of this folder decoded so far */
    unsigned char *o_ptr, *o_end;
    size_t pos; /* where the next block goes in out */
    const unsigned char *p, *end;
    int eof;
    uint32_t lit[L_ENTRIES];
    uint32_t dist[D_ENTRIES];
    uint32_t fixed_lit[L_ENTRIES];
    uint32_t fixed_dist[D_ENTRIES];
    unsigned char in[IN_BEHIND + IN_SIZE + IN_SLACK];
    unsigned char out[HISTORY + OUT_ROOM + BLOCK_MAX + OUT_SLACK];
};

struct mszipd_stream* mszipd_init(struct mspack_system* sys, struct mspack_file* input,
                                  struct mspack_file* output, int input_buffer_size, int repair_mode);
int mszipd_decompress(struct mszipd_stream* zip, off_t out_bytes);
void mszipd_free(struct mszipd_stream* zip);

static const uint16_t len_base[29] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                      31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
static const uint8_t len_extra[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                      2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
static const uint16_t dist_base[30] = {1,    2,    3,    4,    5,    7,    9,    13,    17,    25,
                                       33,   49,   65,   97,   129,  193,  257,  385,   513,   769,
                                       1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
static const uint8_t dist_extra[30] = {0, 0, 0, 0, 1, 1, 2, 2,  3,  3,  4,  4,  5,  5,  6,
                                       6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};

/* The entry a symbol of a code gets. */
static uint32_t symbol_entry(int kind, unsigned sym, unsigned bits) {
    if (kind == CODE_LENGTHS) return ENTRY(bits, K_LITERAL, sym);
    if (kind == LITERALS) {
        if (sym < 256) return ENTRY(bits, K_LITERAL, sym);
        if (sym == 256) return ENTRY(bits, K_END, 0);
        if (sym < 286) return ENTRY(bits, len_extra[sym - 257], len_base[sym - 257]);
        return ENTRY(bits, K_BAD, 0);
    }
    if (sym < 30) return ENTRY(bits, dist_extra[sym], dist_base[sym]);
    return ENTRY(bits, K_BAD, 0);
}

static void fill(uint32_t* tab, size_t n, uint32_t e) {
    for (size_t i = 0; i < n; i++)
        tab[i] = e;
}

static unsigned reverse(unsigned code, unsigned bits) {
    unsigned r = 0;
    for (unsigned i = 0; i < bits; i++, code >>= 1)
        r = r << 1 | (code & 1);
    return r;
}

/* Builds the table of the code whose lengths are len[0, n); 0, or -1 for a code zlib refuses. Codes
 * without symbols (a block of literals only needs no distance code) and one symbol of one bit are allowed
 * except for code lengths; unused entries fail when they are met. */
static int build(uint32_t* tab, unsigned pb, const uint8_t* len, unsigned n, int kind) {
    unsigned count[16] = {0}, next[16];
    for (unsigned i = 0; i < n; i++)
        count[len[i]]++;
    unsigned max = 0;
    int left = 1;
    for (unsigned l = 1; l <= 15; l++) {
        left = 2 * left - (int)count[l];
        if (left < 0) return -1;
        if (count[l]) max = l;
    }
    size_t primary = (size_t)1 << pb;
    fill(tab, primary, ENTRY(1, K_BAD, 0));
    if (max == 0) return kind == CODE_LENGTHS ? -1 : 0;
    if (left > 0 && (kind == CODE_LENGTHS || max != 1)) return -1;
    unsigned code = 0;
    for (unsigned l = 1; l <= 15; l++) {
        next[l] = code;
        code = (code + count[l]) << 1;
    }
    unsigned sub = max > pb ? max - pb : 0;
    size_t top = primary;
    for (unsigned sym = 0; sym < n; sym++) {
        unsigned l = len[sym];
        if (!l) continue;
        unsigned rev = reverse(next[l]++, l);
        if (l <= pb) {
            uint32_t e = symbol_entry(kind, sym, l);
            for (size_t i = rev; i < primary; i += (size_t)1 << l)
                tab[i] = e;
            continue;
        }
        unsigned low = rev & ((1u << pb) - 1);
        if (KIND(tab[low]) != K_LINK) {
            tab[low] = ENTRY(sub, K_LINK, top);
            fill(tab + top, (size_t)1 << sub, ENTRY(1, K_BAD, 0));
            top += (size_t)1 << sub;
        }
        size_t base = tab[low] >> 16;
        uint32_t e = symbol_entry(kind, sym, l - pb);
        for (size_t i = rev >> pb; i < ((size_t)1 << sub); i += (size_t)1 << (l - pb))
            tab[base + i] = e;
    }
    return 0;
}

static void build_fixed(struct mszipd_stream* z) {
    uint8_t len[288];
    memset(len, 8, 144);
    memset(len + 144, 9, 112);
    memset(len + 256, 7, 24);
    memset(len + 280, 8, 8);
    build(z->fixed_lit, L_BITS, len, 288, LITERALS);
    memset(len, 5, 32);
    build(z->fixed_dist, D_BITS, len, 32, DISTANCES);
}

struct mszipd_stream* mszipd_init(struct mspack_system* sys, struct mspack_file* input,
                                  struct mspack_file* output, int input_buffer_size, int repair_mode) {
    (void)repair_mode; /* damaged blocks are errors here, never patched with zeros */
    (void)input_buffer_size;
    if (!sys) return NULL;
    struct mszipd_stream* z = sys->alloc(sys, sizeof *z);
    if (!z) return NULL;
    z->sys = sys;
    z->input = input;
    z->output = output;
    z->error = 0;
    z->decoded = 0;
    z->o_ptr = z->o_end = NULL;
    z->pos = HISTORY;
    z->p = z->end = z->in + IN_BEHIND;
    z->eof = 0;
    memset(z->in, 0, IN_BEHIND + IN_SLACK);
    build_fixed(z);
    return z;
}

/* Moves the unread input down (with the IN_BEHIND bytes before it, which the bit buffer may still hand
 * back) and reads one step more; past the end of the folder's data, zero bytes follow. */
static void top_up(struct mszipd_stream* z, const unsigned char** p, const unsigned char** end) {
    size_t have = *p < *end ? (size_t)(*end - *p) : 0;
    size_t back = (size_t)(*p - z->in) < IN_BEHIND ? (size_t)(*p - z->in) : IN_BEHIND;
    memmove(z->in + IN_BEHIND - back, *p - back, back + have);
    unsigned char* start = z->in + IN_BEHIND;
    if (!z->eof) {
        int got = z->sys->read(z->input, start + have, (int)READ_STEP);
        if (got > 0)
            have += (size_t)got;
        else
            z->eof = 1;
    }
    memset(start + have, 0, IN_SLACK);
    *p = start;
    *end = start + have;
}

/* Skips to just past the next "CK", the mark that starts every block's deflate stream. */
static int find_mark(struct mszipd_stream* z) {
    int seen_c = 0;
    for (;;) {
        if (z->p >= z->end) {
            if (z->eof) return MSPACK_ERR_READ;
            top_up(z, &z->p, &z->end);
            continue;
        }
        unsigned char c = *z->p++;
        if (seen_c && c == 'K') return 0;
        seen_c = c == 'C';
    }
}

/* The bit reader lives in locals: bb (next bits, first at bit 0), bc (valid bits), p and end. Near the
 * end of the input the buffer is topped up until 8 bytes are held (a read may return fewer than asked);
 * only past the folder's data do zeros come in and p run ahead of end (by 8 bytes at most: further loads
 * add nothing), which is damage once such bits are used. */
#define REFILL()                                                                                             \
    do {                                                                                                     \
        if (end - p < 8) {                                                                                   \
            while (end - p < 8 && !z->eof)                                                                   \
                top_up(z, &p, &end);                                                                         \
            if (p > end + 8) p = end + 8;                                                                    \
        }                                                                                                    \
        uint64_t w_;                                                                                         \
        memcpy(&w_, p, 8);                                                                                   \
        bb |= w_ << bc;                                                                                      \
        p += (63 - bc) >> 3;                                                                                 \
        bc |= 56;                                                                                            \
    } while (0)

#define DROP(n)                                                                                              \
    do {                                                                                                     \
        bb >>= (n);                                                                                          \
        bc -= (n);                                                                                           \
    } while (0)

#define LOOKUP(tab, pb, e)                                                                                   \
    do {                                                                                                     \
        (e) = (tab)[bb & ((1u << (pb)) - 1)];                                                                \
        if (KIND(e) == K_LINK) {                                                                             \
            DROP(pb);                                                                                        \
            (e) = (tab)[((e) >> 16) + (bb & ((1u << ((e)&0xFFu)) - 1))];                                     \
        }                                                                                                    \
        DROP((e)&0xFFu);                                                                                     \
    } while (0)

/* Reads a dynamic block's code lengths and builds its two tables; 0, or -1 for damage. */
static int read_dynamic(struct mszipd_stream* z, uint64_t* pbb, unsigned* pbc, const unsigned char** pp,
                        const unsigned char** pend) {
    static const uint8_t order[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};
    uint64_t bb = *pbb;
    unsigned bc = *pbc;
    const unsigned char* p = *pp;
    const unsigned char* end = *pend;
    int rc = 0;
    uint8_t lens[288 + 32];
    REFILL();
    unsigned nlen = (unsigned)(bb & 31) + 257, ndist = (unsigned)((bb >> 5) & 31) + 1;
    unsigned ncode = (unsigned)((bb >> 10) & 15) + 4;
    DROP(14);
    if (nlen > 286 || ndist > 30) rc = -1;
    if (!rc) {
        memset(lens, 0, 19);
        REFILL();
        for (unsigned i = 0; i < ncode; i++) {
            if (i == 14) REFILL(); /* 19 lengths of 3 bits are more than one refill holds */
            lens[order[i]] = (uint8_t)(bb & 7);
            DROP(3);
        }
        /* The code-length code is built in the distance table for the moment. */
        rc = build(z->dist, D_BITS, lens, 19, CODE_LENGTHS);
    }
    unsigned i = 0, total = nlen + ndist;
    while (!rc && i < total) {
        REFILL();
        uint32_t e = z->dist[bb & ((1u << D_BITS) - 1)];
        if (KIND(e) == K_BAD) {
            rc = -1;
            break;
        }
        DROP(e & 0xFFu);
        unsigned sym = e >> 16;
        if (sym < 16) {
            lens[i++] = (uint8_t)sym;
            continue;
        }
        unsigned run;
        uint8_t value = 0;
        if (sym == 16) {
            if (i == 0) {
                rc = -1;
                break;
            }
            value = lens[i - 1];
            run = 3 + (unsigned)(bb & 3);
            DROP(2);
        } else if (sym == 17) {
            run = 3 + (unsigned)(bb & 7);
            DROP(3);
        } else {
            run = 11 + (unsigned)(bb & 127);
            DROP(7);
        }
        if (run > total - i) {
            rc = -1;
            break;
        }
        memset(lens + i, value, run);
        i += run;
    }
    if (!rc && lens[256] == 0) rc = -1; /* no end-of-block code */
    if (!rc) rc = build(z->lit, L_BITS, lens, nlen, LITERALS);
    if (!rc) rc = build(z->dist, D_BITS, lens + nlen, ndist, DISTANCES);
    *pbb = bb;
    *pbc = bc;
    *pp = p;
    *pend = end;
    return rc;
}

/* Copies a match of len bytes from dist back to d; the buffer has room for 16 bytes past its end. */
static inline void copy_match(unsigned char* d, size_t dist, size_t len) {
    const unsigned char* s = d - dist;
    unsigned char* stop = d + len;
    if (dist >= 16) {
        do {
            memcpy(d, s, 16);
            d += 16;
            s += 16;
        } while (d < stop);
    } else if (dist >= 8) {
        do {
            memcpy(d, s, 8);
            d += 8;
            s += 8;
        } while (d < stop);
    } else if (dist == 1) {
        memset(d, *s, len);
    } else {
        while (d < stop)
            *d++ = *s++;
    }
}

/* Decodes one deflate stream (its blocks up to the final one) to out[start, ...); its length in *len.
 * The input is left at the byte after the stream. */
static int inflate_stream(struct mszipd_stream* z, size_t start, unsigned* len) {
    const unsigned char* p = z->p;
    const unsigned char* end = z->end;
    uint64_t bb = 0;
    unsigned bc = 0;
    unsigned char* const out = z->out;
    size_t pos = start;
    const size_t limit = start + BLOCK_MAX;
    /* The first byte a match may reach: the folder's first byte, or 32 KB back. */
    const size_t floor = z->decoded < HISTORY ? start - (size_t)z->decoded : start - HISTORY;
    int rc = 0;
    unsigned final = 0;
    while (!final && !rc) {
        REFILL();
        final = (unsigned)(bb & 1);
        unsigned type = (unsigned)((bb >> 1) & 3);
        DROP(3);
        if (type == 0) {
            /* Stored: to the byte boundary, the length and its complement, then the bytes. */
            DROP(bc & 7);
            REFILL();
            unsigned n = (unsigned)(bb & 0xFFFF), check = (unsigned)((bb >> 16) & 0xFFFF);
            DROP(32);
            p -= bc >> 3; /* whole bytes still in the bit buffer go back to the input */
            bb = 0;
            bc = 0;
            if (p > end) {
                rc = MSPACK_ERR_READ;
                break;
            }
            if (n != (~check & 0xFFFFu) || n > limit - pos) {
                rc = MSPACK_ERR_DECRUNCH;
                break;
            }
            while (n) {
                if (p == end) {
                    if (z->eof) break;
                    top_up(z, &p, &end);
                    continue;
                }
                size_t k = (size_t)(end - p) < n ? (size_t)(end - p) : n;
                memcpy(out + pos, p, k);
                pos += k;
                p += k;
                n -= (unsigned)k;
            }
            if (n) rc = MSPACK_ERR_READ;
            continue;
        }
        if (type == 3) {
            rc = MSPACK_ERR_DECRUNCH;
            break;
        }
        const uint32_t* lt = z->fixed_lit;
        const uint32_t* dt = z->fixed_dist;
        if (type == 2) {
            if (read_dynamic(z, &bb, &bc, &p, &end)) {
                rc = MSPACK_ERR_DECRUNCH;
                break;
            }
            lt = z->lit;
            dt = z->dist;
        }
        for (;;) {
            REFILL();
            uint32_t e;
            LOOKUP(lt, L_BITS, e);
            if (KIND(e) == K_LITERAL) {
                if (pos == limit) {
                    rc = MSPACK_ERR_DECRUNCH;
                    break;
                }
                out[pos++] = (unsigned char)(e >> 16);
                LOOKUP(lt, L_BITS, e); /* 56 bits held: room for two codes of 15 */
                if (KIND(e) == K_LITERAL) {
                    if (pos == limit) {
                        rc = MSPACK_ERR_DECRUNCH;
                        break;
                    }
                    out[pos++] = (unsigned char)(e >> 16);
                    continue;
                }
            }
            if (KIND(e) == K_END) break;
            if (KIND(e) == K_BAD) {
                rc = MSPACK_ERR_DECRUNCH;
                break;
            }
            /* A length (5 extra bits at most), then a distance (15 bits and 13 extra). */
            if (bc < 33) REFILL();
            size_t length = (e >> 16) + (size_t)(bb & ((1u << KIND(e)) - 1));
            DROP(KIND(e));
            LOOKUP(dt, D_BITS, e);
            if (KIND(e) >= K_LITERAL) {
                rc = MSPACK_ERR_DECRUNCH;
                break;
            }
            size_t dist = (e >> 16) + (size_t)(bb & ((1u << KIND(e)) - 1));
            DROP(KIND(e));
            if (dist > pos - floor || length > limit - pos) {
                rc = MSPACK_ERR_DECRUNCH;
                break;
            }
            copy_match(out + pos, dist, length);
            pos += length;
        }
    }
    if (!rc) {
        /* The rest of the last byte is padding; whole bytes still held go back to the input. */
        DROP(bc & 7);
        p -= bc >> 3;
    }
    /* Zeros from past the end of the folder's data were used: the data was cut short. */
    if (p > end) rc = MSPACK_ERR_READ;
    z->p = p > end ? end : p;
    z->end = end;
    *len = (unsigned)(pos - start);
    return rc;
}

#undef LOOKUP
#undef DROP
#undef REFILL

int mszipd_decompress(struct mszipd_stream* z, off_t out_bytes) {
    if (!z || out_bytes < 0) return MSPACK_ERR_ARGS;
    if (z->error) return z->error;
    while (out_bytes > 0) {
        if (z->o_ptr == z->o_end) {
            if (z->pos > HISTORY + OUT_ROOM) {
                memmove(z->out, z->out + z->pos - HISTORY, HISTORY);
                z->pos = HISTORY;
            }
            unsigned len = 0;
            int err = find_mark(z);
            if (!err) err = inflate_stream(z, z->pos, &len);
            if (err) return z->error = err;
            z->o_ptr = z->out + z->pos;
            z->o_end = z->o_ptr + len;
            z->pos += len;
            z->decoded += len;
        }
        int n = (int)(z->o_end - z->o_ptr);
        if ((off_t)n > out_bytes) n = (int)out_bytes;
        if (z->sys->write(z->output, z->o_ptr, n) != n) return z->error = MSPACK_ERR_WRITE;
        z->o_ptr += n;
        out_bytes -= n;
    }
    return MSPACK_ERR_OK;
}

void mszipd_free(struct mszipd_stream* z) {
    if (z) z->sys->free(z);
}
