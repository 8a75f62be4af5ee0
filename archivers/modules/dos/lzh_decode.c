/* -lh0-, -lh1-, -lh4- .. -lh7-, and LArc's -lzs- and -lz5- decoding (-lz4- and -pm0- are stored like -lh0-).
 *
 * The compressed stream is a series of blocks. Each block starts with its symbol count (16 bits) and three
 * canonical Huffman codes sent as code lengths: a small code for the lengths themselves, the code for
 * literals and match lengths (510 symbols), and the code for match distances (its bit count). Bits are read
 * most significant first. Codes are decoded through a direct lookup table of the first few bits; the rare
 * longer codes walk the code lengths one bit at a time.
 *
 * Everything here is hostile input: every count is bounded, an over-full code is refused, a code that is
 * not in the table is an error, and reading past the packed size yields zeros only a few bytes deep before
 * the entry is declared short. The state is static: the DOS module has a 64 KB data segment and decodes one
 * entry at a time.
 */
#include "lzh_decode.h"

#define NC 510      /* literals 0..255 and match lengths 3..256 */
#define NT 19       /* symbols of the code-length code          */
#define NP_MAX 17   /* distance symbols of -lh7-                */
#define MAX_LEN 16  /* longest code                             */
#define C_BITS 12   /* lookup bits of the literal/length code   */
#define PT_BITS 8   /* lookup bits of the small codes           */
#define SLOW 0xFFFF /* table entry: walk the lengths instead    */
#define OVERREAD_LIMIT 8
#define DYN_N 314 /* -lh1-: literals and match lengths 3..60 */
#define DYN_T (2 * DYN_N - 1)
#define DYN_ROOT (DYN_T - 1)
#define DYN_MAX_FREQ 0x8000

typedef struct huff {
    uint16_t count[MAX_LEN + 1];
    uint16_t sym[NC]; /* symbols ordered by code length, then value */
} huff;

static struct {
    const qm_lzh_io* io;
    uint32_t in_left; /* packed bytes not yet asked from io.read */
    uint16_t in_pos, in_len;
    uint16_t overread;
    uint32_t bitbuf; /* bits not yet used, most significant first */
    uint8_t bitcnt;
    uint8_t failed; /* a qm_lzh_result once reading went wrong */
    uint8_t inbuf[QM_LZH_INBUF_SIZE];

    union {
        struct {
            uint8_t c_len[NC];
            uint16_t c_table[1u << C_BITS];
            huff c_huff;
        } st;
        struct {
            uint16_t freq[DYN_T + 1];
            uint16_t son[DYN_T];            /* a node's first child, or DYN_T + symbol for a leaf */
            uint16_t parent[DYN_T + DYN_N]; /* leaves are DYN_T + symbol                         */
        } dyn;
    } u;
    uint8_t pt_len[64]; /* NT, a distance code, or the 64 top distance codes of -lh1- */
    uint16_t pt_table[1u << PT_BITS];
    huff pt_huff;
} s;

static uint16_t crc16_table[256];

static void crc16_init(void) {
    for (uint16_t i = 0; i < 256; i++) {
        uint16_t c = i;
        for (int k = 0; k < 8; k++)
            c = (c & 1) ? (uint16_t)(0xA001 ^ (c >> 1)) : (uint16_t)(c >> 1);
        crc16_table[i] = c;
    }
}

uint16_t qm_lzh_crc16(uint16_t crc, const uint8_t* data, uint16_t len) {
    if (crc16_table[1] == 0) crc16_init();
    while (len--)
        crc = (uint16_t)(crc16_table[(crc ^ *data++) & 0xFF] ^ (crc >> 8));
    return crc;
}

static uint16_t crc16_win(uint16_t crc, const qm_win_t* win, uint16_t pos, uint16_t len) {
    while (len--)
        crc = (uint16_t)(crc16_table[(crc ^ win[pos++]) & 0xFF] ^ (crc >> 8));
    return crc;
}

