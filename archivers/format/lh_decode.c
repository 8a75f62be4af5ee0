/* Static Huffman LZH decoding (-lh4- .. -lh7-) by table lookups on a 64-bit bit buffer.
 *
 * Bits are read most significant first. The buffer holds the next bits from bit 63 down; it is refilled
 * with one 8-byte load while at least 8 input bytes remain, byte by byte near the end of the input. Past
 * the end it is fed zero bytes, which are counted: the data is cut short only when a zero bit that was fed
 * that way is actually consumed (lookups may look a few bits past the real end).
 *
 * A tree becomes a table indexed by the next C_BITS (or X_BITS) bits. An entry holds the symbol in its top
 * 16 bits and the bits it consumes in its low six; codes longer than the primary index point to a
 * second-level table indexed by the remaining bits. Literal entries are marked, and in blocks where nearly
 * every literal code has one length those of that length are marked too, so that several codes can be
 * looked up at once on the guess that they have it.
 */
#include "lh_decode.h"
#include "le.h"

#include <string.h>

#define NC 510     /* literal/length symbols: 256 literals, then lengths 3..256  */
#define NT 19      /* code-length tree symbols                                    */
#define C_BITS 12  /* primary index bits of the literal/length table             */
#define X_BITS 10  /* primary index bits of the code-length and position tables  */
#define MAX_LEN 16 /* longest code                                                */
#define C_ENTRIES ((1u << C_BITS) + NC * (1u << (MAX_LEN - C_BITS)))
#define X_ENTRIES ((1u << X_BITS) + NT * (1u << (MAX_LEN - X_BITS)))
#define FLAT 0x40u            /* one literal whose code has the block's flat length    */
#define LINK 0x80u            /* entry points to a second-level table                  */
#define LIT1 0x100u           /* entry gives one literal                               */
#define BAD_ENTRY 0xFFFF0000u /* no code: symbol out of every range, no bits consumed  */
#define FLAT_MIN 256u         /* blocks of fewer symbols are not looked at for it       */
#define RETAIN 65536u         /* history kept when streaming: the longest distance     */
#define IN_CHUNK (64u * 1024)
#define OUT_CHUNK (256u * 1024) /* at least RETAIN, so the history copy never overlaps    */
#define OUT_SLACK 64u           /* room for wide copies past the pause point               */

typedef struct bitin {
    uint64_t bb; /* next bits, first at bit 63                                   */
    unsigned bc; /* valid bits in bb                                              */
    const uint8_t *p, *end;
    size_t over; /* zero bytes fed after the data ended                           */
    const qm_lh_io* io;
    uint8_t* inbuf;
    int eof;
    int err;
} bitin;

typedef struct tables {
    uint32_t c[C_ENTRIES];
    unsigned flat;         /* the length of nearly every literal code of the block, or 0 */
    uint32_t x[X_ENTRIES]; /* the code-length tree while a block's lengths are read, then positions */
    uint8_t len[NC];
} tables;

typedef struct sink {
    uint8_t* win;
    size_t cap;   /* where output pauses to be handed on                                */
    size_t alloc; /* bytes that may be written                                         */
    size_t pos, flushed;
    const qm_lh_io* io; /* where the output goes                                   */
} sink;

typedef struct stream_work {
    tables t;
    uint8_t in[IN_CHUNK];
    uint8_t out[RETAIN + OUT_CHUNK + OUT_SLACK];
} stream_work;

/* Fills the buffer to at least 57 bits near the end of the input: pulls more input when streaming, zero
 * bytes once there is none. Notes a cut-short input as soon as a fed zero bit has been consumed. */
