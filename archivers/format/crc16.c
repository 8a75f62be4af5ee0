/* CRC-16 of the LZH format (polynomial 0xA001, reflected, starting at 0): the one implementation the
 * libraries, the walker and the extractor modules use. */
#include "crc16.h"

#include "once.h"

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
/* Long runs by carry-less multiplication, where the processor has it: folded into 16 bytes (crc_fold.h),
 * whose CRC, with the tail, comes from the tables. */
#include "crc_fold.h"

static int crc16_clmul_ok;
static qm_fold_keys crc16_keys;

QM_FOLD_TARGET static uint16_t crc16_clmul(uint16_t crc, const unsigned char* p, size_t len) {
    unsigned char last[16];
    size_t tail = qm_fold(crc, p, len, &crc16_keys, last);
    return crc16_tables(crc16_tables(0, last, sizeof last), p + len - tail, tail);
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
    /* P = x^16 + x^15 + x^2 + 1, the polynomial 0xA001 reflects. */
    qm_fold_keys_init(&crc16_keys, 16, 0x18005);
    crc16_clmul_ok = qm_fold_supported();
#endif
}

uint16_t qm_crc16_update(uint16_t crc, const void* data, size_t len) {
    qm_once(&crc16_state, crc16_init);
    const unsigned char* p = (const unsigned char*)data;
#ifdef QM_CRC16_CLMUL
    if (len >= 256 && crc16_clmul_ok) return crc16_clmul(crc, p, len);
#endif
    return crc16_tables(crc, p, len);
}