enum qm_lzh_method qm_lzh_method_of(const char id[5]) {
    static const char ids[] = "lh0lh1lh4lh5lh6lh7lhdlz4pm0lzslz5";
    static const uint8_t methods[] = {QM_LZH_LH0, QM_LZH_LH1, QM_LZH_LH4, QM_LZH_LH5, QM_LZH_LH6, QM_LZH_LH7,
                                      QM_LZH_LHD, QM_LZH_LH0, QM_LZH_LH0, QM_LZH_LZS, QM_LZH_LZ5};
    if (id[0] != '-' || id[4] != '-') return QM_LZH_UNSUPPORTED;
    for (uint8_t i = 0; i < sizeof methods; i++)
        if (id[1] == ids[3 * i] && id[2] == ids[3 * i + 1] && id[3] == ids[3 * i + 2])
            return (enum qm_lzh_method)methods[i];
    return QM_LZH_UNSUPPORTED;
}

/* ---- input ---- */

static uint8_t next_byte(void) {
    if (s.in_pos == s.in_len) {
        if (s.in_left == 0 || s.failed) {
            /* Past the end: zeros, a little way only (the bit buffer reads ahead). */
            if (++s.overread > OVERREAD_LIMIT && !s.failed) s.failed = QM_LZH_ERR_SHORT;
            return 0;
        }
        uint16_t want = s.in_left < sizeof s.inbuf ? (uint16_t)s.in_left : (uint16_t)sizeof s.inbuf;
        int got = s.io->read(s.io->ctx, s.inbuf, want);
        if (got <= 0 || got > want) {
            s.failed = QM_LZH_ERR_READ;
            return 0;
        }
        s.in_left -= (uint32_t)got;
        s.in_pos = 0;
        s.in_len = (uint16_t)got;
    }
    return s.inbuf[s.in_pos++];
}

static void fill(void) {
    while (s.bitcnt <= 24) {
        s.bitbuf |= (uint32_t)next_byte() << (24 - s.bitcnt);
        s.bitcnt += 8;
    }
}

static uint16_t peek16(void) {
    if (s.bitcnt < 16) fill();
    return (uint16_t)(s.bitbuf >> 16);
}

static void consume(uint8_t n) {
    s.bitbuf <<= n;
    s.bitcnt -= n;
}

/* n in 1..16 */
static uint16_t getbits(uint8_t n) {
    uint16_t v = (uint16_t)(peek16() >> (16 - n));
    consume(n);
    return v;
}

/* ---- canonical codes ---- */

/* Builds the lookup table for nsym lengths; 0 on success, -1 for an over-full or incomplete code. A code
 * of no lengths at all is accepted: every lookup in it fails. (The same rules as the libraries' decoder.) */
static int build(const uint8_t* len, uint16_t nsym, uint16_t* table, uint8_t tbits, huff* h) {
    uint16_t offs[MAX_LEN + 2];
    for (int l = 0; l <= MAX_LEN; l++)
        h->count[l] = 0;
    for (uint16_t i = 0; i < nsym; i++)
        h->count[len[i]]++;
    int32_t left = 1;
    for (int l = 1; l <= MAX_LEN; l++) {
        left = (left << 1) - h->count[l];
        if (left < 0) return -1;
    }
    if (left && h->count[0] != nsym) return -1;
    offs[1] = 0;
    for (int l = 1; l <= MAX_LEN; l++)
        offs[l + 1] = (uint16_t)(offs[l] + h->count[l]);
    for (uint16_t i = 0; i < nsym; i++)
        if (len[i]) h->sym[offs[len[i]]++] = i;

    uint16_t size = (uint16_t)(1u << tbits);
    for (uint16_t i = 0; i < size; i++)
        table[i] = SLOW;
    /* Codes are assigned in order of length, then symbol; the table holds those of at most tbits bits. */
    uint16_t code = 0, k = 0;
    for (uint8_t l = 1; l <= tbits; l++) {
        for (uint16_t j = 0; j < h->count[l]; j++, k++, code++) {
            uint16_t first = (uint16_t)(code << (tbits - l));
            uint16_t n = (uint16_t)(1u << (tbits - l));
            uint16_t entry = (uint16_t)((l << 9) | h->sym[k]);
            for (uint16_t e = 0; e < n; e++)
                table[first + e] = entry;
        }
        code <<= 1;
    }
    return 0;
}