static void refill_slow(bitin* b) {
    if (b->over * 8 > b->bc && !b->err) b->err = QM_LH_ERR_TRUNCATED;
    while (b->bc <= 56) {
        if (b->p == b->end && b->io && !b->eof) {
            long n = b->io->read(b->io->ctx, b->inbuf, IN_CHUNK);
            if (n > 0 && (size_t)n <= IN_CHUNK) {
                b->p = b->inbuf;
                b->end = b->inbuf + n;
            } else {
                b->eof = 1;
                if (n != 0 && !b->err) b->err = QM_LH_ERR_READ;
            }
            continue;
        }
        if (b->p != b->end)
            b->bb |= (uint64_t)*b->p++ << (56 - b->bc);
        else
            b->over++;
        b->bc += 8;
    }
}

static void refill(bitin* b) {
    if (b->end - b->p >= 8) {
        b->bb |= qm_be64(b->p) >> b->bc;
        b->p += (63 - b->bc) >> 3;
        b->bc |= 56;
    } else {
        refill_slow(b);
    }
}

/* The next n bits (0..32), consumed. The buffer must hold them. */
static unsigned take(bitin* b, unsigned n) {
    unsigned v = (unsigned)((b->bb >> 1) >> (63 - n));
    b->bb <<= n;
    b->bc -= n;
    return v;
}

/* n (a power of two) copies of entry: short runs one by one, longer ones 16 bytes at a time. */
static void fill(uint32_t* tab, size_t n, uint32_t entry) {
    if (n < 4) {
        while (n--)
            *tab++ = entry;
        return;
    }
    const uint32_t four[4] = {entry, entry, entry, entry};
    for (size_t i = 0; i < n; i += 4)
        memcpy(tab + i, four, sizeof four);
}

/* The entry of symbol sym (literals below lit) whose code leaves bits bits to drop. */
static uint32_t entry_of(unsigned sym, unsigned lit, unsigned bits) {
    return (uint32_t)sym << 16 | (sym < lit ? LIT1 : 0) | bits;
}

/* Builds the lookup table of the code whose lengths are len[0..n); symbols below lit are literals, those
 * whose code is flat bits long (0: none) marked FLAT. Codes are assigned in order of length, then of
 * symbol. No code at all gives a table whose every lookup fails; otherwise the lengths must fill the code
 * space exactly. */
static int build(uint32_t* tab, unsigned pb, const uint8_t* len, unsigned n, unsigned lit, unsigned flat) {
    /* Four counts side by side: runs of equal lengths would otherwise wait on one counter. */
    unsigned count4[4][MAX_LEN + 1] = {{0}}, count[MAX_LEN + 1], next[MAX_LEN + 1];
    unsigned i = 0;
    for (; i + 4 <= n; i += 4) {
        count4[0][len[i]]++;
        count4[1][len[i + 1]]++;
        count4[2][len[i + 2]]++;
        count4[3][len[i + 3]]++;
    }
    for (; i < n; i++)
        count4[0][len[i]]++;
    for (unsigned l = 0; l <= MAX_LEN; l++)
        count[l] = count4[0][l] + count4[1][l] + count4[2][l] + count4[3][l];
    unsigned maxlen = 0;
    long left = 1;
    for (unsigned l = 1; l <= MAX_LEN; l++) {
        if (count[l]) maxlen = l;
        left = 2 * left - (long)count[l];
        if (left < 0) return QM_LH_ERR_TABLE;
    }
    if (maxlen == 0) {
        fill(tab, (size_t)1 << pb, BAD_ENTRY);
        return QM_LH_OK;
    }
    if (left != 0) return QM_LH_ERR_TABLE;
    unsigned code = 0;
    for (unsigned l = 1; l <= MAX_LEN; l++) {
        next[l] = code;
        code += count[l] << (MAX_LEN - l);
    }
    unsigned sub = maxlen > pb ? maxlen - pb : 0;
    uint32_t top = 1u << pb;
    if (sub) fill(tab, (size_t)1 << pb, BAD_ENTRY);
    for (unsigned sym = 0; sym < n; sym++) {
        unsigned l = len[sym];
        if (!l) continue;
        unsigned c = next[l];
        next[l] += 1u << (MAX_LEN - l);
        unsigned prefix = c >> (MAX_LEN - pb);
        if (l <= pb) {
            fill(tab + prefix, (size_t)1 << (pb - l),
                 entry_of(sym, lit, l) | (sym < lit && l == flat ? FLAT : 0));
            continue;
        }
        if (!(tab[prefix] & LINK)) {
            tab[prefix] = top << 16 | LINK | sub;
            top += 1u << sub;
        }
        uint32_t base = tab[prefix] >> 16;
        unsigned index = (c >> (MAX_LEN - maxlen)) & ((1u << sub) - 1);
        fill(tab + base + index, (size_t)1 << (maxlen - l), entry_of(sym, lit, l - pb));
    }
    return QM_LH_OK;
}

