/* The build's check of the extractor modules: archivers that open a self-extracting program search its
 * first bytes for the first thing that looks like an archive header and start reading there, so a module
 * must hold no bytes that look like one. Usage: qm_check_module MODULE...; exit status 0 when no module
 * holds such bytes, 1 when one does (each place is named with its offset), 2 when a module cannot be read.
 *
 * What the searching readers take for a header (lhasa, libarchive, 7-Zip):
 *   LZH: a method id at +2, "-lh?-", "-lz?-" or "-pm?-";
 *   CAB: "MSCF" followed by the four zero bytes of its first reserved field;
 *   lhasa also skips the first LZH header after the text "LhASFX V1.2," (an Amiga self-extractor's). */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* The kind of false header that starts at d[i], or NULL. */
static const char* false_header(const unsigned char* d, size_t size, size_t i) {
    if (i + 7 <= size && d[i + 2] == '-' && d[i + 6] == '-' &&
        ((d[i + 3] == 'l' && (d[i + 4] == 'h' || d[i + 4] == 'z')) || (d[i + 3] == 'p' && d[i + 4] == 'm')))
        return "an LZH header (method id at +2)";
    if (i + 8 <= size && memcmp(d + i, "MSCF", 4) == 0 && !d[i + 4] && !d[i + 5] && !d[i + 6] && !d[i + 7])
        return "a CAB header (MSCF and zero reserved bytes)";
    if (i + 12 <= size && memcmp(d + i, "LhASFX V1.2,", 12) == 0)
        return "an Amiga self-extractor's mark (lhasa then skips the first LZH header)";
    return NULL;
}

static void shown(const unsigned char* d, size_t size, size_t i, char* out) {
    size_t n = 0;
    for (size_t k = i; k < size && k < i + 8; ++k)
        out[n++] = d[k] >= 0x20 && d[k] < 0x7F ? (char)d[k] : '.';
    out[n] = '\0';
}

int main(int argc, char** argv) {
    int status = 0;
    for (int a = 1; a < argc; ++a) {
        FILE* f = fopen(argv[a], "rb");
        if (!f) {
            fprintf(stderr, "%s: cannot be read\n", argv[a]);
            status = 2;
            continue;
        }
        size_t cap = 1 << 16, size = 0;
        unsigned char* d = malloc(cap);
        size_t n;
        while (d && (n = fread(d + size, 1, cap - size, f)) > 0) {
            size += n;
            if (size == cap) {
                unsigned char* bigger = realloc(d, cap *= 2);
                if (!bigger) free(d);
                d = bigger;
            }
        }
        int bad = ferror(f) || !d;
        fclose(f);
        if (bad) {
            fprintf(stderr, "%s: cannot be read\n", argv[a]);
            free(d);
            status = 2;
            continue;
        }
        for (size_t i = 0; i < size; ++i) {
            const char* what = false_header(d, size, i);
            if (!what) continue;
            char text[9];
            shown(d, size, i, text);
            fprintf(stderr,
                    "%s: offset %zu (0x%zX): the bytes \"%s\" look like %s to archivers that open the "
                    "programs made from this module; keep such names out of the module's bytes (build them "
                    "at run time)\n",
                    argv[a], i, i, text, what);
            if (status == 0) status = 1;
        }
        free(d);
    }
    return status;
}