/* A code with one symbol and no bits. */
static void single(uint16_t symbol, uint16_t* table, uint8_t tbits) {
    uint16_t size = (uint16_t)(1u << tbits);
    for (uint16_t i = 0; i < size; i++)
        table[i] = symbol;
}

/* Returns the next symbol, or -1 for a code not in the table. */
static int decode(const uint16_t* table, uint8_t tbits, const huff* h) {
    uint16_t v = peek16();
    uint16_t e = table[v >> (16 - tbits)];
    if (e != SLOW) {
        consume((uint8_t)(e >> 9));
        return e & 0x1FF;
    }
    int32_t first = 0, index = 0;
    for (uint8_t l = 1; l <= MAX_LEN; l++) {
        int32_t code = v >> (16 - l);
        int32_t count = h->count[l];
        if (code - first < count) {
            consume(l);
            return h->sym[index + code - first];
        }
        index += count;
        first = (first + count) << 1;
    }
    return -1;
}

/* The code-length code (nn = NT, a zero run after the third length) or the distance code (nn = np, none). */
static int read_pt_len(uint16_t nn, uint8_t nbit, int zeros_at) {
    uint16_t n = getbits(nbit);
    if (n == 0) {
        uint16_t c = getbits(nbit);
        if (c >= nn) return -1;
        single(c, s.pt_table, PT_BITS);
        return 0;
    }
    if (n > nn) return -1;
    uint16_t i = 0;
    while (i < n) {
        uint16_t c = getbits(3);
        if (c == 7) {
            while (getbits(1)) {
                if (++c > MAX_LEN) return -1;
            }
        }
        s.pt_len[i++] = (uint8_t)c;
        if (i == zeros_at) {
            uint16_t zeros = getbits(2);
            while (zeros-- && i < nn)
                s.pt_len[i++] = 0;
        }
    }
    while (i < nn)
        s.pt_len[i++] = 0;
    return build(s.pt_len, nn, s.pt_table, PT_BITS, &s.pt_huff);
}

static int read_c_len(void) {
    uint16_t n = getbits(9);
    if (n == 0) {
        uint16_t c = getbits(9);
        if (c >= NC) return -1;
        single(c, s.u.st.c_table, C_BITS);
        return 0;
    }
    if (n > NC) return -1;
    uint16_t i = 0;
    while (i < n) {
        int c = decode(s.pt_table, PT_BITS, &s.pt_huff);
        if (c < 0) return -1;
        if (c <= 2) {
            uint16_t run = c == 0 ? 1 : c == 1 ? (uint16_t)(getbits(4) + 3) : (uint16_t)(getbits(9) + 20);
            if (run > NC - i) return -1;
            while (run--)
                s.u.st.c_len[i++] = 0;
        } else {
            s.u.st.c_len[i++] = (uint8_t)(c - 2);
        }
    }
    while (i < NC)
        s.u.st.c_len[i++] = 0;
    return build(s.u.st.c_len, NC, s.u.st.c_table, C_BITS, &s.u.st.c_huff);
}

/* ---- output ---- */

typedef struct out_state {
    qm_win_t* win;
    uint16_t pos;     /* next byte of the window to write */
    uint16_t flushed; /* first byte not yet handed to io.write */
    uint32_t pending; /* bytes between flushed and pos */
    uint16_t crc;
} out_state;

static int flush(out_state* o) {
    while (o->pending) {
        uint32_t to_end = QM_LZH_WINDOW_SIZE - o->flushed;
        uint16_t n = (uint16_t)(o->pending < to_end ? o->pending : to_end);
        o->crc = crc16_win(o->crc, o->win, o->flushed, n);
        if (s.io->write(s.io->ctx, o->win, o->flushed, n) != 0) return -1;
        o->flushed = (uint16_t)(o->flushed + n);
        o->pending -= n;
    }
    return 0;
}

/* Every byte that a later match may overwrite has been written out long before: flush at half a window. */
#define FLUSH_AT 0x8000UL

/* One command's output: the literal `from` when len is 0, else len bytes copied from window position from
 * (a match past the entry's end is cut there). *left counts what the entry still lacks. Returns 0 to go on,
 * or the result to stop with. Every method's loop ends up here. */