/* One symbol through a table; the buffer must hold MAX_LEN bits. */
static unsigned decode_sym(bitin* b, const uint32_t* tab, unsigned pb) {
    uint32_t e = tab[b->bb >> (64 - pb)];
    if (e & LINK) {
        b->bb <<= pb;
        b->bc -= pb;
        e = tab[(e >> 16) + (size_t)(b->bb >> (64 - (e & 31)))];
    }
    b->bb <<= e & 31;
    b->bc -= e & 31;
    return e >> 16;
}

/* The code-length tree or the position tree: a count, then each length in three bits (7 and up continue
 * in unary). After the third length of the code-length tree, two bits give a run of zero lengths. */
static int read_lengths(bitin* b, uint32_t* tab, uint8_t* len, unsigned nsym, unsigned nbits,
                        unsigned special) {
    refill(b);
    unsigned n = take(b, nbits);
    if (n == 0) {
        unsigned only = take(b, nbits);
        if (only >= nsym) return QM_LH_ERR_TABLE;
        fill(tab, (size_t)1 << X_BITS, (uint32_t)only << 16);
        return QM_LH_OK;
    }
    if (n > nsym) return QM_LH_ERR_TABLE;
    unsigned i = 0;
    while (i < n) {
        refill(b);
        unsigned c = take(b, 3);
        if (c == 7) {
            while (b->bb >> 63) {
                take(b, 1);
                if (++c > MAX_LEN) return QM_LH_ERR_TABLE;
            }
            take(b, 1);
        }
        len[i++] = (uint8_t)c;
        if (i == special) {
            unsigned zeros = take(b, 2);
            while (zeros-- && i < nsym)
                len[i++] = 0;
        }
    }
    memset(len + i, 0, nsym - i);
    return build(tab, X_BITS, len, nsym, 0, 0);
}

/* The length that nearly every literal code has (three quarters of the code space or more, 8 bits at
 * most), or 0. */
static unsigned flat_length(const uint8_t* len) {
    unsigned count2[2][MAX_LEN + 1] = {{0}};
    for (unsigned i = 0; i < 256; i += 2) {
        count2[0][len[i]]++;
        count2[1][len[i + 1]]++;
    }
    for (unsigned l = 1; l <= 8; l++)
        if (((count2[0][l] + count2[1][l]) << (16 - l)) >= 0xC000u) return l;
    return 0;
}

/* The literal/length tree: a count, then lengths coded with the code-length tree, whose symbols 0, 1 and
 * 2 are runs of zero lengths (1, 3..18, 20..531) and 3..18 are lengths 1..16. A block of few symbols
 * is not looked at for a flat length. */
