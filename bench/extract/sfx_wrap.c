/* Makes a self-extracting program by concatenation: MODULE + ARCHIVE + trailer.
 * usage: sfx_wrap MODULE ARCHIVE OUTPUT [flags]   (flags: the trailer's QM_SFX_FLAG_* bits, default 1)
 * The archive kind comes from its first bytes (MSCF: CAB, otherwise LZH). */
#include "trailer.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* Copies from the current position of in to its end, in pieces of up to 1 MiB. crc and len are
   added to, not set, so the caller supplies their starting values; NULL skips either. */
static int copy(FILE* in, FILE* out, uint32_t* crc, uint64_t* len) {
    static unsigned char buf[1 << 20];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, in)) > 0) {
        if (crc) *crc = qm_crc32_update(*crc, buf, n);
        if (len) *len += n;
        if (fwrite(buf, 1, n, out) != n) return -1;
    }
    /* fread returns 0 at the end of the file and on an error alike; ferror tells them apart. */
    return ferror(in) ? -1 : 0;
}

int main(int argc, char** argv) {
    if (argc < 4) {
        fprintf(stderr, "usage: sfx_wrap MODULE ARCHIVE OUTPUT [flags]\n");
        return 2;
    }
    FILE* mod = fopen(argv[1], "rb");
    FILE* arc = fopen(argv[2], "rb");
    FILE* out = fopen(argv[3], "wb");
    if (!mod || !arc || !out) {
        perror("sfx_wrap: open");
        return 1;
    }
    unsigned char magic[4] = {0};
    if (fread(magic, 1, 4, arc) != 4) {
        fprintf(stderr, "sfx_wrap: %s is too short\n", argv[2]);
        return 1;
    }
    /* Without this the payload would lack the four bytes just read. */
    rewind(arc);
    qm_sfx_trailer t;
    /* Also gives copy() its zero starting CRC and length. */
    memset(&t, 0, sizeof t);
    t.kind = memcmp(magic, "MSCF", 4) == 0 ? QM_SFX_KIND_CAB : QM_SFX_KIND_LZH;
    /* Base 0 accepts 10, 0x0A or 012; the cast keeps the low 8 bits. */
    t.flags = (uint8_t)(argc > 4 ? strtoul(argv[4], NULL, 0) : QM_SFX_FLAG_KEEP_FOLDERS);
    uint64_t mod_len = 0;
    if (copy(mod, out, NULL, &mod_len) != 0 || copy(arc, out, &t.payload_crc32, &t.payload_length) != 0) {
        perror("sfx_wrap: copy");
        return 1;
    }
    /* The archive directly follows the module, so a 4096-byte module puts the payload at offset
       4096. */
    t.payload_offset = mod_len;
    unsigned char raw[QM_SFX_TRAILER_SIZE];
    qm_sfx_trailer_encode(&t, raw);
    /* fclose flushes buffered output, so a full disk may show up only there. */
    if (fwrite(raw, 1, sizeof raw, out) != sizeof raw || fclose(out) != 0) {
        perror("sfx_wrap: write");
        return 1;
    }
    return 0;
}