static __attribute__((noinline)) uint8_t emit(out_state* o, uint32_t* left, uint16_t from, uint16_t len) {
    if (len == 0) {
        o->win[o->pos] = (uint8_t)from;
        from = o->pos;
        len = 1;
    }
    if (len > *left) len = (uint16_t)*left;
    *left -= len;
    o->pending += len;
    while (len--)
        o->win[o->pos++] = o->win[from++];
    if (s.failed) return s.failed;
    if (o->pending >= FLUSH_AT && flush(o) != 0) return QM_LZH_ERR_WRITE;
    return 0;
}

static enum qm_lzh_result decode_stored(uint32_t original, out_state* o) {
    while (original) {
        uint16_t n = original < FLUSH_AT ? (uint16_t)original : (uint16_t)FLUSH_AT;
        for (uint16_t i = 0; i < n; i++)
            o->win[o->pos++] = next_byte();
        if (s.failed) return (enum qm_lzh_result)s.failed;
        o->pending += n;
        original -= n;
        if (flush(o) != 0) return QM_LZH_ERR_WRITE;
    }
    return QM_LZH_OK;
}

static enum qm_lzh_result decode_huff(uint32_t original, uint16_t np, uint8_t pbit, out_state* o) {
    uint32_t block_left = 0;
    while (original) {
        if (block_left == 0) {
            block_left = getbits(16);
            if (block_left == 0) return QM_LZH_ERR_DATA;
            if (read_pt_len(NT, 5, 3) != 0 || read_c_len() != 0 || read_pt_len(np, pbit, -1) != 0)
                return s.failed ? (enum qm_lzh_result)s.failed : QM_LZH_ERR_DATA;
        }
        block_left--;
        int c = decode(s.u.st.c_table, C_BITS, &s.u.st.c_huff);
        if (c < 0) return s.failed ? (enum qm_lzh_result)s.failed : QM_LZH_ERR_DATA;
        uint16_t from = (uint16_t)c, len = 0;
        if (c >= 256) {
            len = (uint16_t)(c - 253);
            int p = decode(s.pt_table, PT_BITS, &s.pt_huff);
            if (p < 0) return s.failed ? (enum qm_lzh_result)s.failed : QM_LZH_ERR_DATA;
            uint16_t dist = p > 1 ? (uint16_t)((1u << (p - 1)) + getbits((uint8_t)(p - 1))) : (uint16_t)p;
            /* Before the entry's first byte the window holds spaces (see qm_lzh_decode). */
            from = (uint16_t)(o->pos - dist - 1);
        }
        uint8_t r = emit(o, &original, from, len);
        if (r) return (enum qm_lzh_result)r;
    }
    /* Bits taken from the zeros fed after the data ended: the data was cut short. */
    if (s.overread * 8u > s.bitcnt) return QM_LZH_ERR_SHORT;
    return QM_LZH_OK;
}

/* ---- -lh1-: adaptive Huffman literals and lengths, a fixed code for the top six distance bits ---- */

/* The tree lists nodes by rising frequency; the leaves start as the first DYN_N nodes, each internal node
 * joins the next two unjoined ones, and the root is last. A leaf's son is DYN_T + its symbol. */
static void dyn_start(void) {
    uint16_t* freq = s.u.dyn.freq;
    uint16_t* son = s.u.dyn.son;
    uint16_t* parent = s.u.dyn.parent;
    for (uint16_t i = 0; i < DYN_N; i++) {
        freq[i] = 1;
        son[i] = (uint16_t)(i + DYN_T);
        parent[i + DYN_T] = i;
    }
    for (uint16_t i = 0, j = DYN_N; j <= DYN_ROOT; i += 2, j++) {
        freq[j] = (uint16_t)(freq[i] + freq[i + 1]);
        son[j] = i;
        parent[i] = parent[i + 1] = j;
    }
    freq[DYN_T] = 0xFFFF; /* a guard above every real frequency */
    parent[DYN_ROOT] = 0;
}

