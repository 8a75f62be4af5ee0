/* qm-bench-lzh locate MB...            times qm_lzh_locate on files of MB megabytes of nested level-3
 *                                      headers (each one's extended-header chain runs through all after it)
 * qm-bench-lzh bomb FILE ENTRIES MB    writes an LZH archive of ENTRIES -lh5- entries, each decoding to MB
 *                                      megabytes from about MB / 16 * 7 bytes of data (blocks whose trees
 *                                      have one symbol each: a 256-byte match per zero-bit code)
 * qm-bench-lzh blocks FILE BLOCKS      writes an LZH archive of one -lh5- entry of BLOCKS blocks of one
 *                                      symbol each, every block with full trees (the most table building
 *                                      per byte of data), and times decoding it
 * qm-bench-lzh decode FILE [RUNS]      decodes every entry of FILE and checks its CRC, as UNLHA32.DLL's
 *                                      verification does (the data read in place), timing it; with RUNS,
 *                                      the best of that many runs */
#define _POSIX_C_SOURCE 200809L
#include "lh_decode.h"
#include "lzh_walk.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

static double now(void) {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (double)t.tv_sec + (double)t.tv_nsec / 1e9;
}

static void put16(unsigned char* p, unsigned v) {
    p[0] = (unsigned char)v;
    p[1] = (unsigned char)(v >> 8);
}
static void put32(unsigned char* p, uint32_t v) {
    put16(p, v & 0xFFFF);
    put16(p + 2, v >> 16);
}

static int locate(int argc, char** argv) {
    for (int i = 2; i < argc; i++) {
        size_t size = (size_t)atof(argv[i]) * 1048576u / 32 * 32, n = size / 32;
        unsigned char* s = calloc(size ? size : 1, 1);
        if (!s) return 2;
        for (size_t k = 0; k < n; k++) {
            unsigned char* h = s + k * 32;
            put16(h, 4);
            memcpy(h + 2, "-lh0-", 5);
            h[19] = 0x20;
            h[20] = 3;
            h[23] = 'U';
            put32(h + 24, (uint32_t)(size - k * 32));
            put32(h + 28, k + 1 < n ? 32u : 0x7FFFFFFFu);
        }
        qm_lzh_span span;
        double t0 = now();
        int r = qm_lzh_locate(s, size, &span);
        double t1 = now();
        printf("locate %6.1f MB: %8.3f ms, result %d, work %llu (%.2f per byte)\n", size / 1048576.0,
               (t1 - t0) * 1000, r, (unsigned long long)span.work, (double)span.work / (double)size);
        free(s);
    }
    return 0;
}

/* Bits, most significant first. */
typedef struct {
    unsigned char* p;
    size_t n, cap;
    unsigned acc, fill;
} bits;

static void put_bits(bits* b, unsigned v, unsigned n) {
    while (n--) {
        b->acc = b->acc << 1 | ((v >> n) & 1);
        if (++b->fill == 8) {
            b->p[b->n++] = (unsigned char)b->acc;
            b->acc = b->fill = 0;
        }
    }
}

/* One -lh5- block whose three trees have a single symbol each: count symbols, all `symbol`, position 0. */
static void single_block(bits* b, unsigned count, unsigned symbol) {
    put_bits(b, count, 16);
    put_bits(b, 0, 5), put_bits(b, 0, 5); /* code-length tree: one symbol            */
    put_bits(b, 0, 9), put_bits(b, symbol, 9);
    put_bits(b, 0, 4), put_bits(b, 0, 4); /* positions: distance 1                    */
}

