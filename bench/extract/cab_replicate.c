/* Makes a large cabinet from one folder of a real one: the folder's data blocks copied COPIES times, each
 * copy a folder of its own holding copies of the folder's files (named cNNNNN_NAME). For methods no Debian
 * tool writes (LZX, Quantum), this gives extraction benchmarks real compressed data of any size.
 * usage: cab_replicate IN.cab FOLDER COPIES OUT.cab */
#include "le.h"

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static int fail(const char* why) {
    fprintf(stderr, "cab_replicate: %s\n", why);
    return 1;
}

int main(int argc, char** argv) {
    if (argc != 5) return fail("usage: cab_replicate IN.cab FOLDER COPIES OUT.cab");
    FILE* in = fopen(argv[1], "rb");
    if (!in) return fail("cannot open the input");
    static unsigned char c[1 << 24];
    size_t size = fread(c, 1, sizeof c, in);
    fclose(in);
    unsigned want = (unsigned)atoi(argv[2]), copies = (unsigned)atoi(argv[3]);
    if (size < 36 || memcmp(c, "MSCF", 4) != 0) return fail("not a cabinet");
    unsigned folders = qm_le16(c + 26), files = qm_le16(c + 28), flags = qm_le16(c + 30);
    if (flags != 0) return fail("cabinets with reserved areas or set links are not handled");
    /* Folder numbers from 0xFFFD on mean "continued in another cabinet" in the file table. */
    if (want >= folders || copies == 0 || copies > 0xFFFD) return fail("bad folder index or copy count");
    const unsigned char* fe = c + 36 + 8 * want;
    uint32_t data_at = qm_le32(fe);
    unsigned blocks = qm_le16(fe + 4), type = qm_le16(fe + 6);
    size_t end = data_at;
    for (unsigned b = 0; b < blocks; b++) {
        if (end + 8 > size) return fail("a data block runs past the end");
        end += 8 + qm_le16(c + end + 4);
    }
    if (end > size) return fail("a data block runs past the end");

    /* The folder's files. */
    size_t pos = qm_le32(c + 16);
    unsigned char table[1 << 16];
    size_t tlen = 0;
    unsigned nfiles = 0;
    for (unsigned i = 0; i < files; i++) {
        if (pos + 17 > size) return fail("the file table runs past the end");
        size_t name_len = strnlen((const char*)c + pos + 16, size - pos - 16);
        if (qm_le16(c + pos + 8) == want) {
            if (tlen + 16 + name_len + 1 > sizeof table) return fail("too many files in the folder");
            memcpy(table + tlen, c + pos, 16 + name_len + 1);
            tlen += 16 + name_len + 1;
            nfiles++;
        }
        pos += 16 + name_len + 1;
    }
    if (nfiles == 0 || (uint64_t)nfiles * copies > 65535) return fail("no files, or too many files in all");

    size_t per_copy_table = tlen + (size_t)nfiles * 7; /* "cNNNNN_" before each name */
    size_t header = 36 + 8 * (size_t)copies, files_at = header;
    size_t first_data = files_at + per_copy_table * copies;
    size_t run = end - data_at;
    uint64_t total = first_data + (uint64_t)run * copies;
    if (total > 0x7FFFFFFF) return fail("the result would be larger than a cabinet can be");

    unsigned char* out = malloc(first_data);
    if (!out) return fail("out of memory");
    memset(out, 0, first_data);
    memcpy(out, c, 36);
    qm_put_le32(out + 8, (uint32_t)total);
    qm_put_le32(out + 16, (uint32_t)files_at);
    qm_put_le16(out + 26, copies);
    qm_put_le16(out + 28, nfiles * copies);
    size_t at = files_at;
    for (unsigned k = 0; k < copies; k++) {
        unsigned char* fo = out + 36 + 8 * k;
        qm_put_le32(fo, (uint32_t)(first_data + (size_t)run * k));
        qm_put_le16(fo + 4, blocks);
        qm_put_le16(fo + 6, type);
        for (size_t t = 0; t < tlen;) {
            size_t name_len = strlen((const char*)table + t + 16);
            memcpy(out + at, table + t, 16);
            qm_put_le16(out + at + 8, k);
            at += 16;
            at += (size_t)sprintf((char*)out + at, "c%05u_", k);
            memcpy(out + at, table + t + 16, name_len + 1);
            at += name_len + 1;
            t += 16 + name_len + 1;
        }
    }
    FILE* o = fopen(argv[4], "wb");
    if (!o || fwrite(out, 1, first_data, o) != first_data) return fail("cannot write the output");
    for (unsigned k = 0; k < copies; k++)
        if (fwrite(c + data_at, 1, run, o) != run) return fail("cannot write the output");
    if (fclose(o) != 0) return fail("cannot write the output");
    free(out);
    return 0;
}