static int read_c(bitin* b, tables* t, unsigned symbols) {
    t->flat = 0;
    refill(b);
    unsigned n = take(b, 9);
    if (n == 0) {
        unsigned only = take(b, 9);
        if (only >= NC) return QM_LH_ERR_TABLE;
        fill(t->c, (size_t)1 << C_BITS, entry_of(only, 256, 0));
        return QM_LH_OK;
    }
    if (n > NC) return QM_LH_ERR_TABLE;
    unsigned i = 0;
    while (i < n) {
        refill(b);
        unsigned s = decode_sym(b, t->x, X_BITS);
        if (s >= NT) return QM_LH_ERR_TABLE;
        if (s > 2) {
            t->len[i++] = (uint8_t)(s - 2);
            continue;
        }
        unsigned run = s == 0 ? 1 : s == 1 ? take(b, 4) + 3 : take(b, 9) + 20;
        if (run > NC - i) return QM_LH_ERR_TABLE;
        memset(t->len + i, 0, run);
        i += run;
    }
    memset(t->len + i, 0, NC - i);
    if (symbols >= FLAT_MIN) t->flat = flat_length(t->len);
    return build(t->c, C_BITS, t->len, NC, 256, t->flat);
}

/* A block's header: its symbol count and its three trees. */
static int read_block(bitin* b, tables* t, unsigned np, unsigned pbit, unsigned* symbols) {
    refill(b);
    unsigned n = take(b, 16);
    int rc = n ? QM_LH_OK : QM_LH_ERR_TABLE;
    if (!rc) rc = read_lengths(b, t->x, t->len, NT, 5, 3);
    if (!rc) rc = read_c(b, t, n);
    if (!rc) rc = read_lengths(b, t->x, t->len, np, pbit, 0);
    /* A damaged table built from the zeros after a cut is the cut's doing. */
    if (b->err) return b->err;
    if (b->over * 8 > b->bc) return QM_LH_ERR_TRUNCATED;
    *symbols = n;
    return rc;
}

/* Copies a match of len bytes from dist bytes back (dist <= pos, len <= alloc - pos). */
static inline void copy_match(uint8_t* win, size_t pos, size_t dist, size_t len, size_t alloc) {
    uint8_t* d = win + pos;
    const uint8_t* s = d - dist;
    if (dist >= 16 && alloc - pos >= len + 16) {
        /* Each 16-byte step reads only bytes written before it. */
        uint8_t* stop = d + len;
        do {
            memcpy(d, s, 16);
            d += 16;
            s += 16;
        } while (d < stop);
    } else if (dist >= len) {
        memcpy(d, s, len);
    } else if (dist == 1) {
        memset(d, *s, len);
    } else {
        for (size_t i = 0; i < len; i++)
            d[i] = s[i];
    }
}

/* A match that reaches before the first byte of the output: LHA's decoders have always started with a window
 * of spaces, and archives that point into it extract so everywhere, so those bytes are spaces. */
static void copy_early_match(uint8_t* win, size_t pos, size_t dist, size_t len) {
    for (size_t i = 0; i < len; i++)
        win[pos + i] = pos + i >= dist ? win[pos + i - dist] : ' ';
}

typedef struct match {
    size_t len, dist; /* the part of a match still to copy after a pause */
} match;

/* The hot loop's bit buffer lives in locals: bb, bc and p. An entry's low six bits are the bits to drop
 * (bit 5 is always clear, so the mask costs nothing on machines whose shifts take the count modulo 64). */
#define REFILL_FAST()                                                                                        \
    do {                                                                                                     \
        bb |= qm_be64(p) >> bc;                                                                              \
        p += (63 - bc) >> 3;                                                                                 \
        bc |= 56;                                                                                            \
    } while (0)

#define DROP(n)                                                                                              \
    do {                                                                                                     \
        bb <<= (n);                                                                                          \
        bc -= (n);                                                                                           \
    } while (0)

/* The entry of the next code, through the second level when it is long; its own bits not yet dropped. */
#define PEEK(tab, pb, e)                                                                                     \
    do {                                                                                                     \
        (e) = (tab)[bb >> (64 - (pb))];                                                                      \
        if ((e)&LINK) {                                                                                      \
            DROP(pb);                                                                                        \
            (e) = (tab)[((e) >> 16) + (size_t)(bb >> (64 - ((e)&63)))];                                      \
        }                                                                                                    \
    } while (0)

