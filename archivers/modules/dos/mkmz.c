/* Wraps the DOS extractor's flat image into an MZ executable header (build-time tool).
 *
 *   qm_mkmz IMAGE OUTPUT
 *
 * The image is linked to run at offset 0x100 of its segment, like a .COM program. The header asks DOS to
 * start it with CS = SS = the PSP's segment (initial segments 0xFFF0: 16 paragraphs below the load
 * segment, where the PSP is), IP = 0x100, and gives the program exactly the rest of that 64 KB
 * segment: DOS loads only the header's size fields' worth of the file, so the archive and trailer appended
 * to a self-extractor are never read into memory, and the memory left over can be allocated. */
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#define HEADER_SIZE 32 /* 2 paragraphs: the 28 bytes of the header, zero-padded */
#define IMAGE_MAX (0x10000 - 0x100 - 0x1000)

static void put16(unsigned char* p, unsigned v) {
    p[0] = (unsigned char)v;
    p[1] = (unsigned char)(v >> 8);
}

int main(int argc, char** argv) {
    if (argc != 3) {
        fprintf(stderr, "usage: qm_mkmz IMAGE OUTPUT\n");
        return 2;
    }
    FILE* in = fopen(argv[1], "rb");
    if (!in) {
        perror(argv[1]);
        return 1;
    }
    static unsigned char image[0x10000];
    size_t n = fread(image, 1, sizeof image, in);
    int bad = ferror(in) || !feof(in);
    fclose(in);
    if (bad || n == 0 || n > IMAGE_MAX) {
        fprintf(stderr, "qm_mkmz: %s: %zu bytes; the image must be 1 to %d bytes\n", argv[1], n, IMAGE_MAX);
        return 1;
    }
    unsigned char h[HEADER_SIZE];
    memset(h, 0, sizeof h);
    size_t total = HEADER_SIZE + n;
    unsigned extra = (unsigned)((0x10000 - 0x100 - n + 15) / 16);
    h[0] = 'M';
    h[1] = 'Z';
    put16(h + 2, (unsigned)(total % 512));         /* bytes in the last page            */
    put16(h + 4, (unsigned)((total + 511) / 512)); /* pages of the file that DOS loads */
    put16(h + 6, 0);                               /* no relocations                    */
    put16(h + 8, HEADER_SIZE / 16);                /* header paragraphs                 */
    put16(h + 10, extra);                          /* minimum extra paragraphs          */
    put16(h + 12, extra);                          /* maximum: no more than that        */
    put16(h + 14, 0xFFF0);                         /* SS: the PSP's segment             */
    put16(h + 16, 0xFFFE);                         /* SP                                */
    put16(h + 20, 0x100);                          /* IP                                */
    put16(h + 22, 0xFFF0);                         /* CS: the PSP's segment             */
    put16(h + 24, 0x1C); /* relocations at 0x1C: a plain DOS program, no new-style header */

    FILE* out = fopen(argv[2], "wb");
    if (!out) {
        perror(argv[2]);
        return 1;
    }
    if (fwrite(h, 1, sizeof h, out) != sizeof h || fwrite(image, 1, n, out) != n || fclose(out) != 0) {
        perror(argv[2]);
        remove(argv[2]);
        return 1;
    }
    return 0;
}
