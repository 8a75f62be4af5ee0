#include "trailer.h"

#include "le.h"
#include "once.h"

#include <string.h>

void qm_sfx_trailer_encode(const qm_sfx_trailer* t, unsigned char out[QM_SFX_TRAILER_SIZE]) {
    /* Clearing first leaves the reserved bytes 38 and 39 and the padding after the switch text
       zero. */
    memset(out, 0, QM_SFX_TRAILER_SIZE);
    memcpy(out, QM_SFX_MAGIC, 8);
    /* The constant is written; t->version is ignored. */
    qm_put_le16(out + 8, QM_SFX_VERSION);
    out[10] = t->kind;
    out[11] = t->flags;
    qm_put_le32(out + 12, t->entry_count);
    qm_put_le64(out + 16, t->payload_offset);
    qm_put_le64(out + 24, t->payload_length);
    qm_put_le32(out + 32, t->payload_crc32);
    qm_put_le16(out + 36, t->gm_value);
    /* The switch text is cut so that a zero always ends it. */
    size_t n = strnlen(t->switches, sizeof t->switches);
    if (n > sizeof t->switches - 1) n = sizeof t->switches - 1;
    memcpy(out + 40, t->switches, n);
}

int qm_sfx_trailer_decode(const unsigned char in[QM_SFX_TRAILER_SIZE], qm_sfx_trailer* t) {
    if (memcmp(in, QM_SFX_MAGIC, 8) != 0 || qm_le16(in + 8) != QM_SFX_VERSION) return -1;
    memset(t, 0, sizeof *t);
    t->version = qm_le16(in + 8);
    t->kind = in[10];
    t->flags = in[11];
    t->entry_count = qm_le32(in + 12);
    t->payload_offset = qm_le64(in + 16);
    t->payload_length = qm_le64(in + 24);
    t->payload_crc32 = qm_le32(in + 32);
    t->gm_value = qm_le16(in + 36);
    memcpy(t->switches, in + 40, sizeof t->switches - 1);
    return 0;
}

#ifndef QM_DOS
/* Whether the 8 magic bytes end at `at`. */
static int magic_ends_at(qm_sfx_read_fn read, void* ctx, uint64_t at, int* error) {
    unsigned char m[8];
    if (at < QM_SFX_TRAILER_SIZE) return 0;
    long got = read(ctx, at - QM_SFX_TRAILER_SIZE, m, sizeof m);
    if (got < 0) *error = 1;
    return got == (long)sizeof m && memcmp(m, QM_SFX_MAGIC, 8) == 0;
}

int qm_sfx_trailer_end(qm_sfx_read_fn read, void* ctx, uint64_t size, uint64_t* end) {
    unsigned char h[64];
    *end = size;
    long got = read(ctx, 0, h, sizeof h);
    if (got < 0) return QM_SFX_END_READ_ERROR;
    if (got < (long)sizeof h || h[0] != 'M' || h[1] != 'Z') return QM_SFX_END_OK;
    /* PE signature, file header (20 bytes), then the optional header up to the security directory (entry
     * 4 of the data directories: at 128 in PE32, 144 in PE32+). */
    uint64_t pe = qm_le32(h + 0x3C);
    unsigned char p[24 + 152];
    if (pe > size || size - pe < 24 + 2) return QM_SFX_END_OK;
    got = read(ctx, pe, p, sizeof p);
    if (got < 0) return QM_SFX_END_READ_ERROR;
    if (got < 24 + 2 || memcmp(p, "PE\0\0", 4) != 0) return QM_SFX_END_OK;
    unsigned opt_size = qm_le16(p + 20), magic = qm_le16(p + 24);
    unsigned count_at = magic == 0x10B ? 92 : magic == 0x20B ? 108 : 0;
    if (!count_at) return QM_SFX_END_OK;
    unsigned dir_at = count_at + 4 + 4 * 8;
    if (opt_size < dir_at + 8 || (long)(24 + dir_at + 8) > got || qm_le32(p + 24 + count_at) < 5)
        return QM_SFX_END_OK;
    uint64_t table = qm_le32(p + 24 + dir_at), length = qm_le32(p + 24 + dir_at + 4);
    if (table == 0 && length == 0) return QM_SFX_END_OK;
    /* The table lies in the file, and its entries (WIN_CERTIFICATE: u32 length with these 8 bytes, u16
     * revision, u16 type, each entry padded to 8 bytes) fill it. */
    if (length < 8 || table < QM_SFX_TRAILER_SIZE || table > size || length > size - table)
        return QM_SFX_END_DAMAGED;
    for (uint64_t at = table; table + length - at >= 8;) {
        unsigned char e[8];
        got = read(ctx, at, e, sizeof e);
        if (got < 0) return QM_SFX_END_READ_ERROR;
        uint32_t n = qm_le32(e);
        unsigned revision = qm_le16(e + 4);
        if (got != (long)sizeof e || n < 8 || n > table + length - at ||
            (revision != 0x100 && revision != 0x200))
            return QM_SFX_END_DAMAGED;
        at += ((uint64_t)n + 7) & ~(uint64_t)7;
    }
    /* A signer pads the file to a multiple of 8 with zero bytes before it appends the table. */
    int error = 0;
    for (unsigned pad = 0; pad < 8 && pad <= table; pad++) {
        if (pad) {
            unsigned char z;
            if (read(ctx, table - pad, &z, 1) != 1 || z != 0) break;
        }
        if (magic_ends_at(read, ctx, table - pad, &error)) {
            *end = table - pad;
            return QM_SFX_END_OK;
        }
        if (error) return QM_SFX_END_READ_ERROR;
        if (table % 8) break; /* no padding in front of a table that does not start at a multiple of 8 */
    }
    *end = table;
    return QM_SFX_END_OK;
}

