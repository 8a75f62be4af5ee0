/* lzh_replicate IN COPIES OUT
 *
 * Writes an LZH archive holding the entries of IN (level 0 or 1 headers) COPIES times over (at most 1296),
 * so that methods no tool here writes can be measured at a size where timing means something: the corpus's
 * real -lh1-, -lz5-, -lzs- and -pm1- archives are small. Copy k renames each entry by putting k, as two
 * base-36 digits, over the first two characters of its name (names keep their length; a name must have at
 * least two characters), and the header checksum is computed again. The compressed data is copied as it is.
 * Exit 1 on anything it cannot replicate. */
#include "le.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static unsigned char* slurp(const char* path, size_t* size) {
    FILE* f = fopen(path, "rb");
    if (!f) return NULL;
    size_t cap = 1 << 20, n = 0, got;
    unsigned char* buf = malloc(cap);
    while (buf && (got = fread(buf + n, 1, cap - n, f)) > 0) {
        n += got;
        if (n == cap) buf = realloc(buf, cap *= 2);
    }
    fclose(f);
    *size = n;
    return buf;
}

int main(int argc, char** argv) {
    if (argc != 4) {
        fprintf(stderr, "usage: %s IN COPIES OUT\n", argv[0]);
        return 2;
    }
    size_t size;
    unsigned char* in = slurp(argv[1], &size);
    long copies = strtol(argv[2], NULL, 10);
    if (!in || copies < 1 || copies > 36 * 36) {
        fprintf(stderr, "%s: cannot read it, or COPIES is not 1..1296\n", argv[1]);
        return 1;
    }
    FILE* out = fopen(argv[3], "wb");
    if (!out) {
        perror(argv[3]);
        return 1;
    }
    static const char digits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
    for (long k = 0; k < copies; k++) {
        size_t at = 0;
        while (at < size && in[at] != 0) {
            size_t hsize = in[at];
            if (at + 2 + hsize > size || hsize < 22 || in[at + 20] > 1 || in[at + 21] < 2 ||
                22 + (size_t)in[at + 21] > hsize + 2) {
                fprintf(stderr, "%s: the entry at %zu is not a level 0/1 entry with a name of 2 or more\n",
                        argv[1], at);
                return 1;
            }
            size_t total = 2 + hsize + qm_le32(in + at + 7);
            if (at + total > size) {
                fprintf(stderr, "%s: the entry at %zu is cut short\n", argv[1], at);
                return 1;
            }
            unsigned char header[257];
            memcpy(header, in + at, 2 + hsize);
            header[22] = (unsigned char)digits[k / 36];
            header[23] = (unsigned char)digits[k % 36];
            unsigned sum = 0;
            for (size_t i = 2; i < 2 + hsize; i++)
                sum += header[i];
            header[1] = (unsigned char)sum;
            if (fwrite(header, 1, 2 + hsize, out) != 2 + hsize ||
                fwrite(in + at + 2 + hsize, 1, total - 2 - hsize, out) != total - 2 - hsize) {
                perror(argv[3]);
                return 1;
            }
            at += total;
        }
    }
    if (fputc(0, out) == EOF || fclose(out) != 0) {
        perror(argv[3]);
        return 1;
    }
    free(in);
    return 0;
}