/* When the root reaches DYN_MAX_FREQ: halve the leaves' counts and build the tree again. */
static void dyn_rebuild(void) {
    uint16_t* freq = s.u.dyn.freq;
    uint16_t* son = s.u.dyn.son;
    uint16_t* parent = s.u.dyn.parent;
    uint16_t j = 0;
    for (uint16_t i = 0; i < DYN_T; i++) {
        if (son[i] >= DYN_T) {
            freq[j] = (uint16_t)((freq[i] + 1) / 2);
            son[j] = son[i];
            j++;
        }
    }
    for (uint16_t i = 0, k = DYN_N; k < DYN_T; i += 2, k++) {
        uint16_t f = (uint16_t)(freq[i] + freq[i + 1]);
        /* The new node goes after every node of a frequency up to its own. */
        uint16_t at = k;
        while (at > 0 && f < freq[at - 1])
            at--;
        for (uint16_t m = k; m > at; m--) {
            freq[m] = freq[m - 1];
            son[m] = son[m - 1];
        }
        freq[at] = f;
        son[at] = i;
    }
    for (uint16_t i = 0; i < DYN_T; i++) {
        uint16_t c = son[i];
        if (c >= DYN_T) {
            parent[c] = i;
        } else {
            parent[c] = parent[c + 1] = i;
        }
    }
}

/* Counts one more of symbol and keeps the list ordered by swapping a node that grew past its
 * neighbours with the last node of the frequency it passed. */
static void dyn_update(uint16_t symbol) {
    uint16_t* freq = s.u.dyn.freq;
    uint16_t* son = s.u.dyn.son;
    uint16_t* parent = s.u.dyn.parent;
    if (freq[DYN_ROOT] == DYN_MAX_FREQ) dyn_rebuild();
    uint16_t c = parent[symbol + DYN_T];
    do {
        uint16_t k = ++freq[c];
        uint16_t l = (uint16_t)(c + 1);
        if (k > freq[l]) {
            while (k > freq[++l]) {
            }
            l--;
            freq[c] = freq[l];
            freq[l] = k;
            uint16_t i = son[c];
            parent[i] = l;
            if (i < DYN_T) parent[i + 1] = l;
            uint16_t j = son[l];
            son[l] = i;
            parent[j] = c;
            if (j < DYN_T) parent[j + 1] = c;
            son[c] = j;
            c = l;
        }
        c = parent[c];
    } while (c != 0);
}

static uint16_t dyn_decode(void) {
    uint16_t c = s.u.dyn.son[DYN_ROOT];
    while (c < DYN_T)
        c = s.u.dyn.son[c + getbits(1)];
    c = (uint16_t)(c - DYN_T);
    dyn_update(c);
    return c;
}

static enum qm_lzh_result decode_lh1(uint32_t original, out_state* o) {
    /* The top six bits of a distance: 1 code of 3 bits, 3 of 4, 8 of 5, 12 of 6, 24 of 7, 16 of 8. */
    static const uint8_t bounds[6] = {1, 4, 12, 24, 48, 64};
    uint16_t i = 0;
    for (uint8_t b = 0; b < 6; b++)
        while (i < bounds[b])
            s.pt_len[i++] = (uint8_t)(3 + b);
    build(s.pt_len, 64, s.pt_table, PT_BITS, &s.pt_huff);
    dyn_start();
    while (original) {
        uint16_t c = dyn_decode(), from = c, len = 0;
        if (c >= 256) {
            len = (uint16_t)(c - 253);
            int top = decode(s.pt_table, PT_BITS, &s.pt_huff);
            if (top < 0) return s.failed ? (enum qm_lzh_result)s.failed : QM_LZH_ERR_DATA;
            uint16_t dist = (uint16_t)(((uint16_t)top << 6) | getbits(6));
            from = (uint16_t)(o->pos - dist - 1);
        }
        uint8_t r = emit(o, &original, from, len);
        if (r) return (enum qm_lzh_result)r;
    }
    return QM_LZH_OK;
}

/* ---- -lzs- and -lz5- (LArc): literals and matches that name a position in a small ring ---- */

/* LArc's decoders keep a ring of 2 KB (-lzs-) or 4 KB (-lz5-) whose writing starts 17 or 18 bytes before its
 * end; a match names a ring position. Here the output is the 64 KB window, so a position becomes a distance
 * back from the byte being written, and the ring's first contents are laid out just before the window's
 * start: spaces for -lzs- (the window is all spaces already), and for -lz5- 13 copies of every byte value,
 * the values rising, the values falling, 128 zeros, 110 spaces and 18 zeros. */