/* One level-1 -lh5- entry named bNNNNN.txt holding n bytes of data. */
static void write_entry(FILE* f, long e, const unsigned char* data, size_t n, uint64_t original,
                        uint16_t crc) {
    char name[16];
    int nl = snprintf(name, sizeof name, "b%05ld.txt", e);
    unsigned char h[64];
    memset(h, 0, sizeof h);
    unsigned hlen = 22 + (unsigned)nl + 2 + 1 + 2; /* level 1: CRC, OS id, next size */
    h[0] = (unsigned char)(hlen - 2);
    memcpy(h + 2, "-lh5-", 5);
    put32(h + 7, (uint32_t)n);
    put32(h + 11, (uint32_t)original);
    put32(h + 15, 0x5A210000u);
    h[19] = 0x20;
    h[20] = 1;
    h[21] = (unsigned char)nl;
    memcpy(h + 22, name, (size_t)nl);
    put16(h + 22 + nl, crc);
    h[24 + nl] = 'M';
    unsigned sum = 0;
    for (unsigned i = 2; i < hlen; i++)
        sum += h[i];
    h[1] = (unsigned char)sum;
    fwrite(h, 1, hlen, f);
    fwrite(data, 1, n, f);
}

static int bomb(const char* file, long entries, double mb) {
    uint64_t original = (uint64_t)(mb * 1048576.0);
    if (original < 2 || original > 0xFFFFFFFFu) return 2;
    uint64_t per_block = 65535u * 256u;
    uint64_t blocks = (original - 1 + per_block - 1) / per_block;
    bits b = {malloc(blocks * 8 + 64), 0, blocks * 8 + 64, 0, 0};
    single_block(&b, 1, 'A');
    for (uint64_t i = 0; i < blocks; i++)
        single_block(&b, 65535, 509);
    put_bits(&b, 0, 7);
    /* The CRC of `original` bytes of 'A'. */
    static unsigned char run[1 << 20];
    memset(run, 'A', sizeof run);
    uint16_t crc = 0;
    for (uint64_t left = original; left;) {
        size_t n = left < sizeof run ? (size_t)left : sizeof run;
        crc = qm_crc16_update(crc, run, n);
        left -= n;
    }
    FILE* f = fopen(file, "wb");
    if (!f) return 2;
    for (long e = 0; e < entries; e++)
        write_entry(f, e, b.p, b.n, original, crc);
    fputc(0, f);
    fclose(f);
    printf("%s: %ld entries of %llu bytes, %zu bytes of data each\n", file, entries,
           (unsigned long long)original, b.n);
    free(b.p);
    return 0;
}

typedef struct {
    const unsigned char* p;
    size_t left;
    uint16_t crc;
} feed;

static long feed_read(void* ctx, uint8_t* buf, size_t cap) {
    feed* f = ctx;
    size_t n = cap < f->left ? cap : f->left;
    memcpy(buf, f->p, n);
    f->p += n;
    f->left -= n;
    return (long)n;
}
static int feed_write(void* ctx, const uint8_t* data, size_t len) {
    feed* f = ctx;
    f->crc = qm_crc16_update(f->crc, data, len);
    return 0;
}

static const unsigned char* g_data;
static double g_best; /* seconds of the best run of the last decode */
static void* g_work;
static uint64_t g_bytes;
static int g_bad;

static int decode_entry(const qm_lzh_entry* e, void* ctx) {
    (void)ctx;
    int m = qm_lh_method(e->method);
    if (!m) return 0;
    feed f = {g_data + e->data_offset, e->data_length, 0};
    qm_lh_io io = {feed_read, feed_write, &f};
    if (qm_lh_decode_stream_from(m, f.p, f.left, e->original_length, &io, g_work) != QM_LH_OK ||
        f.crc != e->crc)
        g_bad++;
    g_bytes += e->original_length;
    return 0;
}