#define LOOKUP(tab, pb, e)                                                                                   \
    do {                                                                                                     \
        PEEK(tab, pb, e);                                                                                    \
        DROP((e)&63);                                                                                        \
    } while (0)

/* The literal of an entry. */
#define PUT(e)                                                                                               \
    do {                                                                                                     \
        win[pos++] = (uint8_t)((e) >> 16);                                                                   \
        left--;                                                                                              \
    } while (0)

/* A match after its length symbol: the position (needs 31 bits in the buffer), the copy up to end (spaces
 * for what lies before the first byte). Breaks out of the enclosing loop on damage. */
#define MATCH(sym)                                                                                           \
    {                                                                                                        \
        size_t len_ = (sym)-253;                                                                             \
        uint32_t pe_;                                                                                        \
        LOOKUP(xt, X_BITS, pe_);                                                                             \
        unsigned ps_ = pe_ >> 16;                                                                            \
        if (ps_ >= np) {                                                                                     \
            rc = QM_LH_ERR_TABLE;                                                                            \
            break;                                                                                           \
        }                                                                                                    \
        size_t dist_ = 1;                                                                                    \
        if (ps_) {                                                                                           \
            dist_ += ((size_t)1 << (ps_ - 1)) | (size_t)((bb >> 1) >> (64 - ps_));                           \
            DROP(ps_ - 1);                                                                                   \
        }                                                                                                    \
        if (len_ > end - pos) {                                                                              \
            pending->len = len_ - (end - pos);                                                               \
            pending->dist = dist_;                                                                           \
            len_ = end - pos;                                                                                \
        }                                                                                                    \
        if (__builtin_expect(dist_ > pos, 0))                                                                \
            copy_early_match(win, pos, dist_, len_);                                                         \
        else                                                                                                 \
            copy_match(win, pos, dist_, len_, alloc);                                                        \
        pos += len_;                                                                                         \
    }

/* A length symbol (or damage) in the entry e, its bits dropped: the match, or a break on damage. The
 * buffer must hold 31 bits. */
#define NOT_LITERAL(e)                                                                                       \
    {                                                                                                        \
        unsigned sym_ = (e) >> 16;                                                                           \
        left--;                                                                                              \
        if (sym_ >= NC) {                                                                                    \
            rc = QM_LH_ERR_TABLE;                                                                            \
            break;                                                                                           \
        }                                                                                                    \
        MATCH(sym_)                                                                                          \
    }