static uint8_t lz5_initial(uint16_t r) {
    if (r < 3328) return (uint8_t)(r / 13);
    if (r < 3584) return (uint8_t)(r - 3328);
    if (r < 3840) return (uint8_t)(3839 - r);
    if (r >= 3968 && r < 4078) return ' ';
    return 0;
}

static enum qm_lzh_result decode_lz(uint32_t original, out_state* o, int lz5) {
    uint16_t mask = lz5 ? 0xFFF : 0x7FF;
    uint16_t ring = (uint16_t)(mask + 1 - (lz5 ? 18 : 17)); /* ring position of the next byte */
    uint16_t flags = 0;
    if (lz5)
        for (uint16_t r = 0; r <= mask; r++)
            o->win[(uint16_t)(((r - ring) & mask) - (mask + 1))] = lz5_initial(r);
    while (original) {
        uint16_t pos, len = 0;
        if (lz5) {
            /* A byte of eight flags, lowest first, then each command: a literal, or two bytes of match. */
            if (flags <= 1) flags = (uint16_t)(next_byte() | 0x100);
            int literal = flags & 1;
            flags >>= 1;
            pos = next_byte();
            if (!literal) {
                uint8_t b = next_byte();
                pos = (uint16_t)(pos | ((b & 0xF0) << 4));
                len = (uint16_t)((b & 0x0F) + 3);
            }
        } else {
            /* A flag bit, then 8 bits of literal or 11 of position and 4 of length. */
            int literal = getbits(1);
            pos = getbits(literal ? 8 : 11);
            if (!literal) len = (uint16_t)(getbits(4) + 2);
        }
        if (len) {
            uint16_t dist = (uint16_t)((ring - pos) & mask);
            if (dist == 0) dist = (uint16_t)(mask + 1);
            pos = (uint16_t)(o->pos - dist);
        }
        ring = (uint16_t)(ring + (len ? len : 1));
        uint8_t r = emit(o, &original, pos, len);
        if (r) return (enum qm_lzh_result)r;
    }
    /* A command that took bytes past the data: the data was cut short. */
    if (s.overread * 8u > s.bitcnt) return QM_LZH_ERR_SHORT;
    return QM_LZH_OK;
}

enum qm_lzh_result qm_lzh_decode(enum qm_lzh_method method, uint32_t packed, uint32_t original, uint16_t crc,
                                 qm_win_t* win, const qm_lzh_io* io) {
    if (crc16_table[1] == 0) crc16_init();
    s.io = io;
    s.in_left = packed;
    s.in_pos = s.in_len = 0;
    s.overread = 0;
    s.bitbuf = 0;
    s.bitcnt = 0;
    s.failed = 0;
    out_state o = {win, 0, 0, 0, 0};
    /* A match that reaches before the start of the data reads spaces, as the archivers' own decoders have
     * it (-lh1- encoders do refer to them), never stale bytes of the last entry. */
    uint16_t i = 0;
    do
        win[i] = ' ';
    while (++i != 0);

    enum qm_lzh_result r;
    switch (method) {
    case QM_LZH_LHD:
        return QM_LZH_OK;
    case QM_LZH_LH0:
        if (packed != original) return QM_LZH_ERR_DATA;
        r = decode_stored(original, &o);
        break;
    case QM_LZH_LH1:
        r = decode_lh1(original, &o);
        break;
    case QM_LZH_LH4:
    case QM_LZH_LH5:
        r = decode_huff(original, 14, 4, &o);
        break;
    case QM_LZH_LH6:
        r = decode_huff(original, 16, 5, &o);
        break;
    case QM_LZH_LH7:
        r = decode_huff(original, NP_MAX, 5, &o);
        break;
    case QM_LZH_LZS:
    case QM_LZH_LZ5:
        r = decode_lz(original, &o, method == QM_LZH_LZ5);
        break;
    default:
        return QM_LZH_ERR_DATA;
    }
    if (r == QM_LZH_OK && flush(&o) != 0) r = QM_LZH_ERR_WRITE;
    if (r == QM_LZH_OK && o.crc != crc) r = QM_LZH_ERR_CRC;
    return r;
}