static int decode(const char* file, int runs) {
    FILE* f = fopen(file, "rb");
    if (!f) return 2;
    fseek(f, 0, SEEK_END);
    long size = ftell(f);
    rewind(f);
    unsigned char* d = malloc((size_t)size);
    if (!d || fread(d, 1, (size_t)size, f) != (size_t)size) return 2;
    fclose(f);
    g_data = d;
    g_work = malloc(qm_lh_stream_size());
    qm_lzh_span span;
    double best = 0;
    for (int r = 0; r < (runs > 0 ? runs : 1); r++) {
        g_bytes = 0;
        g_bad = 0;
        double t0 = now();
        qm_lzh_walk(d, (size_t)size, 0, decode_entry, NULL, &span);
        double t = now() - t0;
        if (r == 0 || t < best) best = t;
    }
    g_best = best;
    printf("decode: %u entries, %.1f MB in %.3f ms (%.0f MB/s, one thread, best of %d), %d bad\n",
           span.entries, g_bytes / 1e6, best * 1000, g_bytes / 1e6 / best, runs > 0 ? runs : 1, g_bad);
    free(g_work);
    free(d);
    return g_bad ? 1 : 0;
}

/* Canonical codes of the lengths len[0..n), in order of length, then of symbol. */
static void canonical(const unsigned* len, unsigned n, unsigned* code) {
    unsigned next = 0;
    for (unsigned l = 1; l <= 16; l++, next <<= 1)
        for (unsigned s = 0; s < n; s++)
            if (len[s] == l) code[s] = next++;
}

/* One -lh5- block of the one literal 'A' with full trees: 19 code-length codes (13 of 4 bits, 6 of 5), 510
 * literal/length codes (2 of 8 bits, 508 of 9), one position symbol. */
static void full_block(bits* b) {
    unsigned tlen[19], tcode[19], clen[510], ccode[510];
    for (unsigned i = 0; i < 19; i++)
        tlen[i] = i < 13 ? 4 : 5;
    for (unsigned i = 0; i < 510; i++)
        clen[i] = i < 2 ? 8 : 9;
    canonical(tlen, 19, tcode);
    canonical(clen, 510, ccode);
    put_bits(b, 1, 16);
    put_bits(b, 19, 5);
    for (unsigned i = 0; i < 19; i++) {
        put_bits(b, tlen[i], 3);
        if (i == 2) put_bits(b, 0, 2);
    }
    put_bits(b, 510, 9);
    for (unsigned i = 0; i < 510; i++)
        put_bits(b, tcode[clen[i] + 2], tlen[clen[i] + 2]);
    put_bits(b, 0, 4), put_bits(b, 0, 4);
    put_bits(b, ccode['A'], clen['A']);
}

static int blocks(const char* file, long count) {
    if (count < 1 || count > 1000000) return 2;
    bits b = {malloc((size_t)count * 300 + 64), 0, (size_t)count * 300 + 64, 0, 0};
    unsigned char* run = malloc((size_t)count);
    if (!b.p || !run) return 2;
    for (long i = 0; i < count; i++)
        full_block(&b);
    put_bits(&b, 0, 7);
    memset(run, 'A', (size_t)count);
    FILE* f = fopen(file, "wb");
    if (!f) return 2;
    write_entry(f, 0, b.p, b.n, (uint64_t)count, qm_crc16_update(0, run, (size_t)count));
    fputc(0, f);
    fclose(f);
    printf("blocks: %ld blocks of one symbol with full trees, %zu bytes of data\n", count, b.n);
    free(run);
    free(b.p);
    int rc = decode(file, 5);
    printf("blocks: %.2f us per block, %.1f MB/s of data\n", g_best * 1e6 / (double)count,
           (double)b.n / 1e6 / g_best);
    return rc;
}

int main(int argc, char** argv) {
    if (argc >= 3 && strcmp(argv[1], "locate") == 0) return locate(argc, argv);
    if (argc == 5 && strcmp(argv[1], "bomb") == 0) return bomb(argv[2], atol(argv[3]), atof(argv[4]));
    if (argc == 4 && strcmp(argv[1], "blocks") == 0) return blocks(argv[2], atol(argv[3]));
    if ((argc == 3 || argc == 4) && strcmp(argv[1], "decode") == 0)
        return decode(argv[2], argc == 4 ? atoi(argv[3]) : 1);
    fprintf(stderr,
            "usage: %s locate MB... | bomb FILE ENTRIES MB | blocks FILE BLOCKS | decode FILE [RUNS]\n",
            argv[0]);
    return 2;
}