/* Decodes symbols of the current block until it ends or the output reaches end. */
static int run_block(bitin* b, const tables* t, sink* o, size_t end, unsigned* symbols, unsigned np,
                     match* pending) {
    uint64_t bb = b->bb;
    unsigned bc = b->bc;
    const uint8_t* p = b->p;
    const uint8_t* pe = b->end;
    uint8_t* const win = o->win;
    const size_t alloc = o->alloc;
    size_t pos = o->pos;
    unsigned left = *symbols;
    const uint32_t* ct = t->c;
    const uint32_t* xt = t->x;
    const unsigned flat = t->flat;
    int rc = QM_LH_OK;
    /* Nearly every literal code of the block has the length flat (data that hardly compresses): the
     * entries of the next six codes are looked up at once as if the first five had that length, and six
     * literals (or four, or two) go at once when they had. Anything else goes one symbol at a time. Six
     * codes take at most 5 * 8 + 12 bits (flat <= 8; a literal entry of the primary table is 12 bits at
     * most), within the 56 a refill gives. */
    if (flat) {
        while (left >= 4 && end - pos >= 4 && pe - p >= 16) {
            REFILL_FAST();
            uint32_t e1 = ct[bb >> (64 - C_BITS)], e2 = ct[(bb << flat) >> (64 - C_BITS)];
            uint32_t e3 = ct[(bb << 2 * flat) >> (64 - C_BITS)], e4 = ct[(bb << 3 * flat) >> (64 - C_BITS)];
            uint32_t e5 = ct[(bb << 4 * flat) >> (64 - C_BITS)], e6 = ct[(bb << 5 * flat) >> (64 - C_BITS)];
            if (left >= 6 && end - pos >= 6 && (((e1 & e2 & e3 & e4 & e5) << 2) & e6 & LIT1)) {
                win[pos] = (uint8_t)(e1 >> 16);
                win[pos + 1] = (uint8_t)(e2 >> 16);
                win[pos + 2] = (uint8_t)(e3 >> 16);
                win[pos + 3] = (uint8_t)(e4 >> 16);
                win[pos + 4] = (uint8_t)(e5 >> 16);
                win[pos + 5] = (uint8_t)(e6 >> 16);
                pos += 6;
                left -= 6;
                DROP(5 * flat);
                DROP(e6 & 63);
                continue;
            }
            if (((e1 & e2 & e3) << 2) & e4 & LIT1) {
                win[pos] = (uint8_t)(e1 >> 16);
                win[pos + 1] = (uint8_t)(e2 >> 16);
                win[pos + 2] = (uint8_t)(e3 >> 16);
                win[pos + 3] = (uint8_t)(e4 >> 16);
                pos += 4;
                left -= 4;
                DROP(3 * flat);
                DROP(e4 & 63);
                continue;
            }
            if ((e1 << 2) & e2 & LIT1) {
                win[pos] = (uint8_t)(e1 >> 16);
                win[pos + 1] = (uint8_t)(e2 >> 16);
                pos += 2;
                left -= 2;
                DROP(flat);
                DROP(e2 & 63);
                continue;
            }
            uint32_t e;
            LOOKUP(ct, C_BITS, e);
            if (e & LIT1) {
                PUT(e);
                continue;
            }
            if (bc < 31) REFILL_FAST();
            NOT_LITERAL(e)
        }
    }
    /* Far from every end: up to three literals per refill (16 bits each at most), one more refill before
     * a match's position (16 bits and 15 extra). Two refills take at most 14 input bytes. */
    while (!rc && left >= 3 && end - pos >= 3 && pe - p >= 16) {
        REFILL_FAST();
        uint32_t e;
        LOOKUP(ct, C_BITS, e);
        if (e & LIT1) {
            PUT(e);
            LOOKUP(ct, C_BITS, e);
            if (e & LIT1) {
                PUT(e);
                LOOKUP(ct, C_BITS, e);
                if (e & LIT1) {
                    PUT(e);
                    continue;
                }
            }
        }
        if (bc < 31) REFILL_FAST();
        NOT_LITERAL(e)
    }
    /* Near an end: one symbol per refill, the refill careful at the end of the input. */
    while (!rc && left && pos < end) {
        if (pe - p >= 8) {
            REFILL_FAST();
        } else {
            b->bb = bb, b->bc = bc, b->p = p;
            refill_slow(b);
            if (b->err) {
                rc = b->err;
                break;
            }
            bb = b->bb, bc = b->bc, p = b->p, pe = b->end;
        }
        /* At least 57 bits: a 16-bit length code, a 16-bit position code and 15 extra bits fit. */
        uint32_t e;
        PEEK(ct, C_BITS, e);
        DROP(e & 63);
        if (e & LIT1) {
            PUT(e);
            continue;
        }
        NOT_LITERAL(e)
    }
    b->bb = bb, b->bc = bc, b->p = p;
    o->pos = pos;
    *symbols = left;
    /* Damage decoded from the zeros after a cut is the cut's doing. */
    if (rc && b->over * 8 > b->bc) rc = QM_LH_ERR_TRUNCATED;
    return rc;
}

#undef NOT_LITERAL
#undef MATCH
#undef PUT
#undef LOOKUP
#undef PEEK
#undef DROP
#undef REFILL_FAST