typedef struct memory_file {
    const unsigned char* data;
    size_t size;
} memory_file;

static long memory_read(void* ctx, uint64_t offset, void* buf, size_t n) {
    const memory_file* f = (const memory_file*)ctx;
    if (offset >= f->size) return 0;
    if (n > f->size - offset) n = f->size - (size_t)offset;
    memcpy(buf, f->data + offset, n);
    return (long)n;
}
#endif

int qm_sfx_trailer_payload(const unsigned char* data, size_t size, uint8_t kind, size_t* start, size_t* end) {
    qm_sfx_trailer t;
#ifndef QM_DOS
    memory_file f = {data, size};
    uint64_t stop;
    if (qm_sfx_trailer_end(memory_read, &f, size, &stop) != QM_SFX_END_OK) return 0;
    size = (size_t)stop;
#endif
    if (size < QM_SFX_TRAILER_SIZE || qm_sfx_trailer_decode(data + size - QM_SFX_TRAILER_SIZE, &t) != 0)
        return 0;
    if (t.kind != kind) return 0;
    size_t room = size - QM_SFX_TRAILER_SIZE;
    if (t.payload_offset > room || t.payload_length > room - t.payload_offset) return 0;
    *start = (size_t)t.payload_offset;
    *end = (size_t)(t.payload_offset + t.payload_length);
    return 1;
}

/* Slicing-by-8 table CRC: making and extracting both run it over every payload byte. The DOS module, whose
 * code and data share one 64 KB segment, takes four bytes a step. */
#ifdef QM_DOS
#define CRC_SLICES 4
#else
#define CRC_SLICES 8
#endif
static uint32_t crc_table[CRC_SLICES][256];
static int crc_state; /* 0: not built, 1: being built, 2: ready */

/* Long runs by carry-less multiplication where the processor has it (64-bit x86): an extractor checks the
 * whole payload before it decodes, at several times the tables' speed. Folded into 16 bytes (crc_fold.h),
 * whose CRC, with the tail, comes from the tables. */
#if defined(__x86_64__) && defined(__GNUC__) && !defined(QM_DOS)
#define CRC_CLMUL 1
#include "crc_fold.h"
static int crc_clmul_ok;
static qm_fold_keys crc_keys;
#endif

static void crc_init(void) {
    for (uint32_t i = 0; i < 256; i++) {
        uint32_t c = i;
        for (int k = 0; k < 8; k++)
            c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        crc_table[0][i] = c;
    }
    for (uint32_t i = 0; i < 256; i++) {
        uint32_t c = crc_table[0][i];
        for (int t = 1; t < CRC_SLICES; t++) {
            c = crc_table[0][c & 0xFF] ^ (c >> 8);
            crc_table[t][i] = c;
        }
    }
#ifdef CRC_CLMUL
    /* P = x^32 + x^26 + ... + 1, the polynomial 0xEDB88320 reflects. */
    qm_fold_keys_init(&crc_keys, 32, 0x104C11DB7ull);
    crc_clmul_ok = qm_fold_supported();
#endif
}

/* The register (no inversion before or after) through the tables. */
static uint32_t crc_tables(uint32_t crc, const unsigned char* p, size_t len) {
#if CRC_SLICES == 8
    while (len >= 8) {
        uint32_t lo =
            crc ^ ((uint32_t)p[0] | ((uint32_t)p[1] << 8) | ((uint32_t)p[2] << 16) | ((uint32_t)p[3] << 24));
        crc = crc_table[7][lo & 0xFF] ^ crc_table[6][(lo >> 8) & 0xFF] ^ crc_table[5][(lo >> 16) & 0xFF] ^
              crc_table[4][lo >> 24] ^ crc_table[3][p[4]] ^ crc_table[2][p[5]] ^ crc_table[1][p[6]] ^
              crc_table[0][p[7]];
        p += 8;
        len -= 8;
    }
#else
    while (len >= 4) {
        crc ^= (uint32_t)p[0] | ((uint32_t)p[1] << 8) | ((uint32_t)p[2] << 16) | ((uint32_t)p[3] << 24);
        crc = crc_table[3][crc & 0xFF] ^ crc_table[2][(crc >> 8) & 0xFF] ^ crc_table[1][(crc >> 16) & 0xFF] ^
              crc_table[0][crc >> 24];
        p += 4;
        len -= 4;
    }
#endif
    while (len--)
        crc = crc_table[0][(crc ^ *p++) & 0xFF] ^ (crc >> 8);
    return crc;
}

#ifdef CRC_CLMUL
/* The register over len >= 64 bytes. */
QM_FOLD_TARGET static uint32_t crc_clmul(uint32_t crc, const unsigned char* p, size_t len) {
    unsigned char last[16];
    size_t tail = qm_fold(crc, p, len, &crc_keys, last);
    return crc_tables(crc_tables(0, last, sizeof last), p + len - tail, tail);
}
#endif

uint32_t qm_crc32_update(uint32_t crc, const void* data, size_t len) {
#ifdef QM_DOS
    /* One thread, and no atomic exchange on a 386. */
    if (!crc_state) {
        crc_init();
        crc_state = 2;
    }
#else
    /* The libraries take CRCs on two threads: the tables are built once, by the first caller. */
    qm_once(&crc_state, crc_init);
#endif
    const unsigned char* p = (const unsigned char*)data;
#ifdef CRC_CLMUL
    if (len >= 256 && crc_clmul_ok) return ~crc_clmul(~crc, p, len);
#endif
    return ~crc_tables(~crc, p, len);
}
