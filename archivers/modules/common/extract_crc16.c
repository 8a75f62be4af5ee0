/* CRC-16 of the LZH format (polynomial 0xA001, reflected, starting at 0), eight bytes a step: the Linux
 * module runs it over every byte it extracts, so it is built for speed. */
#include "extract_job.h"

static unsigned short crc16_table[8][256];
static int crc16_ready;

static void crc16_init(void) {
    for (unsigned i = 0; i < 256; i++) {
        unsigned c = i;
        for (int k = 0; k < 8; k++)
            c = (c & 1) ? (c >> 1) ^ 0xA001u : c >> 1;
        crc16_table[0][i] = (unsigned short)c;
    }
    for (unsigned i = 0; i < 256; i++)
        for (int t = 1; t < 8; t++)
            crc16_table[t][i] =
                (unsigned short)((crc16_table[t - 1][i] >> 8) ^ crc16_table[0][crc16_table[t - 1][i] & 0xFF]);
    crc16_ready = 1;
}

unsigned qm_extract_crc16(unsigned crc, const void* data, size_t len) {
    if (!crc16_ready) crc16_init();
    const unsigned char* p = data;
    crc &= 0xFFFF;
    while (len >= 8) {
        unsigned lo = crc ^ (p[0] | (unsigned)p[1] << 8);
        crc = crc16_table[7][lo & 0xFF] ^ crc16_table[6][lo >> 8] ^ crc16_table[5][p[2]] ^
              crc16_table[4][p[3]] ^ crc16_table[3][p[4]] ^ crc16_table[2][p[5]] ^ crc16_table[1][p[6]] ^
              crc16_table[0][p[7]];
        p += 8;
        len -= 8;
    }
    while (len--)
        crc = (crc >> 8) ^ crc16_table[0][(crc ^ *p++) & 0xFF];
    return crc;
}
