/*
 * Converts the self-extractor trailer between its struct and its little-endian bytes, and computes
 * the CRC-32 one field holds. Encoding and decoding use the same fixed offsets, so a layout change
 * must be made in both. The payload lookup decodes the buffer's last bytes, then checks kind and
 * range; comparing the CRC is left to the caller. The CRC tables are static and built on first
 * use.
 */
#include "trailer.h"

#include "le.h"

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
    /* On failure t is left untouched. */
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
    /* Copies 23 bytes; the 24th stays zero from the memset, so the text is terminated whatever the
       input holds. */
    memcpy(t->switches, in + 40, sizeof t->switches - 1);
    return 0;
}

int qm_sfx_trailer_payload(const unsigned char* data, size_t size, uint8_t kind, size_t* start, size_t* end) {
    qm_sfx_trailer t;
    if (size < QM_SFX_TRAILER_SIZE || qm_sfx_trailer_decode(data + size - QM_SFX_TRAILER_SIZE, &t) != 0)
        return 0;
    if (t.kind != kind) return 0;
    size_t room = size - QM_SFX_TRAILER_SIZE;
    /* Subtracting avoids a 64-bit sum that could wrap. With room 1000 and offset 900, length 100
       passes and 101 fails. */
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
static int crc_ready;

static void crc_init(void) {
    for (uint32_t i = 0; i < 256; i++) {
        uint32_t c = i;
        for (int k = 0; k < 8; k++)
            c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        crc_table[0][i] = c;
    }
    for (uint32_t i = 0; i < 256; i++) {
        uint32_t c = crc_table[0][i];
        /* Table t holds the effect of a byte followed by t zero bytes. */
        for (int t = 1; t < CRC_SLICES; t++) {
            c = crc_table[0][c & 0xFF] ^ (c >> 8);
            crc_table[t][i] = c;
        }
    }
    crc_ready = 1;
}

/* The inversions on entry and exit cancel between calls, so passing the previous result continues
   the CRC; zero length returns it unchanged. */
uint32_t qm_crc32_update(uint32_t crc, const void* data, size_t len) {
    if (!crc_ready) crc_init();
    const unsigned char* p = (const unsigned char*)data;
    crc = ~crc;
#if CRC_SLICES == 8
    while (len >= 8) {
        uint32_t lo =
            crc ^ ((uint32_t)p[0] | ((uint32_t)p[1] << 8) | ((uint32_t)p[2] << 16) | ((uint32_t)p[3] << 24));
        /* p[0] has seven bytes after it in this step, hence table 7; p[7] has none, hence table 0. */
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
    return ~crc;
}