static int flush(sink* o) {
    if (o->pos == o->flushed) return QM_LH_OK;
    if (o->io->write(o->io->ctx, o->win + o->flushed, o->pos - o->flushed)) return QM_LH_ERR_WRITE;
    o->flushed = o->pos;
    return QM_LH_OK;
}

static int decode(int method, bitin* b, tables* t, sink* o, uint64_t out_len) {
    unsigned np = method >= 6 ? (unsigned)method + 10 : 14; /* position symbols: 14, 16, 17 */
    unsigned pbit = method >= 6 ? 5 : 4;
    uint64_t left = out_len;
    unsigned symbols = 0;
    match pending = {0, 0};
    while (left) {
        if (o->pos == o->cap) {
            /* Hand the output on and keep the last RETAIN bytes as history. */
            int rc = flush(o);
            if (rc) return rc;
            memcpy(o->win, o->win + o->pos - RETAIN, RETAIN);
            o->pos = o->flushed = RETAIN;
        }
        size_t room = o->cap - o->pos;
        size_t start = o->pos;
        size_t end = start + (left < room ? (size_t)left : room);
        if (pending.len) {
            size_t n = pending.len < end - start ? pending.len : end - start;
            copy_match(o->win, start, pending.dist, n, o->alloc);
            o->pos += n;
            pending.len -= n;
        } else {
            if (symbols == 0) {
                int rc = read_block(b, t, np, pbit, &symbols);
                if (rc) return rc;
            }
            int rc = run_block(b, t, o, end, &symbols, np, &pending);
            if (rc) return rc;
        }
        left -= o->pos - start;
    }
    if (b->err) return b->err;
    if (b->over * 8 > b->bc) return QM_LH_ERR_TRUNCATED;
    return flush(o);
}

const char* qm_lh_error_text(int rc) {
    switch (rc) {
    case QM_LH_OK:
        return "no error";
    case QM_LH_ERR_METHOD:
        return "the method is not one of lh4 to lh7";
    case QM_LH_ERR_TRUNCATED:
        return "the compressed data ends before the file does";
    case QM_LH_ERR_TABLE:
        return "a Huffman table in the compressed data is damaged";
    case QM_LH_ERR_DISTANCE:
        return "a match points before the start of the file";
    case QM_LH_ERR_READ:
        return "the compressed data could not be read";
    case QM_LH_ERR_WRITE:
        return "the decoded data could not be written";
    case QM_LH_ERR_MEMORY:
        return "there is not enough memory to decode it";
    default:
        return "unknown error";
    }
}

size_t qm_lh_stream_size(void) {
    return sizeof(stream_work);
}

/* The streaming decoder, its input from io->read or (in != NULL) from the in_len bytes at in. */
static int stream(int method, const uint8_t* in, size_t in_len, uint64_t out_len, const qm_lh_io* io,
                  void* work) {
    if (method < 4 || method > 7) return QM_LH_ERR_METHOD;
    if (out_len == 0) return QM_LH_OK;
    stream_work* w = work;
    bitin b;
    memset(&b, 0, sizeof b);
    b.io = io;
    b.inbuf = w->in;
    b.p = b.end = w->in;
    if (in) {
        b.eof = 1;
        b.p = in;
        b.end = in + in_len;
    }
    sink o = {w->out, RETAIN + OUT_CHUNK, sizeof w->out, 0, 0, io};
    return decode(method, &b, &w->t, &o, out_len);
}

int qm_lh_decode_stream(int method, uint64_t out_len, const qm_lh_io* io, void* work) {
    return stream(method, NULL, 0, out_len, io, work);
}

int qm_lh_decode_stream_from(int method, const uint8_t* in, size_t in_len, uint64_t out_len,
                             const qm_lh_io* io, void* work) {
    static const uint8_t none = 0;
    return stream(method, in && in_len ? in : &none, in && in_len ? in_len : 0, out_len, io, work);
}
